// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/picture_filter.h"

#include <algorithm>

#include "tools/vorn-printer-app/job_callbacks.h"
#include "tools/vorn-printer-app/picture_pages.h"
#include "tools/vorn-printer-app/printer_profile.h"

namespace vorn::printer_app {
namespace {

// The media's length in lines, the default page's when the job names none.
int PageLines(const pappl_media_col_t& media) {
  const int length = media.size_length > 0 ? media.size_length : kDefaultMediaLength;
  return std::max(1, length * kResolution / 2540);
}

Scaling ScalingOf(pappl_scaling_t scaling) {
  if (scaling == PAPPL_SCALING_FIT || scaling == PAPPL_SCALING_AUTO_FIT) return Scaling::kFit;
  if (scaling == PAPPL_SCALING_FILL) return Scaling::kFill;
  return Scaling::kOwnLength;
}

bool PictureFilter(pappl_job_t* job, pappl_device_t* device, void*) {
  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, false);
  auto pages = PicturePages(papplJobGetFilename(job), ScalingOf(options->print_scaling),
                            PageLines(options->media));
  if (!pages) {
    // One line in the log and one message for the user; nothing is retried.
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The picture cannot be printed: %s.",
                pages.error().text().c_str());
    papplJobSetMessage(job, "The picture cannot be printed: %s.", pages.error().text().c_str());
    papplJobDeletePrintOptions(options);
    return false;
  }
  papplJobSetImpressions(job, static_cast<int>(pages->size()));
  bool ok = StartJob(job, options, device);
  auto* state = static_cast<JobState*>(papplJobGetData(job));
  for (std::size_t page = 0; ok && page < pages->size() && !papplJobIsCanceled(job); ++page) {
    // A page that the next one continues keeps its blank end: it is part of the picture.
    const Trim trim = page + 1 < pages->size() ? Trim::kNone : Trim::kEnd;
    ok = PrintPage(job, *state, (*pages)[page], trim);
    if (ok) papplJobSetImpressionsCompleted(job, 1);
  }
  if (state) EndJob(job, options, device);
  papplJobDeletePrintOptions(options);
  return ok;
}

}  // namespace

void AddPictureFilters(pappl_system_t* system) {
  papplSystemAddMIMEFilter(system, "image/png", kDriverFormat, PictureFilter, nullptr);
  papplSystemAddMIMEFilter(system, "image/jpeg", kDriverFormat, PictureFilter, nullptr);
}

bool RefuseRawFile(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  papplJobSetMessage(job, "This format is the application's own; send PNG, JPEG, PDF, PWG or "
                          "Apple raster.");
  return false;
}

}  // namespace vorn::printer_app
