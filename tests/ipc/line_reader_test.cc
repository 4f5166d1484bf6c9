// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ipc/line_reader.h"
#include "ipc/protocol.h"
#include "tests/support/buffered_source.h"

namespace vorn::ipc {
namespace {

// Every line of the stream, then the error that ended it.
struct Outcome {
  std::vector<std::string> lines;
  // End of stream counts as an error too, with the text EOF, so a clean end and a refused line are
  // told apart here.
  std::string end;
};

// Only an error leaves the loop, so the outcome holds the lines delivered before the failure as
// well as its text.
Outcome ReadAll(std::string_view data, std::vector<std::size_t> read_sizes = {}) {
  BufferedSource source(data, std::move(read_sizes));
  Outcome outcome;
  for (;;) {
    auto line = ReadLine(source);
    if (!line) {
      outcome.end = line.error().text();
      return outcome;
    }
    outcome.lines.push_back(std::move(*line));
  }
}

struct FramingCase {
  std::string name;
  std::string data;
  std::vector<std::string> lines;
  // Cases that leave this out expect the stream to be read to its end without a refusal.
  std::string end = "EOF";
};

void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class Framing : public testing::TestWithParam<FramingCase> {};

// Splitting the same bytes differently must not change the lines, even when a read ends between CR
// and LF or in the middle of a long line.
TEST_P(Framing, SameLinesWhateverTheReadSizes) {
  const FramingCase& c = GetParam();
  // Single bytes split each CR LF pair, and the sizes around 4096 shift where long lines are cut.
  // The empty list sets no sizes.
  std::vector<std::vector<std::size_t>> patterns = {{}, {1}, {2, 3}, {4095}, {4097}, {1, 4096}};
  // The fixed seed makes a failing pattern come back on the next run. Five random patterns join
  // the six above, so each case is read eleven times.
  std::mt19937 random(7);
  for (int i = 0; i < 5; ++i) {
    std::vector<std::size_t> sizes;
    for (int j = 0; j < 64; ++j) sizes.push_back(std::uniform_int_distribution<std::size_t>(1, 5000)(random));
    patterns.push_back(sizes);
  }
  for (const auto& sizes : patterns) {
    Outcome outcome = ReadAll(c.data, sizes);
    EXPECT_EQ(outcome.lines, c.lines) << "read sizes starting " << (sizes.empty() ? 0 : sizes[0]);
    EXPECT_EQ(outcome.end, c.end);
  }
}

const std::string kLimit(MaxLineBytes, 'a');
const std::string kTooLarge = "jsonl line too large (> 1048576 bytes)";

// Just one CR directly before the LF is removed: a, CR, b, CR, CR, LF gives a line that still ends
// in CR. A CR at the end of the stream with no LF stays. The terminator does not count towards the
// limit, so kLimit passes with LF, CR LF or nothing after it, while one extra b ends the reading
// and the line after it is not delivered.
INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    testing::Values(
        FramingCase{"Empty", "", {}},
        FramingCase{"OneLine", "abc\n", {"abc"}},
        FramingCase{"CrLfRemoved", "abc\r\ndef\n", {"abc", "def"}},
        FramingCase{"OtherCrKept", "a\rb\r\r\n\rc\n", {"a\rb\r", "\rc"}},
        FramingCase{"EmptyLines", "\n\r\n\n", {"", "", ""}},
        FramingCase{"FinalLineWithoutLf", "abc\ndef", {"abc", "def"}},
        FramingCase{"FinalCrWithoutLfKept", "abc\r", {"abc\r"}},
        FramingCase{"LongLines", std::string(5000, 'x') + "\r\n" + std::string(4096, 'y') + "\n" +
                                     std::string(4095, 'z') + "\r\n" + std::string(8192, 'w'),
                    {std::string(5000, 'x'), std::string(4096, 'y'), std::string(4095, 'z'),
                     std::string(8192, 'w')}},
        FramingCase{"CrAtEndOfFullBuffer", std::string(4095, 'x') + "\r\n" + std::string(4095, 'y') + "\rz\n",
                    {std::string(4095, 'x'), std::string(4095, 'y') + "\rz"}},
        FramingCase{"LineAtLimit", kLimit + "\n" + "next\n", {kLimit, "next"}},
        FramingCase{"LineAtLimitWithCrLf", kLimit + "\r\n", {kLimit}},
        FramingCase{"FinalLineAtLimit", kLimit, {kLimit}},
        FramingCase{"LineOverLimit", "first\n" + kLimit + "b\n" + "after\n", {"first"}, kTooLarge},
        FramingCase{"FinalLineOverLimit", kLimit + "b", {}, kTooLarge}));

TEST(Framing, EndlessLineRefusedWithoutReadingToItsEnd) {
  // A stream far longer than the limit: refused once past it, the rest left unread.
  const std::string endless(3 * MaxLineBytes, 'e');
  BufferedSource source(endless);
  auto line = ReadLine(source);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().text(), kTooLarge);
}

// A full buffer without an LF is handed out as a partial chunk, marked by prefix. Its last byte is
// held back if it is a CR, because the next byte decides whether that CR belongs to a line ending.
TEST(Framing, ChunksAreBoundedByTheBuffer) {
  ReadBuffer buffer;
  std::span<char> space = buffer.FreeSpace();
  ASSERT_EQ(space.size(), ReaderBufferBytes);
  std::fill(space.begin(), space.end() - 1, 'a');
  space.back() = '\r';
  buffer.Commit(space.size());
  auto chunk = buffer.TakeChunk();
  ASSERT_TRUE(chunk.has_value());
  EXPECT_TRUE(chunk->prefix);
  EXPECT_EQ(chunk->bytes.size(), ReaderBufferBytes - 1);  // the CR waits for the next byte
  // The held CR alone is not enough for another chunk.
  EXPECT_FALSE(buffer.TakeChunk().has_value());
  // Taking the chunk frees all but one byte, which the waiting CR still occupies.
  EXPECT_EQ(buffer.FreeSpace().size(), ReaderBufferBytes - 1);
}

TEST(Framing, RequestDecodesTheSameWithCrLf) {
  const std::string request = R"({"id":"1","method":"paper.eject","params":{"lines":3}})";
  Outcome lf = ReadAll(request + "\n");
  Outcome crlf = ReadAll(request + "\r\n");
  // Checking the count first keeps the index below within the vector.
  ASSERT_EQ(lf.lines.size(), 1u);
  ASSERT_EQ(crlf.lines, lf.lines);
  auto decoded = DecodeRequestLine(crlf.lines[0]);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->Method, "paper.eject");
}

// Tests the limit through both framing and decoding, so a request that the reader lets through is
// also accepted by the decoder.
TEST(Framing, RequestOfExactlyTheLimitDecodesAndOneByteMoreIsRefused) {
  const std::string head = R"({"id":"big","method":"print.start","params":{"pixels_b64":")";
  const std::string tail = R"("}})";
  // The filler takes what head and tail leave, which brings the whole text to MaxLineBytes
  // exactly.
  const std::string at_limit = head + std::string(MaxLineBytes - head.size() - tail.size(), 'A') + tail;
  ASSERT_EQ(at_limit.size(), MaxLineBytes);

  Outcome accepted = ReadAll(at_limit + "\n");
  ASSERT_EQ(accepted.lines.size(), 1u);
  auto request = DecodeRequestLine(accepted.lines[0]);
  ASSERT_TRUE(request.has_value()) << request.error().text();
  EXPECT_EQ(request->Params->at("pixels_b64").AsString()->size(), MaxLineBytes - head.size() - tail.size());

  const std::string over = " " + at_limit;  // white space makes it one byte too long
  // A good request follows the long one. It must not appear in the lines, because the refusal ends
  // the reading rather than skipping to the next LF.
  Outcome refused = ReadAll(over + "\n" + R"({"id":"next"})" + "\n");
  EXPECT_TRUE(refused.lines.empty());
  EXPECT_EQ(refused.end, kTooLarge);
}

}  // namespace
}  // namespace vorn::ipc
