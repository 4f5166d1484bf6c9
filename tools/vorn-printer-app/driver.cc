// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/driver.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vips/vips8>

#include "tools/vorn-printer-app/device_uri.h"
#include "tools/vorn-printer-app/page_image.h"
#include "tools/vorn-printer-app/page_jobs.h"
#include "tools/vorn-printer-app/print_settings.h"
#include "tools/vorn-printer-app/printer_condition.h"
#include "tools/vorn-printer-app/vornd_link.h"

namespace vorn::printer_app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kResolution = 203;
// The roll and its printable middle, in hundredths of millimetres: 384 dots at 203 dpi
// are 48 mm.
constexpr int kRollWidth = 5800;
constexpr int kSideMargin = 500;
// The roll's width in dots at the printer's resolution.
constexpr int kRollDots = kRollWidth * kResolution / 2540;
// A page may be as long as one 1-bit request holds (about 16380 lines, 2 m).
constexpr const char* kRollMax = "roll_max_58x2000mm";
// The printer leaves jobs under 90 lines (11.3 mm) unprinted; shorter pages are padded.
constexpr const char* kRollMin = "roll_min_58x12mm";
// The longest page taken, a little over the roll's 2 m, so that no page's picture can
// ask for more memory than that.
constexpr unsigned kMaxPageLines = 16384;
constexpr const char* kDefaultMedia = "om_58x100mm_58x100mm";
constexpr const char* kDeviceId = "MFG:Generic;MDL:MXW01 Thermal Printer;CMD:PWGRaster;";

// How a job meets a printer that is out of reach: a few tries, a few seconds apart.
constexpr int kLinkAttempts = 3;
constexpr auto kLinkRetryPause = 3s;
// How a job waits for paper, cooling or a charge: a reading every few seconds, for at
// most half an hour.
constexpr auto kConditionPoll = 2s;
constexpr auto kConditionLimit = 30min;
// A printer's status shown by the web page and Get-Printer-Attributes is read from the
// printer at most this often (each reading takes a scan and a connection).
constexpr auto kStatusFreshness = 10s;

constexpr pappl_preason_t kOwnReasons =
    PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_OTHER | PAPPL_PREASON_OFFLINE;

pappl_pr_driver_t kDrivers[] = {
    {kDriverName, "MXW01 Thermal Printer", kDeviceId, nullptr},
};

const char* const kDitherChoices[] = {"auto", "floyd-steinberg", "atkinson", "stucki",
                                      "ordered", "threshold"};

// What the `vorn:` scheme keeps for an open device.
struct VornDevice {
  DeviceUri uri;
  std::string socket_path;
};

std::string SocketPath(const DeviceUri& uri) {
  return SocketPathOf(uri, std::getenv("XDG_RUNTIME_DIR"));
}

ipc::Object AddressParams(const VornDevice& device) {
  ipc::Object params;
  if (!device.uri.address.empty()) params["address"] = device.uri.address;
  return params;
}

CallOutcome QueryStatus(const VornDevice& device) {
  return CallVornd(device.socket_path, RequestFor("printer.status.get", AddressParams(device)));
}

void ShowCondition(pappl_printer_t* printer, const IppCondition& condition) {
  pappl_preason_t reasons = PAPPL_PREASON_NONE;
  for (Reason reason : condition.reasons) {
    reasons |= reason == Reason::kMediaEmpty ? PAPPL_PREASON_MEDIA_EMPTY : PAPPL_PREASON_OTHER;
  }
  papplPrinterSetReasons(printer, reasons, kOwnReasons & ~reasons);
  if (condition.battery < 0) return;
  pappl_supply_t battery{};
  battery.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
  std::strncpy(battery.description, "Battery", sizeof battery.description - 1);
  battery.is_consumed = false;
  battery.level = condition.battery;
  battery.type = PAPPL_SUPPLY_TYPE_OTHER;
  papplPrinterSetSupplies(printer, 1, &battery);
}

void ShowUnreachable(pappl_printer_t* printer) {
  papplPrinterSetReasons(printer, PAPPL_PREASON_OFFLINE, kOwnReasons & ~PAPPL_PREASON_OFFLINE);
}

// Waits `pause` in short steps; false when the job was cancelled meanwhile.
bool PauseUnlessCanceled(pappl_job_t* job, Clock::duration pause) {
  const Clock::time_point until = Clock::now() + pause;
  while (Clock::now() < until) {
    if (papplJobIsCanceled(job)) return false;
    std::this_thread::sleep_for(100ms);
  }
  return !papplJobIsCanceled(job);
}

// --- The device scheme ---

bool OpenDevice(pappl_device_t* device, const char* device_uri, const char*) {
  auto parsed = ParseDeviceUri(device_uri ? device_uri : "");
  if (!parsed) {
    papplDeviceError(device, "%s", parsed.error().text().c_str());
    return false;
  }
  papplDeviceSetData(device, new VornDevice{*parsed, SocketPath(*parsed)});
  return true;
}

void CloseDevice(pappl_device_t* device) {
  delete static_cast<VornDevice*>(papplDeviceGetData(device));
}

ssize_t ReadDevice(pappl_device_t*, void*, size_t) { return 0; }

// The printer takes rasters through vornd only; a raw byte stream has nowhere to go.
ssize_t WriteDevice(pappl_device_t* device, const void*, size_t) {
  papplDeviceError(device, "the vorn: device takes rasters only");
  return -1;
}

bool ListDevices(pappl_device_cb_t cb, void* data, pappl_deverror_cb_t err_cb, void* err_data) {
  const DeviceUri any;
  CallOutcome outcome = CallVornd(SocketPath(any), RequestFor("printer.list", {}));
  if (!outcome.result) {
    if (err_cb) {
      const std::string message = "can't list the printers in range: " + outcome.failure.message;
      err_cb(message.c_str(), err_data);
    }
    return false;
  }
  for (const ListedPrinter& printer : ReadPrinterList(*outcome.result)) {
    const std::string uri = FormatDeviceUri({"", printer.address});
    if (cb(printer.info.c_str(), uri.c_str(), kDeviceId, data)) return true;
  }
  return false;
}

// --- A job ---

struct JobState {
  VornDevice* device = nullptr;
  PrintSettings settings;
  // A picture's page is the framework's placing of it, centred on the page: the blank
  // paper above it is no part of the document.
  Trim trim = Trim::kEnd;
  std::optional<PageImage> page;
  unsigned pages_sent = 0;
};

Trim TrimFor(const char* format) {
  if (format && (!std::strcmp(format, "image/png") || !std::strcmp(format, "image/jpeg"))) {
    return Trim::kBothEnds;
  }
  return Trim::kEnd;
}

ColorMode ColorOf(pappl_color_mode_t mode) {
  if (mode == PAPPL_COLOR_MODE_BI_LEVEL) return ColorMode::kBiLevel;
  if (mode == PAPPL_COLOR_MODE_PROCESS_MONOCHROME) return ColorMode::kGrey;
  return ColorMode::kMonochrome;
}

Quality QualityOf(ipp_quality_t quality) {
  if (quality == IPP_QUALITY_DRAFT) return Quality::kDraft;
  if (quality == IPP_QUALITY_HIGH) return Quality::kHigh;
  return Quality::kNormal;
}

// Reads the printer's state until it may print: waits while it lacks paper, is too hot
// or too weak, and retries while it is out of reach. False when the job is to end.
bool WaitUntilReady(pappl_job_t* job, const VornDevice& device) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  const Clock::time_point started = Clock::now();
  int failures = 0;
  while (!papplJobIsCanceled(job)) {
    CallOutcome outcome = QueryStatus(device);
    if (!outcome.result) {
      ShowUnreachable(printer);
      if (!outcome.failure.retryable || ++failures >= kLinkAttempts) {
        papplJobSetMessage(job, "The printer could not be reached: %s.",
                           outcome.failure.message.c_str());
        return false;
      }
      papplJobSetMessage(job, "The printer is not reachable (%s); trying again.",
                         outcome.failure.message.c_str());
      if (!PauseUnlessCanceled(job, kLinkRetryPause)) return false;
      continue;
    }
    failures = 0;
    const IppCondition condition = ReadStatus(*outcome.result);
    ShowCondition(printer, condition);
    if (condition.ready) return true;
    if (Clock::now() - started > kConditionLimit) {
      papplJobSetMessage(job, "%s The job waited 30 minutes and stopped.",
                         condition.message.c_str());
      return false;
    }
    papplJobSetMessage(job, "%s", condition.message.c_str());
    if (!PauseUnlessCanceled(job, kConditionPoll)) return false;
  }
  return false;
}

bool SendPage(pappl_job_t* job, JobState& state, const raster::Raster& raster) {
  const VornDevice& device = *state.device;
  std::optional<std::string> address;
  if (!device.uri.address.empty()) address = device.uri.address;
  const std::string id = "job" + std::to_string(papplJobGetID(job)) + "-page" +
                         std::to_string(++state.pages_sent);
  for (const std::string& line :
       PrintRequests(raster, state.settings.intensity, address, id)) {
    for (int attempt = 1;; ++attempt) {
      if (papplJobIsCanceled(job)) return false;
      CallOutcome outcome =
          CallVornd(device.socket_path, line, client::PrintAnswerLimit(raster.height));
      if (outcome.result) break;
      if (outcome.failure.retryable) ShowUnreachable(papplJobGetPrinter(job));
      if (!outcome.failure.retryable || attempt >= kLinkAttempts) {
        papplJobSetMessage(job, "Printing failed: %s.", outcome.failure.message.c_str());
        return false;
      }
      papplJobSetMessage(job, "Printing failed (%s); trying again.",
                         outcome.failure.message.c_str());
      // The part may have been cut short by the paper running out or the link going:
      // it is sent again whole once the printer can print.
      if (!PauseUnlessCanceled(job, kLinkRetryPause)) return false;
      if (!WaitUntilReady(job, device)) return false;
    }
  }
  papplPrinterSetReasons(papplJobGetPrinter(job), PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
  return true;
}

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  auto* state = new JobState;
  state->device = static_cast<VornDevice*>(papplDeviceGetData(device));
  state->trim = TrimFor(papplJobGetFormat(job));
  const char* dither = cupsGetOption(kDitherOption.data(), options->num_vendor, options->vendor);
  state->settings = ChooseSettings(ColorOf(options->print_color_mode),
                                   QualityOf(options->print_quality), options->darkness_configured,
                                   options->print_darkness, dither ? dither : kDitherAuto.data());
  if (!WaitUntilReady(job, *state->device)) {
    // The framework ends the job without the end-of-job callback.
    delete state;
    return false;
  }
  papplJobSetData(job, state);
  papplJobSetMessage(job, "Printing.");
  return true;
}

bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
  auto* state = static_cast<JobState*>(papplJobGetData(job));
  const auto& header = options->header;
  if (header.cupsHeight > kMaxPageLines) {
    papplJobSetMessage(job, "The page is longer than the 2 m the printer takes.");
    return false;
  }
  LineFormat format;
  format.width = header.cupsWidth;
  format.height = header.cupsHeight;
  format.bits_per_pixel = header.cupsBitsPerPixel;
  format.additive = header.cupsColorSpace != CUPS_CSPACE_K;
  state->page.emplace(format);
  return true;
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y,
               const unsigned char* line) {
  auto* state = static_cast<JobState*>(papplJobGetData(job));
  if (state->page) state->page->SetLine(y, line);
  return true;
}

bool EndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
  auto* state = static_cast<JobState*>(papplJobGetData(job));
  if (!state->page) return false;
  const raster::Raster raster = PageRaster(state->page->grey(), state->settings, state->trim);
  state->page.reset();
  return SendPage(job, *state, raster);
}

bool EndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  delete static_cast<JobState*>(papplJobGetData(job));
  papplJobSetData(job, nullptr);
  return true;
}

// --- The printer's status ---

bool StatusCallback(pappl_printer_t* printer) {
  static std::mutex mutex;
  static std::map<int, Clock::time_point> last_reading;
  {
    std::lock_guard lock(mutex);
    auto [it, first] = last_reading.try_emplace(papplPrinterGetID(printer), Clock::now());
    if (!first && Clock::now() - it->second < kStatusFreshness) return true;
    it->second = Clock::now();
  }
  // Busy with a job, which keeps the state up to date itself.
  pappl_device_t* device = papplPrinterOpenDevice(printer);
  if (!device) return true;
  CallOutcome outcome = QueryStatus(*static_cast<VornDevice*>(papplDeviceGetData(device)));
  papplPrinterCloseDevice(printer);
  if (outcome.result) {
    ShowCondition(printer, ReadStatus(*outcome.result));
  } else {
    ShowUnreachable(printer);
  }
  return true;
}

// --- Identify-Printer ---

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

// --- PDF through libvips ---

// One page at the printer's resolution as the 384-dot grey line picture: a page keeps
// its size on the roll unless it is wider, and is then scaled to the line's width.
// Empty for a page longer than the printer takes.
std::optional<raster::GreyImage> RenderPage(const char* filename, int page) {
  auto load = vips::VImage::option()->set("dpi", double{kResolution})->set("page", page);
  vips::VImage image = vips::VImage::new_from_file(filename, load);
  // A page of the roll's own width renders a dot or so either side of it.
  if (image.width() > kRollDots + kResolution / 25) {
    image = image.resize(static_cast<double>(raster::kLineDots) / image.width());
  }
  if (image.has_alpha()) {
    image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0}));
  }
  if (image.height() > static_cast<int>(kMaxPageLines)) return std::nullopt;
  image = image.colourspace(VIPS_INTERPRETATION_B_W).extract_band(0).cast(VIPS_FORMAT_UCHAR);
  const int width = image.width();
  const int height = image.height();
  std::size_t size = 0;
  auto* pixels = static_cast<std::uint8_t*>(image.write_to_memory(&size));
  if (!pixels) throw vips::VError("out of memory");
  PageImage gathered({static_cast<unsigned>(width), static_cast<unsigned>(height), 8, true});
  for (int y = 0; y < height; ++y) {
    gathered.SetLine(static_cast<unsigned>(y),
                     pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
  }
  g_free(pixels);
  return gathered.grey();
}

int PageCount(const char* filename) {
  vips::VImage first = vips::VImage::new_from_file(filename);
  if (first.get_typeof("n-pages") == 0) return 1;
  return std::max(1, first.get_int("n-pages"));
}

bool PdfFilter(pappl_job_t* job, pappl_device_t* device, void*) {
  const char* filename = papplJobGetFilename(job);
  int pages = 0;
  try {
    pages = PageCount(filename);
  } catch (const vips::VError& error) {
    papplJobSetMessage(job, "The PDF could not be read: %s", error.what());
    return false;
  }
  papplJobSetImpressions(job, pages);
  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, static_cast<unsigned>(pages), false);
  bool ok = StartJob(job, options, device);
  auto* state = static_cast<JobState*>(papplJobGetData(job));
  const int first = std::max(1, static_cast<int>(options->first_page)) - 1;
  const int last = options->last_page > 0 ? std::min(pages, static_cast<int>(options->last_page))
                                          : pages;
  for (int page = first; ok && page < last && !papplJobIsCanceled(job); ++page) {
    std::optional<raster::GreyImage> grey;
    try {
      grey = RenderPage(filename, page);
      if (!grey) papplJobSetMessage(job, "Page %d is longer than the 2 m the printer takes.", page + 1);
    } catch (const vips::VError& error) {
      papplJobSetMessage(job, "Page %d could not be read: %s", page + 1, error.what());
    }
    ok = grey && SendPage(job, *state, PageRaster(*grey, state->settings, state->trim));
    if (ok) papplJobSetImpressionsCompleted(job, 1);
  }
  EndJob(job, options, device);
  papplJobDeletePrintOptions(options);
  return ok;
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
  data->identify_cb = IdentifyCallback;
  data->identify_default = PAPPL_IDENTIFY_ACTIONS_SOUND;
  data->identify_supported = PAPPL_IDENTIFY_ACTIONS_SOUND;

  data->format = "image/pwg-raster";
  data->ppm = 6;
  data->kind = PAPPL_KIND_RECEIPT | PAPPL_KIND_ROLL;
  data->has_supplies = true;
  data->input_face_up = true;
  // A roll comes out page after page: telling clients "face-up" would make them
  // reverse the pages for a stack that never forms.
  data->output_face_up = false;
  data->orient_default = IPP_ORIENT_PORTRAIT;

  // 8-bit grey in, so that the dots come from vornctl's dithers, not the framework's.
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
  media.size_length = 10000;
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

void AddDeviceScheme() {
  papplDeviceAddScheme(kScheme.data(), PAPPL_DEVTYPE_CUSTOM_LOCAL, ListDevices, OpenDevice,
                       CloseDevice, ReadDevice, WriteDevice, nullptr, nullptr);
}

void AddPdfFilter(pappl_system_t* system) {
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", PdfFilter, nullptr);
}

}  // namespace vorn::printer_app
