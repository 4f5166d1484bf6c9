// SPDX-License-Identifier: Apache-2.0
// What the emulated printer does with each command frame: answers (and each fault on
// them), paper motion, jobs, and a state that changes during the run.

#include <gtest/gtest.h>

#include "mxw01/command.h"
#include "mxw01/notification.h"
#include "tests/tools/mxw01-sim/sim_test_util.h"
#include "tools/mxw01-sim/command_frames.h"
#include "tools/mxw01-sim/printer_model.h"

namespace vorn::sim {
namespace {

using testing::H;
using std::chrono::milliseconds;

// Drives PrinterModel by direct calls and judges it by the Reaction each call returns: the
// notifications with their delays, the log entries and, after a flush, a finished job. Test
// payloads go through BuildCommand, so a frame is well formed unless a test spoils it on purpose.
// The model carries state from call to call: a start command opens a job, raster writes fill it,
// and a flush or a lost link ends it. The order of calls within a test therefore matters, and
// tests build their own printer so that nothing leaks between them.
Bytes Frame(std::uint8_t code, std::initializer_list<std::uint8_t> payload) {
  Bytes bytes(payload);
  return mxw01::BuildCommand(code, bytes);
}

// The 9 fits a frame with one payload byte, given eight bytes of framing around it; the 12 used
// for a four-byte payload further down fits the same sum. Frames of other lengths are sent with
// this record too.
const WriteRecord kWrite{"ae01", 9, 0};

// Matches on the event name alone, wherever it stands in the log. Tests that care about position
// or details index the log instead.
bool Logged(const Reaction& reaction, const std::string& event) {
  for (const auto& entry : reaction.log) {
    if (entry.event == event) return true;
  }
  return false;
}

TEST(PrinterModelTest, AnswersAQueryOnce) {
  PrinterModel printer({}, {});
  Reaction reaction = printer.OnCommand(Frame(0xAB, {0x00}), kWrite, 23);
  ASSERT_EQ(reaction.notifications.size(), 1u);
  // Byte 2 repeats the command, bytes 4 and 5 give the payload length with the low byte first (01
  // 00 is 1), byte 6 is the payload, and its CRC-8 and FF close the frame.
  EXPECT_EQ(reaction.notifications[0].value, H("22 21 ab 00 01 00 50 b7 ff"));
  EXPECT_EQ(reaction.notifications[0].delay, milliseconds(0));
  EXPECT_TRUE(Logged(reaction, "frame"));
}

TEST(PrinterModelTest, BadFrameIsLoggedAndNotActedOn) {
  PrinterModel printer({}, {});
  Bytes frame = Frame(0xAB, {0x00});
  // Six header bytes come first, so index 6 is the only payload byte. Flipping one bit leaves
  // header, length and stored checksum as they were, so the checksum is the only thing that can
  // give the frame away.
  frame[6] ^= 0x01;  // payload no longer matches its CRC-8
  Reaction reaction = printer.OnCommand(frame, kWrite, 23);
  EXPECT_TRUE(reaction.notifications.empty());
  ASSERT_EQ(reaction.log.size(), 1u);
  EXPECT_EQ(reaction.log[0].event, "frame-bad");
}

TEST(PrinterModelTest, QueryFaultsShapeTheAnswer) {
  struct Case {
    const char* name;
    Faults faults;
    std::vector<std::string> kinds;
    milliseconds delay;
  };
  // Each variable sets only the faults it is named for and leaves the rest at their defaults. The
  // mixed one fixes how faults combine: malformed first, then foreign, then the real answer.
  Faults silent, late, foreign, malformed, burst, mixed;
  silent.silent = true;
  late.answer_delay_ms = 2500;
  foreign.foreign_first = 2;
  malformed.malformed_first = 2;
  burst.burst = 9;
  mixed.malformed_first = 1;
  mixed.foreign_first = 1;
  mixed.answer_delay_ms = 10;
  const Case cases[] = {
      {"silent", silent, {}, milliseconds(0)},
      {"late", late, {"answer"}, milliseconds(2500)},
      {"foreign first", foreign, {"foreign", "foreign", "answer"}, milliseconds(0)},
      {"malformed first", malformed, {"malformed", "malformed", "answer"}, milliseconds(0)},
      {"burst", burst, std::vector<std::string>(9, "answer"), milliseconds(0)},
      {"mixed", mixed, {"malformed", "foreign", "answer"}, milliseconds(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterModel printer({}, c.faults);
    Reaction reaction = printer.OnCommand(Frame(0xA1, {0x00}), kWrite, 23);
    std::vector<std::string> kinds;
    for (const Outgoing& out : reaction.notifications) {
      kinds.push_back(out.what);
      // The delay holds for every notification, the injected ones included: in the mixed case all
      // three carry 10 ms.
      EXPECT_EQ(out.delay, c.delay);
      if (out.what == "answer") {
        EXPECT_EQ(mxw01::ParseNotification(out.value)->cmd, 0xA1);
      }
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(Logged(reaction, "query-unanswered"), c.faults.silent);
  }
}

TEST(PrinterModelTest, MovesPaperWithoutAnswering) {
  PrinterModel printer({}, {});
  // The line count travels low byte first: 2C 01 is 0x012C, which is 300. The retract below uses
  // FF FF, the largest count two bytes hold.
  Reaction eject = printer.OnCommand(Frame(0xA3, {0x2C, 0x01}), kWrite, 23);
  EXPECT_TRUE(eject.notifications.empty());
  ASSERT_EQ(eject.log.size(), 2u);
  EXPECT_EQ(eject.log[1].event, "eject");
  EXPECT_EQ(eject.log[1].details, "lines=300");
  Reaction retract = printer.OnCommand(Frame(0xA4, {0xFF, 0xFF}), kWrite, 23);
  EXPECT_EQ(retract.log[1].details, "lines=65535");
}

TEST(PrinterModelTest, CommandsWithTheWrongPayloadSizeAreNotActedOn) {
  PrinterModel printer({}, {});
  // Each command is one byte short of the payload used elsewhere in these tests: two bytes for A3,
  // one for A2 and four for A9.
  for (const Bytes& frame : {Frame(0xA3, {0x01}), Frame(0xA2, {}), Frame(0xA9, {0x01, 0x00, 0x30})}) {
    Reaction reaction = printer.OnCommand(frame, kWrite, 23);
    ASSERT_EQ(reaction.log.size(), 2u);
    EXPECT_EQ(reaction.log[1].event, "note");
  }
  // A lost link logs an entry when a job is open, so an empty log shows that the short A9 opened
  // none.
  EXPECT_TRUE(printer.OnLinkLost().log.empty());  // no job was started
}

TEST(PrinterModelTest, FlushHandsTheFinishedJobOnWithoutAnswering) {
  PrinterModel printer({}, {});
  printer.OnCommand(Frame(0xA2, {80}), kWrite, 100);
  // 19 00 is 25, low byte first. The loop below sends 25 writes of 48 bytes, 1200 in all, which is
  // the raster size the finished job must hold.
  printer.OnCommand(Frame(0xA9, {0x19, 0x00, 0x30, 0x00}), {"ae01", 12, 1}, 100);  // 25 lines
  for (int line = 0; line < 25; ++line) printer.OnRaster(Bytes(48, 0xFF), {"ae03", 48, 2});
  Reaction flush = printer.OnCommand(Frame(0xAD, {0x00}), kWrite, 100);
  ASSERT_TRUE(flush.finished_job.has_value());
  EXPECT_EQ(flush.finished_job->intensity, 80);
  EXPECT_EQ(flush.finished_job->height, 25);
  EXPECT_EQ(flush.finished_job->mtu, 100);
  EXPECT_EQ(flush.finished_job->raster.size(), 25u * 48);
  // The print head says when the job has printed.
  EXPECT_TRUE(flush.notifications.empty());
}

TEST(PrinterModelTest, AnswersFromTheStateItWasLastGiven) {
  PrinterModel printer({}, {});
  PrinterState no_paper;
  no_paper.error_flag = 1;
  no_paper.error_code = 1;
  // Replaces the state given to the constructor, so the next query must answer from the new one.
  // Flag 1 with code 1 is what the decoder words as "No paper".
  printer.SetState(no_paper);
  Reaction reaction = printer.OnCommand(Frame(0xA1, {0x00}), kWrite, 23);
  ASSERT_EQ(reaction.notifications.size(), 1u);
  auto status = mxw01::DecodeStatusNotification(reaction.notifications[0].value);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->OK);
  EXPECT_EQ(status->State, "No paper");
}

TEST(PrinterModelTest, LinkLostMidJobDropsIt) {
  PrinterModel printer({}, {});
  printer.OnCommand(Frame(0xA9, {0x02, 0x00, 0x30, 0x02}), kWrite, 23);
  // Two lines were announced but only 20 bytes arrive, so the job is still open when the link
  // goes. The flush at the end must then find nothing to hand on.
  printer.OnRaster(Bytes(20), {"ae03", 20, 2});
  Reaction lost = printer.OnLinkLost();
  ASSERT_EQ(lost.log.size(), 1u);
  EXPECT_EQ(lost.log[0].event, "job-abandoned");
  EXPECT_EQ(lost.log[0].details, "raster_bytes=20");
  EXPECT_FALSE(printer.OnCommand(Frame(0xAD, {0x00}), kWrite, 23).finished_job.has_value());
}

// Random writes, frames and raster on both characteristics: whatever comes, every
// answer the printer gives is a well-formed notification (apart from the faults it was
// asked for), a job it finishes holds no more raster than it announced, and once the
// link is gone a new link's query is answered as on a fresh printer.
TEST(PrinterModelTest, ArbitraryWritesLeaveItsAnswersAndJobsWellFormed) {
  Faults faults;
  faults.foreign_first = 1;
  faults.malformed_first = 1;
  PrinterModel printer({}, faults);
  std::size_t answers = 0;
  // Skips the injected notifications by their label, since those need not parse, and counts the
  // real answers. For a finished job it bounds the raster both by what was announced and by what
  // was received.
  auto check = [&](const Reaction& reaction) {
    for (const Outgoing& out : reaction.notifications) {
      if (out.what == "foreign" || out.what == "malformed") continue;
      ++answers;
      EXPECT_TRUE(mxw01::ParseNotification(out.value).has_value()) << out.what;
    }
    if (reaction.finished_job) {
      const PrintJob& job = *reaction.finished_job;
      EXPECT_LE(job.raster.size(), job.ExpectedBytes());
      EXPECT_LE(job.raster.size(), job.raster_received);
    }
  };
  const std::uint8_t codes[] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA7, 0xA9, 0xAB, 0xAD, 0xB0, 0xB1, 0x00};
  std::uint32_t seed = 99;
  auto next = [&seed] {
    // A linear congruential generator with a fixed seed, so a failing run repeats exactly. The
    // unsigned product wraps by definition, and bits 16 to 23 are taken because the low bits of
    // such a generator repeat after short cycles.
    seed = seed * 1103515245 + 12345;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (int i = 0; i < 5000; ++i) {
    // Lengths 0 to 5 take in the one-, two- and four-byte payloads used above as well as wrong
    // sizes around them.
    Bytes payload(next() % 6);
    for (auto& byte : payload) byte = next();
    // About a third of the writes go out without framing; the others are valid frames whose code
    // and payload length may not match.
    Bytes value = next() % 3 == 0 ? payload : mxw01::BuildCommand(codes[next() % std::size(codes)], payload);
    if (next() % 2 == 0) {
      check(printer.OnCommand(value, kWrite, 23));
    } else {
      check(printer.OnRaster(value, {"ae03", value.size(), 0}));
    }
  }
  // Without this the loop could pass having checked no answer at all.
  EXPECT_GT(answers, 0u) << "the writes should have held answered queries";
  // The random writes may have left a job open; dropping the link clears it before the comparison
  // with a fresh printer.
  printer.OnLinkLost();
  // Takes the same faults, so both reactions hold the same injected notifications ahead of the
  // answer and can be compared one by one. The real answer comes last, hence the back() below.
  PrinterModel fresh({}, faults);
  Reaction got = printer.OnCommand(Frame(0xAB, {0x00}), kWrite, 23);
  Reaction want = fresh.OnCommand(Frame(0xAB, {0x00}), kWrite, 23);
  ASSERT_EQ(got.notifications.size(), want.notifications.size());
  for (std::size_t i = 0; i < got.notifications.size(); ++i) {
    EXPECT_EQ(got.notifications[i].what, want.notifications[i].what) << i;
    EXPECT_EQ(got.notifications[i].value, want.notifications[i].value) << i;
  }
  EXPECT_EQ(got.notifications.back().value, H("22 21 ab 00 01 00 50 b7 ff"));
}

}  // namespace
}  // namespace vorn::sim
