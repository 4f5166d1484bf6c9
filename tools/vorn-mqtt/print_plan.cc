// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-mqtt/print_plan.h"

#include <qrencode.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "ipc/protocol.h"
#include "raster/convert.h"
#include "raster/print_jobs.h"
#include "raster/text_render.h"

namespace vorn::mqtt {
namespace {

using raster::Align;
using raster::Dither;
using raster::Raster;
using raster::RasterMode;

// Paper between the pages of a document: 4 mm, as vornctl leaves it.
constexpr int kPageGapLines = 32;
// Counted in modules on each side, so a code grows by eight modules across before QrModuleDots
// divides the line among them.
constexpr int kQuietZoneModules = 4;

// PlanPrint looks names up here and in kDithers with at(), which throws on a name that is absent.
// The names ReadStyle lets through must therefore all have an entry, both spellings of centre
// included; "auto" is the exception, since PlanPrint tests for it before the lookup.
const std::map<std::string, Align> kAligns{
    {"left", Align::kLeft}, {"centre", Align::kCentre}, {"center", Align::kCentre},
    {"right", Align::kRight}};
const std::map<std::string, Dither> kDithers{{"floyd-steinberg", Dither::kFloydSteinberg},
                                             {"atkinson", Dither::kAtkinson},
                                             {"stucki", Dither::kStucki},
                                             {"ordered", Dither::kOrdered},
                                             {"threshold", Dither::kThreshold}};

// The picture's bytes behind a path that libvips can open: a file in memory only.
class MemoryFile {
 public:
  // Fails with the system's reason when the file cannot be made or filled. Empty input gives an
  // empty file.
  static Result<MemoryFile> Write(std::string_view bytes) {
    const int fd = ::memfd_create("vorn-mqtt-picture", MFD_CLOEXEC);
    if (fd < 0) return Fail(std::string("cannot hold the picture: ") + std::strerror(errno));
    // The object owns the descriptor before the first write, so the error return below closes it
    // through the destructor.
    MemoryFile file(fd);
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        // A signal came before any byte was taken; the same bytes are offered again.
        if (errno == EINTR) continue;
        return Fail(std::string("cannot hold the picture: ") + std::strerror(errno));
      }
      // write may take fewer bytes than it was offered, so only what it took is dropped and the
      // loop sends the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return file;
  }
  // Leaves -1 in the source, so that when a file is moved into a Result only the last holder
  // closes the descriptor.
  MemoryFile(MemoryFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  MemoryFile& operator=(MemoryFile&&) = delete;
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The path names a descriptor of this process, so it works only inside it and only while this
  // object lives. Opening it starts reading at the first byte, although the writes left this
  // descriptor's own offset at the end.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  explicit MemoryFile(int fd) : fd_(fd) {}
  int fd_;
};

// The words go into PlanPrint's error messages. The return after the switch serves a value outside
// the enumerators.
std::string_view ItemName(PrintItem::Kind kind) {
  switch (kind) {
    case PrintItem::Kind::kText: return "text";
    case PrintItem::Kind::kMarkup: return "markup";
    case PrintItem::Kind::kImage: return "image";
    case PrintItem::Kind::kQrCode: return "QR code";
  }
  return "item";
}

}  // namespace

// Division rounds down, so a module never gets a fraction of a dot. A code of 21 modules counts as
// 29 with both margins and takes the full 6 dots on a line of 174 dots or more; on a narrower line
// it gets fewer. The lower bound keeps the factor from reaching zero.
int QrModuleDots(int modules) {
  return std::clamp(raster::kLineDots / (modules + 2 * kQuietZoneModules), 1, kMaxQrModuleDots);
}

// The length is passed along with the bytes, so a zero byte in the text does not end it. Version 0
// lets libqrencode pick the smallest code that holds the data. With 21 modules at 6 dots the
// picture is 29 * 6 = 174 dots square and the first module starts at dot 24.
Result<raster::GreyImage> QrCodePicture(std::string_view text) {
  const std::string data(text);
  QRcode* code = QRcode_encodeData(static_cast<int>(data.size()),
                                   reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M);
  if (code == nullptr) {
    return Fail(errno == ERANGE ? "the QR code's text is too long for a QR code"
                                : std::string("cannot make the QR code: ") + std::strerror(errno));
  }
  const int modules = code->width;
  const int module_dots = QrModuleDots(modules);
  const int side = (modules + 2 * kQuietZoneModules) * module_dots;
  // The picture starts out white and only dark modules are painted, which leaves the quiet zone
  // blank.
  raster::GreyImage picture(side, side, 255);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // Only the lowest bit of a module's byte tells dark from light; the other bits describe the
      // module's role in the code.
      if ((code->data[y * modules + x] & 1) == 0) continue;
      for (int dy = 0; dy < module_dots; ++dy) {
        for (int dx = 0; dx < module_dots; ++dx) {
          picture.at((x + kQuietZoneModules) * module_dots + dx,
                     (y + kQuietZoneModules) * module_dots + dy) = 0;
        }
      }
    }
  }
  QRcode_free(code);
  return picture;
}

// Expects a request that ParseRequest has accepted, as style names are looked up without a check.
// The first item that fails ends the whole plan with its error.
Result<PlannedPrint> PlanPrint(const PrintRequest& request, const std::optional<std::string>& address) {
  const PrintStyle& style = request.style;
  raster::RasterOptions options;
  // Another mode, or none, keeps the default of RasterOptions; a dither of "auto" does the same.
  if (style.mode == "4bpp") options.mode = RasterMode::k4bpp;
  if (style.dither && *style.dither != "auto") options.dither = kDithers.at(*style.dither);
  if (style.align) options.align = kAligns.at(*style.align);
  raster::TextOptions text;
  if (style.font) text.font = *style.font;
  if (style.size) text.size = *style.size;
  // Has to follow the line that sets options.align, or text items would keep the default alignment
  // while pictures moved.
  text.align = options.align;
  raster::ImageOptions image;

  PlannedPrint plan;
  if (style.intensity) plan.intensity = *style.intensity;
  if (style.feed) plan.feed = *style.feed;

  std::vector<Raster> pieces;
  // The gap goes between pages only: three pages become five pieces, and neighbouring items get no
  // gap from here. It is made in the same mode as the pages it joins.
  auto add_pages = [&](const std::vector<Raster>& pages) {
    for (std::size_t page = 0; page < pages.size(); ++page) {
      if (page > 0) pieces.push_back(raster::BlankRaster(options.mode, kPageGapLines));
      pieces.push_back(pages[page]);
    }
  };
  for (std::size_t i = 0; i < request.items.size(); ++i) {
    const PrintItem& item = request.items[i];
    // The item's number, counted from 1, appears only when there are several: "image" alone,
    // "image (item 2)" in a list.
    const std::string where = request.items.size() == 1
                                  ? std::string(ItemName(item.kind))
                                  : std::string(ItemName(item.kind)) + " (item " +
                                        std::to_string(i + 1) + ")";
    switch (item.kind) {
      case PrintItem::Kind::kText:
      case PrintItem::Kind::kMarkup: {
        raster::TextOptions item_text = text;
        item_text.markup = item.kind == PrintItem::Kind::kMarkup;
        auto converted = raster::ConvertText(item.content, item_text, options);
        if (!converted) return Fail(converted.error().Wrap("cannot print the " + where));
        // A character without a glyph does not fail the print; it adds a warning.
        for (char32_t c : converted->missing) {
          plan.warnings.push_back("no font has a glyph for " + raster::DescribeCharacter(c) +
                                  "; it prints as a box");
        }
        pieces.push_back(std::move(converted->raster));
        break;
      }
      case PrintItem::Kind::kImage: {
        // Must stay in scope until ConvertFile has returned, because the path dies with it.
        auto file = MemoryFile::Write(item.content);
        if (!file) return Fail(file.error().Wrap("cannot print the " + where));
        auto pages = raster::ConvertFile(file->path(), image, options);
        if (!pages) return Fail(pages.error().Wrap("cannot read the " + where));
        add_pages(*pages);
        break;
      }
      case PrintItem::Kind::kQrCode: {
        auto picture = QrCodePicture(item.content);
        if (!picture) return Fail(picture.error().Wrap("cannot print the " + where));
        // A copy, so that the drawing setting does not carry over to later items.
        raster::RasterOptions drawing = options;
        drawing.content = raster::Content::kDrawing;
        pieces.push_back(raster::ToRaster(std::move(*picture), drawing));
        break;
      }
    }
  }
  // The limit depends on the intensity and address as well as the mode, so plan.intensity has to
  // be settled before this.
  const int max_lines =
      raster::MaxJobLines(options.mode, plan.intensity, address, ipc::MaxLineBytes);
  // Joining comes before cutting, so job boundaries need not fall between items: a job can hold
  // several items, and a long item can span jobs.
  plan.jobs = raster::SplitIntoJobs(raster::JoinPrint(pieces), max_lines);
  for (const Raster& job : plan.jobs) plan.lines += job.height;
  return plan;
}

}  // namespace vorn::mqtt
