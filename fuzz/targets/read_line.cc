// SPDX-License-Identifier: Apache-2.0
// The framing over any byte stream read in any piece sizes: the lines delivered are
// the same whatever the pieces, and none passes the limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ipc/line_reader.h"
#include "ipc/protocol.h"
#include "tests/support/buffered_source.h"

namespace {

std::vector<std::string> ReadAll(std::string_view data, std::vector<std::size_t> sizes,
                                 bool& too_large) {
  vorn::ipc::BufferedSource source(data, std::move(sizes));
  std::vector<std::string> lines;
  for (;;) {
    auto line = vorn::ipc::ReadLine(source);
    if (!line) {
      too_large = !vorn::ipc::IsEndOfStream(line.error());
      return lines;
    }
    if (line->size() > vorn::ipc::MaxLineBytes) std::abort();
    lines.push_back(std::move(*line));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the piece size of the second reading.
  std::size_t piece = data[0] % 17 + 1;
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  bool whole_too_large = false, pieces_too_large = false;
  auto whole = ReadAll(stream, {}, whole_too_large);
  auto pieces = ReadAll(stream, {piece}, pieces_too_large);
  if (whole != pieces || whole_too_large != pieces_too_large) std::abort();
  return 0;
}
