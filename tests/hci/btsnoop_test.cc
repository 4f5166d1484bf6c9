// SPDX-License-Identifier: Apache-2.0
#include "hci/btsnoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "hci/packets.h"

namespace vorn::hci {
namespace {

// Checks the exact bytes of a btsnoop capture, a 16-byte header and then a 24-byte head before
// each packet, and what opening a path does when the file is new, already a capture, something
// else or out of reach. The encoding tests compare against literal bytes. The append test builds
// its expected file with those same encoders, so it shows only that the pieces are joined
// correctly.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Gives a test a path at which no file exists yet: mkstemp() picks a unique name by creating the
// file, which is then removed, so the writer has to create it. The destructor deletes whatever the
// test left there.
class TempFile {
 public:
  TempFile() {
    // mkstemp() writes the chosen name over the X's, so this has to be a writable array.
    char name[] = "/tmp/vorn-btsnoop-XXXXXX";
    int fd = ::mkstemp(name);
    ::close(fd);
    path_ = name;
    ::unlink(name);
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Btsnoop, HeaderNamesVersionOneAndTheH4Datalink) {
  EXPECT_EQ(BtsnoopWriter::EncodeHeader(),
            (Bytes{'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 0x03, 0xEA}));
}

TEST(Btsnoop, RecordCarriesLengthsDirectionKindAndTime) {
  struct Case {
    Bytes packet;
    bool received;
    std::uint8_t flags;
  };
  auto epoch_plus_1s = std::chrono::system_clock::time_point(std::chrono::seconds(1));
  // Bit 0 of the flags is set for a received packet and bit 1 for a command or event, so a
  // received event has 0x03 and sent data 0x00.
  for (const Case& c : {Case{BuildCommand(op::kReset, {}), false, 0x02},
                        Case{BuildEvent(ev::kCommandComplete, Bytes{1, 3, 0x0C, 0}), true, 0x03},
                        Case{BuildAcl(0x40, kFirstFlushable, Bytes{1}), false, 0x00},
                        Case{BuildAcl(0x40, kFirstFlushable, Bytes{1}), true, 0x01}}) {
    Bytes record = BtsnoopWriter::EncodeRecord(c.packet, c.received, epoch_plus_1s);
    auto n = static_cast<std::uint8_t>(c.packet.size());
    // The length stands twice, as original and as captured size, because the packet is stored
    // uncut.
    Bytes expected{0, 0, 0, n, 0, 0, 0, n, 0, 0, 0, c.flags, 0, 0, 0, 0,
                   // 0x00dcddb30f2f8000 microseconds (year 0 to 1970) + 1,000,000
                   0x00, 0xdc, 0xdd, 0xb3, 0x0f, 0x3e, 0xc2, 0x40};
    expected.insert(expected.end(), c.packet.begin(), c.packet.end());
    EXPECT_EQ(record, expected);
  }
}

TEST(Btsnoop, AppendsToAnExistingCaptureWithoutASecondHeader) {
  TempFile file;
  Bytes packet = BuildCommand(op::kReset, {});
  auto when = std::chrono::system_clock::now();
  for (int run = 0; run < 2; ++run) {
    // Each pass destroys its writer, so the second Open finds the file the first one left.
    auto writer = BtsnoopWriter::Open(file.path());
    ASSERT_TRUE(writer.has_value()) << writer.error().text();
    (*writer)->Record(packet, false, when);
  }
  Bytes expected = BtsnoopWriter::EncodeHeader();
  Bytes record = BtsnoopWriter::EncodeRecord(packet, false, when);
  expected.insert(expected.end(), record.begin(), record.end());
  expected.insert(expected.end(), record.begin(), record.end());
  EXPECT_EQ(ReadFile(file.path()), expected);
}

TEST(Btsnoop, RefusesAFileThatIsNoCaptureAndLeavesItAlone) {
  TempFile file;
  { std::ofstream(file.path()) << "my notes, not a capture"; }
  // The stream above was a temporary, so its text is flushed and the file closed before Open looks
  // at it.
  auto writer = BtsnoopWriter::Open(file.path());
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().text(), "btsnoop: " + file.path() + " is not a btsnoop capture of H4 packets");
  std::string text(reinterpret_cast<const char*>(ReadFile(file.path()).data()), 23);
  EXPECT_EQ(text, "my notes, not a capture");
}

TEST(Btsnoop, ReportsAPathThatCannotBeOpened) {
  auto writer = BtsnoopWriter::Open("/nonexistent-dir/capture.btsnoop");
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().text(),
            "btsnoop: can't open /nonexistent-dir/capture.btsnoop: no such file or directory");
}

}  // namespace
}  // namespace vorn::hci
