// SPDX-License-Identifier: Apache-2.0
#include "mxw01/image_transfer.h"

#include <gtest/gtest.h>

#include "mxw01/command.h"
#include "tests/support/fake_printer.h"
#include "tests/support/run_task.h"

namespace vorn::mxw01 {
namespace {

using namespace std::chrono_literals;
using testing::FakeGattClient;
using testing::FakeLink;
using testing::kDataHandle;
using testing::kPrintHandle;
using test::RunTask;

// Runs SendImageBufferToPrinter against a fake link and checks the writes that the link recorded.
// A test sets any failure point, latency or write hook on the link first, then calls Run, which
// exchanges the MTU, sends the raster and keeps the outcome in result. The recorded writes follow
// one order: two commands on the print handle, the raster chunks on the data handle, then the
// flush on the print handle. Failure points and expected counts are therefore indices into that
// sequence, with the first chunk at index 2.
struct Transfer {
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  Context::Ptr limit = Context::WithCancel(Context::Background());
  Result<void> result;

  // The fake link takes writes up to `link_mtu` - 3 bytes, as the stack does.
  Transfer& Run(ByteView pixels, int height, PrintMode mode, std::uint8_t intensity,
                int att_mtu, int link_mtu = 517) {
    link->mtu_reply = static_cast<std::uint16_t>(link_mtu);
    FakeGattClient client(link);
    asio::io_context io;
    (void)RunTask(io, client.ExchangeMtu(100));
    // Only calls is emptied here. writes needs no reset, because the set-up adds nothing to it and
    // index 0 is already the first command.
    link->calls.clear();
    auto print_chr = testing::MakeCharacteristic(0xAE01, kPrintHandle);
    auto data_chr = testing::MakeCharacteristic(0xAE03, kDataHandle);
    // RunTask hands back the finished result, so client, io and the bytes behind pixels need to
    // live only for this call. That is why a test may pass a temporary Pattern.
    result = RunTask(io, SendImageBufferToPrinter(client, data_chr, print_chr, pixels, height,
                                                  mode, intensity, att_mtu, limit));
    return *this;
  }

  // Sizes of the data writes in the order sent; the commands and the flush go to the other handle
  // and are left out.
  std::vector<std::size_t> ChunkSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& write : link->WritesTo(kDataHandle)) sizes.push_back(write.value.size());
    return sizes;
  }
};

Bytes Pattern(std::size_t size) {
  Bytes pixels(size);
  // The cast keeps the low 8 bits, and since 7 is odd, 256 consecutive bytes are all different:
  // index 36 gives 253, index 37 gives 260, stored as 4. A swapped or repeated chunk therefore
  // shows up in a comparison.
  for (std::size_t i = 0; i < size; ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return pixels;
}

TEST(SendImageBufferToPrinter, SendsTheWorkedExampleInOrder) {
  Bytes line = Pattern(48);
  Transfer transfer;
  transfer.Run(line, 1, Mode1bpp, 80, 23, 23);
  ASSERT_TRUE(transfer.result.has_value()) << transfer.result.error().text();
  const auto& writes = transfer.link->writes;
  // Two commands, three chunks and the flush: MTU 23 leaves 20 bytes a write, so the 48-byte line
  // goes as 20 + 20 + 8.
  ASSERT_EQ(writes.size(), 6u);
  EXPECT_EQ(writes[0].handle, kPrintHandle);
  // The payload starts at byte 6, after its length in bytes 4 and 5, low byte first. Here it is
  // the single byte 0x50, the intensity 80.
  EXPECT_EQ(writes[0].value, (Bytes{0x22, 0x21, 0xA2, 0x00, 0x01, 0x00, 0x50, 0xB7, 0xFF}));
  EXPECT_EQ(writes[1].handle, kPrintHandle);
  // Four payload bytes: the height 1 as 01 00, then 0x30, then the mode.
  EXPECT_EQ(writes[1].value,
            (Bytes{0x22, 0x21, 0xA9, 0x00, 0x04, 0x00, 0x01, 0x00, 0x30, 0x00, 0xEF, 0xFF}));
  for (int i = 2; i < 5; ++i) EXPECT_EQ(writes[i].handle, kDataHandle);
  EXPECT_EQ(writes[2].value, Bytes(line.begin(), line.begin() + 20));
  EXPECT_EQ(writes[3].value, Bytes(line.begin() + 20, line.begin() + 40));
  EXPECT_EQ(writes[4].value, Bytes(line.begin() + 40, line.end()));
  EXPECT_EQ(writes[5].value, (Bytes{0x22, 0x21, 0xAD, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF}));
}

TEST(SendImageBufferToPrinter, CutsEachLineIntoChunksOfTheLinksPayload) {
  struct Case {
    int att_mtu;
    PrintMode mode;
    std::vector<std::size_t> per_line;
  };
  // A chunk holds att_mtu - 3 bytes, so 100 splits a 192-byte line into 97 + 95, 195 is the
  // smallest MTU that takes it whole, and 4 leaves one byte a write. At 3 and below nothing would
  // be left, and the sender is expected to use 20-byte chunks, as at 23.
  const Case cases[] = {
      {23, Mode1bpp, {20, 20, 8}},
      {23, Mode4bpp, {20, 20, 20, 20, 20, 20, 20, 20, 20, 12}},
      {100, Mode1bpp, {48}},
      {100, Mode4bpp, {97, 95}},
      {247, Mode1bpp, {48}},
      {247, Mode4bpp, {192}},
      {195, Mode4bpp, {192}},
      {3, Mode1bpp, {20, 20, 8}},
      {0, Mode1bpp, {20, 20, 8}},
      {-7, Mode1bpp, {20, 20, 8}},
      {4, Mode1bpp, std::vector<std::size_t>(48, 1)},
      {100, 1, {48}},  // any mode other than 2 has 48-byte lines
  };
  for (const Case& c : cases) {
    // Two lines are needed to see the line boundary: at MTU 100 both 48-byte lines would fit in
    // one 97-byte write, yet two writes of 48 are expected.
    const int height = 2;
    Bytes pixels = Pattern(BytesPerLine(c.mode) * height);
    Transfer transfer;
    transfer.Run(pixels, height, c.mode, 50, c.att_mtu);
    ASSERT_TRUE(transfer.result.has_value()) << c.att_mtu << ": " << transfer.result.error().text();
    std::vector<std::size_t> expected = c.per_line;
    expected.insert(expected.end(), c.per_line.begin(), c.per_line.end());
    EXPECT_EQ(transfer.ChunkSizes(), expected) << "mtu " << c.att_mtu << " mode " << int{c.mode};
    // The bytes arrive unchanged and in order, each line starting a new chunk.
    Bytes sent;
    for (const auto& write : transfer.link->WritesTo(kDataHandle)) {
      sent.insert(sent.end(), write.value.begin(), write.value.end());
    }
    EXPECT_EQ(sent, pixels);
    // Byte 9 is the last payload byte of the print command, at offset 3 after the six bytes before
    // the payload.
    EXPECT_EQ(transfer.link->writes[1].value[9], c.mode);
  }
}

TEST(SendImageBufferToPrinter, PacesEachChunkAFullPauseAfterTheWriteBeforeItReturned) {
  Transfer transfer;
  // A slow write shows that the pause runs from when the write returned, not from when
  // it began.
  transfer.link->write_latency = 3ms;
  Bytes pixels = Pattern(48 * 3);
  transfer.Run(pixels, 3, Mode1bpp, 50, 23);
  ASSERT_TRUE(transfer.result.has_value());
  const auto& writes = transfer.link->writes;
  ASSERT_EQ(writes.size(), 2u + 9u + 1u);
  // Starts at the first chunk, so the gaps around the two commands are not checked. The last pair
  // is the ninth chunk and the flush, which must wait as well.
  for (std::size_t i = 2; i + 1 < writes.size(); ++i) {
    EXPECT_GE(writes[i + 1].started - writes[i].returned, DefaultSleep) << "after write " << i;
  }
}

TEST(SendImageBufferToPrinter, SendsOnlyTheLinesOfTheHeight) {
  // 257 bytes, more than the 96 that two lines need; the surplus is accepted and must not be sent.
  Bytes pixels = Pattern(48 * 5 + 17);
  Transfer transfer;
  transfer.Run(pixels, 2, Mode1bpp, 50, 100);
  ASSERT_TRUE(transfer.result.has_value());
  EXPECT_EQ(transfer.ChunkSizes(), (std::vector<std::size_t>{48, 48}));
  EXPECT_EQ(transfer.link->WritesTo(kDataHandle)[1].value, Bytes(pixels.begin() + 48, pixels.begin() + 96));
}

TEST(SendImageBufferToPrinter, CarriesHeightAndModeInThePrintCommand) {
  Bytes pixels = Pattern(192 * 320);
  Transfer transfer;
  transfer.link->fail_from_write = 2;  // stop after the two commands: no need to send it all
  transfer.Run(pixels, 320, Mode4bpp, 50, 247);
  // The height 320 is 0x0140, sent low byte first as 40 01. The 0x30 after it is the same as in
  // 1bpp, although a 4bpp line takes 192 bytes.
  EXPECT_EQ(transfer.link->writes[1].value,
            (Bytes{0x22, 0x21, 0xA9, 0x00, 0x04, 0x00, 0x40, 0x01, 0x30, 0x02, 0x07, 0xFF}));
}

TEST(SendImageBufferToPrinter, StopsAtTheFirstFailedWrite) {
  struct Case {
    std::size_t failing_write;
    const char* error;
    // Equal to the failing index in each case, because a refused write is not recorded.
    std::size_t writes_taken;
  };
  // 1bpp at MTU 23: writes 0 and 1 are commands, then 3 chunks a line, 8 lines, flush.
  const Case cases[] = {
      {0, "intensity set failed: link closed", 0},
      {1, "print command failed: link closed", 1},
      {2, "line 0 chunk write failed: link closed", 2},
      {2 + 5 * 3 + 2, "line 5 chunk write failed: link closed", 2 + 5 * 3 + 2},
      {2 + 8 * 3, "flush failed: link closed", 2 + 8 * 3},
  };
  for (const Case& c : cases) {
    Transfer transfer;
    transfer.link->fail_from_write = c.failing_write;
    transfer.Run(Pattern(48 * 8), 8, Mode1bpp, 50, 23);
    ASSERT_FALSE(transfer.result.has_value()) << c.error;
    EXPECT_EQ(transfer.result.error().text(), c.error);
    EXPECT_EQ(transfer.link->writes.size(), c.writes_taken) << c.error;
  }
}

TEST(SendImageBufferToPrinter, EndsAtTheNextLineOnceTheLimitHasEnded) {
  // 1bpp at MTU 23: writes 0 and 1 are commands, then 3 chunks a line. The limit ends
  // with the second chunk of line 4: its third chunk still goes, line 5 does not.
  Transfer transfer;
  transfer.link->on_write = [&](FakeLink& link, const testing::RecordedWrite&) {
    if (link.writes.size() == 2 + 4 * 3 + 2) transfer.limit->Cancel();
  };
  transfer.Run(Pattern(48 * 8), 8, Mode1bpp, 50, 23);
  ASSERT_FALSE(transfer.result.has_value());
  EXPECT_EQ(transfer.result.error().text(), "line 5 not sent: context canceled");
  EXPECT_EQ(transfer.link->writes.size(), 2u + 5 * 3);
}

TEST(SendImageBufferToPrinter, RefusesAShortRasterBeforeAnyWrite) {
  // One byte short of two 48-byte lines, the closest case that must be refused.
  Bytes pixels = Pattern(48 * 2 - 1);
  Transfer transfer;
  transfer.Run(pixels, 2, Mode1bpp, 50, 23);
  ASSERT_FALSE(transfer.result.has_value());
  EXPECT_EQ(transfer.result.error().text(), "raster too short: 2 lines need 96 bytes, got 95");
  // The length is checked before the intensity and print commands go out, so a refused raster does
  // not leave a print announced.
  EXPECT_TRUE(transfer.link->writes.empty());
}

}  // namespace
}  // namespace vorn::mxw01
