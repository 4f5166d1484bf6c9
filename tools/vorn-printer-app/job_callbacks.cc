// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/job_callbacks.h"

#include <malloc.h>

#include <cstring>

#include "tools/vorn-printer-app/job_link.h"
#include "tools/vorn-printer-app/printer_profile.h"

namespace vorn::printer_app {
namespace {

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

}  // namespace

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  auto* state = new JobState;
  state->device = &VornDeviceOf(device);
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
  state->page_lines_received = 0;
  return true;
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y,
               const unsigned char* line) {
  auto* state = static_cast<JobState*>(papplJobGetData(job));
  if (state->page) state->page->SetLine(y, line);
  ++state->page_lines_received;
  return true;
}

bool EndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned number) {
  auto* state = static_cast<JobState*>(papplJobGetData(job));
  if (!state->page) return false;
  if (state->page_lines_received < options->header.cupsHeight) {
    // A damaged or cut-short document: nothing of the page is printed.
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The raster ended early: page %u has %u of its %u lines.",
                number, state->page_lines_received, options->header.cupsHeight);
    papplJobSetMessage(job, "The raster ended early: page %u has %u of its %u lines.", number,
                       state->page_lines_received, options->header.cupsHeight);
    state->page.reset();
    return false;
  }
  const raster::GreyImage grey = state->page->grey();
  state->page.reset();
  return PrintPage(job, *state, grey);
}

bool EndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  delete static_cast<JobState*>(papplJobGetData(job));
  papplJobSetData(job, nullptr);
  // A job's pictures (a page of up to 2 m, a converted picture of up to 25 m) are freed
  // inside the allocator, in the heap of whichever job thread made them; given back
  // here, the application's memory between jobs stays what it was after the first.
  malloc_trim(0);
  return true;
}

bool PrintPage(pappl_job_t* job, JobState& state, const raster::GreyImage& page, Trim trim) {
  return SendPage(job, *state.device, state.settings, ++state.pages_sent,
                  PageRaster(page, state.settings, trim));
}

}  // namespace vorn::printer_app
