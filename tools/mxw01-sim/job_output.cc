// SPDX-License-Identifier: Apache-2.0
#include "tools/mxw01-sim/job_output.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace vorn::sim {
namespace {

// Writes all of `data` to a hidden file of this process's beside `path`, then links it
// to `path` only if no file is there yet: a reader that finds a job's record (or image)
// finds it whole, since the record is how a test knows that a job is done.
Result<void> WriteNewFile(const std::string& path, ByteView data) {
  // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole path counts as
  // the name. "out/job-0001.png" in process 77 becomes "out/.job-0001.png.77.partial". Staying in
  // the same directory matters because a hard link can't cross file systems.
  const std::size_t name_at = path.find_last_of('/') + 1;
  const std::string partial = path.substr(0, name_at) + "." + path.substr(name_at) + "." +
                              std::to_string(::getpid()) + ".partial";
  ::unlink(partial.c_str());
  // O_EXCL refuses an existing file, which is why a leftover of the same name is unlinked first.
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("can't create " + path + ": " + std::strerror(errno));
  // The error number is passed in because the unlink, or a close before it, may change errno.
  auto give_up = [&](const char* what, int error) {
    ::unlink(partial.c_str());
    return Fail(what + path + ": " + std::strerror(error));
  };
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return give_up("can't write ", error);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the result is checked before the
  // file gets its final name.
  if (::close(fd) != 0) return give_up("can't write ", errno);
  // link fails if the target exists, where rename would replace it.
  if (::link(partial.c_str(), path.c_str()) != 0) return give_up("can't create ", errno);
  ::unlink(partial.c_str());
  return {};
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

Result<Bytes> EncodeJobPng(const PrintJob& job) {
  if (job.PrintedLines() == 0) return Fail("a job of 0 printed lines has no image");
  Bytes grey = RasterToGrey(job);
  png_image image;
  // libpng's simplified API needs the structure zeroed, its opaque pointer above all, before the
  // first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = kLineDots;
  image.height = static_cast<png_uint_32>(job.PrintedLines());
  image.format = PNG_FORMAT_GRAY;

  png_alloc_size_t size = 0;
  // With a null buffer this call only works out the size needed; the second call does the writing.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, grey.data(), kLineDots, nullptr)) {
    return Fail(std::string("png encoding failed: ") + image.message);
  }
  Bytes png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, grey.data(), kLineDots, nullptr)) {
    return Fail(std::string("png encoding failed: ") + image.message);
  }
  // The second call sets `size` to the bytes really written, so the buffer is trimmed to it.
  png.resize(size);
  return png;
}

std::string EncodeJobRecord(const PrintJob& job) {
  std::string out = "{\"intensity\":";
  // A job that had no intensity set gives null, which keeps it apart from an intensity of 0.
  out += job.intensity ? std::to_string(*job.intensity) : "null";
  out += ",\"height\":" + std::to_string(job.height);
  out += ",\"mode\":" + std::to_string(job.mode);
  out += ",\"mtu\":" + std::to_string(job.mtu);
  out += ",\"raster_bytes\":" + std::to_string(job.raster_received);
  out += ",\"printed_lines\":" + std::to_string(job.PrintedLines());
  // Strings go in without escaping, here and for the characteristic names below, so they must hold
  // no quotes or backslashes.
  out += ",\"cut\":" + (job.cut.empty() ? std::string("null") : "\"" + job.cut + "\"");
  out += ",\"writes\":[";
  for (std::size_t i = 0; i < job.writes.size(); ++i) {
    const WriteRecord& write = job.writes[i];
    if (i > 0) out += ',';
    out += "{\"char\":\"" + write.characteristic + "\",\"size\":" + std::to_string(write.size) +
           ",\"at_us\":" + std::to_string(write.at_us) + "}";
  }
  out += "]}\n";
  return out;
}

Result<JobFiles> WriteJobFiles(const std::string& dir, const PrintJob& job) {
  // A job of which no line printed still gets its record; there is no image to write.
  std::optional<Bytes> png;
  // Encoding comes before a number is chosen, so a failed encoding leaves no file behind.
  if (job.PrintedLines() > 0) {
    auto encoded = EncodeJobPng(job);
    if (!encoded) return Fail(encoded.error());
    png = std::move(*encoded);
  }
  std::string record = EncodeJobRecord(job);

  for (int number = 1; number <= 9999; ++number) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "/job-%04d", number);
    JobFiles files{dir + stem + ".png", dir + stem + ".json"};
    // Either file alone makes the number taken. A job without an image leaves just job-0001.json,
    // and the next job still gets 0002.
    if (Exists(files.png) || Exists(files.record)) continue;
    // The image is written before the record, so whoever sees the record finds the image already
    // there.
    if (!png) {
      files.png.clear();
    } else if (auto wrote = WriteNewFile(files.png, *png); !wrote) {
      return Fail(wrote.error());
    }
    auto record_bytes = ByteView(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
    // If this fails the image stays in place, and its number is passed over from then on.
    if (auto wrote = WriteNewFile(files.record, record_bytes); !wrote) return Fail(wrote.error());
    return files;
  }
  return Fail("no free job number left in " + dir);
}

}  // namespace vorn::sim
