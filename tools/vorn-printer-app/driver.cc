// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/driver.h"

#include <cstring>
#include <string>

#include "tools/vorn-printer-app/job_callbacks.h"
#include "tools/vorn-printer-app/picture_filter.h"
#include "tools/vorn-printer-app/print_settings.h"
#include "tools/vorn-printer-app/printer_profile.h"
#include "tools/vorn-printer-app/printer_status.h"
#include "tools/vorn-printer-app/vorn_device.h"

namespace vorn::printer_app {
namespace {

pappl_pr_driver_t kDrivers[] = {
    {kDriverName, "MXW01 Thermal Printer", kDeviceId, nullptr},
};

const char* const kDitherChoices[] = {"auto", "floyd-steinberg", "atkinson", "stucki",
                                      "ordered", "threshold"};

// The printer has no light or display; its feed motor is what a user hears and sees, so
// it feeds a little paper.
constexpr int kIdentifyFeedLines = 40;

void IdentifyCallback(pappl_printer_t* printer, pappl_identify_actions_t, const char*) {
  pappl_device_t* device = papplPrinterOpenDevice(printer);
  if (!device) return;
  const auto& vorn_device = *static_cast<VornDevice*>(papplDeviceGetData(device));
  ipc::Object params = AddressParams(vorn_device);
  params["lines"] = kIdentifyFeedLines;
  CallOutcome outcome = CallVornd(vorn_device.socket_path, RequestFor("paper.eject", params));
  papplPrinterCloseDevice(printer);
  if (!outcome.result) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "Identify-Printer failed: %s",
                    outcome.failure.message.c_str());
  }
}

}  // namespace

pappl_pr_driver_t* Drivers() { return kDrivers; }
int DriverCount() { return static_cast<int>(sizeof kDrivers / sizeof kDrivers[0]); }

bool DriverCallback(pappl_system_t*, const char* driver_name, const char*, const char*,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void*) {
  if (std::strcmp(driver_name, kDriverName) != 0) return false;
  std::strncpy(data->make_and_model, kDrivers[0].description, sizeof data->make_and_model - 1);

  data->rstartjob_cb = StartJob;
  data->rstartpage_cb = StartPage;
  data->rwriteline_cb = WriteLine;
  data->rendpage_cb = EndPage;
  data->rendjob_cb = EndJob;
  data->status_cb = StatusCallback;
  data->extension = new StatusCache;
  data->delete_cb = DeleteStatusCache;
  data->identify_cb = IdentifyCallback;
  data->identify_default = PAPPL_IDENTIFY_ACTIONS_SOUND;
  data->identify_supported = PAPPL_IDENTIFY_ACTIONS_SOUND;

  // Not "image/pwg-raster": the framework looks for a filter to the driver's format
  // before one to PWG raster, and this is how PNG and JPEG come to the raster library's
  // conversion, not to the framework's own filters (which never end on a damaged file).
  // PWG and Apple raster still stream to the raster callbacks.
  data->format = kDriverFormat;
  data->printfile_cb = RefuseRawFile;
  data->ppm = 6;
  data->kind = PAPPL_KIND_RECEIPT | PAPPL_KIND_ROLL;
  data->has_supplies = true;
  data->input_face_up = true;
  // A roll comes out page after page: telling clients "face-up" would make them
  // reverse the pages for a stack that never forms.
  data->output_face_up = false;
  data->orient_default = IPP_ORIENT_PORTRAIT;

  // 8-bit grey in, so that the dots come from the raster library's dithers (vornctl's
  // own), not the framework's.
  data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME |
                          PAPPL_COLOR_MODE_BI_LEVEL | PAPPL_COLOR_MODE_PROCESS_MONOCHROME;
  data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
  data->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  data->force_raster_type = PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  data->content_default = PAPPL_CONTENT_AUTO;
  data->quality_default = IPP_QUALITY_NORMAL;
  data->scaling_default = PAPPL_SCALING_AUTO;
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  data->sides_default = PAPPL_SIDES_ONE_SIDED;

  data->num_resolution = 1;
  data->x_resolution[0] = kResolution;
  data->y_resolution[0] = kResolution;
  data->x_default = kResolution;
  data->y_default = kResolution;

  data->left_right = kSideMargin;
  data->bottom_top = 0;
  data->borderless = false;
  data->num_media = 5;
  data->media[0] = kRollMax;
  data->media[1] = kRollMin;
  data->media[2] = kDefaultMedia;
  data->media[3] = "om_58x150mm_58x150mm";
  data->media[4] = "om_58x200mm_58x200mm";
  data->num_source = 1;
  data->source[0] = "main-roll";
  data->num_type = 1;
  data->type[0] = "continuous";
  data->tracking_supported = PAPPL_MEDIA_TRACKING_CONTINUOUS;

  pappl_media_col_t& media = data->media_default;
  std::strncpy(media.size_name, kDefaultMedia, sizeof media.size_name - 1);
  media.size_width = kRollWidth;
  media.size_length = kDefaultMediaLength;
  media.left_margin = kSideMargin;
  media.right_margin = kSideMargin;
  media.top_margin = 0;
  media.bottom_margin = 0;
  std::strncpy(media.source, "main-roll", sizeof media.source - 1);
  std::strncpy(media.type, "continuous", sizeof media.type - 1);
  media.tracking = PAPPL_MEDIA_TRACKING_CONTINUOUS;
  data->media_ready[0] = media;

  data->darkness_supported = 100;
  data->darkness_configured = kDefaultDarkness;
  data->darkness_default = 0;

  data->num_vendor = 1;
  data->vendor[0] = kDitherOption.data();
  *attrs = ippNew();
  const std::string supported = std::string(kDitherOption) + "-supported";
  const std::string fallback = std::string(kDitherOption) + "-default";
  ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(),
                static_cast<int>(sizeof kDitherChoices / sizeof kDitherChoices[0]), nullptr,
                kDitherChoices);
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, fallback.c_str(), nullptr,
               kDitherAuto.data());
  // What IPP Everywhere asks every printer to state (PWG 5100.14, 5.1 and 5.2): no
  // colour management and one side only, so one value each.
  ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default",
               nullptr, "auto");
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported",
               nullptr, "auto");
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back",
               nullptr, "normal");
  const char* const overrides[] = {"document-number", "pages"};
  ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr,
                overrides);
  return true;
}

const char* AutoAddCallback(const char*, const char*, const char* device_id, void*) {
  if (device_id && std::strstr(device_id, "MDL:MXW01")) return kDriverName;
  return nullptr;
}

}  // namespace vorn::printer_app
