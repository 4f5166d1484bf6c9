// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/pdf_filter.h"

#include <algorithm>
#include <optional>
#include <vector>
#include <vips/vips8>

#include "raster/raster.h"
#include "tools/vorn-printer-app/job_callbacks.h"
#include "tools/vorn-printer-app/page_image.h"
#include "tools/vorn-printer-app/printer_profile.h"

namespace vorn::printer_app {
namespace {

// One page at the printer's resolution as the 384-dot grey line picture: a page keeps
// its size on the roll unless it is wider, and is then scaled to the line's width.
// Empty for a page longer than the printer takes.
std::optional<raster::GreyImage> RenderPage(const char* filename, int page) {
  // libvips counts pages from 0 and mostly reads lazily, so a damaged page may fail only when its
  // pixels are asked for. The caller's try therefore has to cover this whole function.
  auto load = vips::VImage::option()->set("dpi", double{kResolution})->set("page", page);
  vips::VImage image = vips::VImage::new_from_file(filename, load);
  // A page of the roll's own width renders a dot or so either side of it.
  if (image.width() > kRollDots + kResolution / 25) {
    // One factor scales both directions, so the page also gets shorter: 768 by 2000 becomes 384 by
    // 1000. The length check below sees the scaled height.
    image = image.resize(static_cast<double>(raster::kLineDots) / image.width());
  }
  // Lays the page on white. Dropping the alpha band without this would leave clear areas with
  // whatever colour lies under them, often black.
  if (image.has_alpha()) {
    image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0}));
  }
  if (image.height() > static_cast<int>(kMaxPageLines)) return std::nullopt;
  // Leaves one band of one byte per pixel, which is what the row offsets and the 8-bit additive
  // format below count on.
  image = image.colourspace(VIPS_INTERPRETATION_B_W).extract_band(0).cast(VIPS_FORMAT_UCHAR);
  const int width = image.width();
  const int height = image.height();
  std::size_t size = 0;
  // The buffer belongs to this function and goes back with g_free once the last row has been
  // copied.
  auto* pixels = static_cast<std::uint8_t*>(image.write_to_memory(&size));
  if (!pixels) throw vips::VError("out of memory");
  // PageImage does the centring or cropping to the line: a 300-dot page starts at offset -42 and
  // lands on dots 42 to 341.
  PageImage gathered({static_cast<unsigned>(width), static_cast<unsigned>(height), 8, true});
  for (int y = 0; y < height; ++y) {
    gathered.SetLine(static_cast<unsigned>(y),
                     pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
  }
  g_free(pixels);
  return gathered.grey();
}

// A file without the "n-pages" field counts as one page, and the result is never below 1, so the
// caller has a page to try.
int PageCount(const char* filename) {
  vips::VImage first = vips::VImage::new_from_file(filename);
  if (first.get_typeof("n-pages") == 0) return 1;
  return std::max(1, first.get_int("n-pages"));
}

// Counts the pages first, so that an unreadable file ends the job before StartJob. After that each
// page is rendered and printed before the next is touched, which keeps a single grey page in
// memory however long the document is.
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
  // The options count pages from 1 and the loop from 0, with last as an exclusive end. Pages 2 to
  // 3 of 5 give first 1 and last 3, so indexes 1 and 2 print. An unset first page of 0 also starts
  // at index 0.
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
    // An overlong page and a failed read both leave grey empty, so either one ends the loop here
    // with its message already set.
    ok = grey && PrintPage(job, *state, *grey);
    // The 1 is added to the job's count of finished pages; it is not a total.
    if (ok) papplJobSetImpressionsCompleted(job, 1);
  }
  EndJob(job, options, device);
  papplJobDeletePrintOptions(options);
  return ok;
}

}  // namespace

void AddPdfFilter(pappl_system_t* system) {
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", PdfFilter, nullptr);
}

}  // namespace vorn::printer_app
