// SPDX-License-Identifier: Apache-2.0
// The results on …/job and the state on …/state as a subscriber reads them, and the
// request topics told apart from their near misses.

#include "tools/vorn-mqtt/reports.h"

#include <gtest/gtest.h>

#include "ipc/protocol.h"
#include "tools/vorn-mqtt/printer_talk.h"
#include "tools/vorn-mqtt/topics.h"

namespace vorn::mqtt {
namespace {

// Pins the JSON that subscribers receive and the steps that lead to it. ViewStatus turns a
// printer's status into a state, a refusal and a warning; StatePayload and JobPayload write state
// and results as text; Topics tells a request's kind from its topic; ReadAnswer and ExplainFailure
// handle a printer that did not answer. Payloads are compared as whole strings, so key order,
// number format and omitted keys are all part of what is fixed. Keys come out in alphabetical
// order.
TEST(JobResults, SayWhatWasDoneOrWhyNotWithTheRequestsId) {
  struct Case {
    JobOutcome outcome;
    const char* payload;
  };
  // Seconds are rounded to one decimal, so 31.24 becomes 31.2, and a whole 7 is written without a
  // fraction. An id keeps its type, string or number, and is left out when the request had none.
  // Motion results carry no jobs or seconds, and a failure carries its reason but no line count.
  // The j delimiter is needed where the text holds a bracket followed by a quote, which would end
  // a plain raw string.
  const Case cases[] = {
      {{.kind = RequestKind::kJson, .id = ipc::Value("r1"), .ok = true, .lines = 412, .jobs = 2, .seconds = 31.24},
       R"({"id":"r1","jobs":2,"lines":412,"request":"print","seconds":31.2,"status":"printed"})"},
      {{.kind = RequestKind::kText, .ok = true, .lines = 90, .jobs = 1, .seconds = 7,
        .warning = "the printer's battery is low (15%)"},
       R"({"jobs":1,"lines":90,"request":"print/text","seconds":7,"status":"printed",)"
       R"j("warning":"the printer's battery is low (15%)"})j"},
      {{.kind = RequestKind::kEject, .id = ipc::Value(3.0), .ok = true, .lines = 40},
       R"({"id":3,"lines":40,"request":"eject","status":"ejected"})"},
      {{.kind = RequestKind::kRetract, .ok = true, .lines = 5},
       R"({"lines":5,"request":"retract","status":"retracted"})"},
      {{.kind = RequestKind::kImage, .reason = "the image is not a PNG, JPEG, WebP or PDF file"},
       R"({"reason":"the image is not a PNG, JPEG, WebP or PDF file","request":"print/image","status":"failed"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(JobPayload(c.outcome), c.payload);
}

TEST(StateReports, GiveFiguresAsNumbersAndWhatIsUnknownAsNull) {
  // Members not named keep their defaults, so no problem is set here and the payload must say
  // null. Keys are never dropped from a state, unlike in a job result.
  StateReport ready{.reachable = true, .words = "ready", .ok = true, .paper = true,
                     .battery = 77, .temperature = 25.5};
  EXPECT_EQ(StatePayload(ready),
            R"({"battery":77,"ok":true,"paper":true,"problem":null,"reachable":true,)"
            R"("state":"ready","temperature":25.5})");
  // Nothing is known of a printer that did not answer: reachable stays false by default, and the
  // unset figures become null and not 0 or false.
  StateReport gone{.words = "unreachable", .problem = "no MXW01 printer answered within 10 s"};
  EXPECT_EQ(StatePayload(gone),
            R"({"battery":null,"ok":null,"paper":null,"problem":"no MXW01 printer answered within 10 s",)"
            R"("reachable":false,"state":"unreachable","temperature":null})");
}

TEST(RequestTopics, AreToldApartFromTheirNearMisses) {
  const Topics topics("home/vorn", "kitchen");
  struct Case {
    const char* topic;
    std::optional<RequestKind> kind;
  };
  // A match needs the whole topic. "kitchenette" begins like the printer's name but is another
  // level, "print/text/x" goes one level too deep, and ".../job" is where the bridge publishes its
  // own results. The last case has only part of the two-level base topic.
  const Case cases[] = {
      {"home/vorn/kitchen/print/text", RequestKind::kText},
      {"home/vorn/kitchen/print/markup", RequestKind::kMarkup},
      {"home/vorn/kitchen/print/image", RequestKind::kImage},
      {"home/vorn/kitchen/print", RequestKind::kJson},
      {"home/vorn/kitchen/eject", RequestKind::kEject},
      {"home/vorn/kitchen/retract", RequestKind::kRetract},
      {"home/vorn/kitchen/print/text/x", std::nullopt},
      {"home/vorn/kitchenette/print", std::nullopt},
      {"home/vorn/kitchen/", std::nullopt},
      {"home/vorn/kitchen", std::nullopt},
      {"home/vorn/kitchen/job", std::nullopt},
      {"vorn/kitchen/print", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(topics.KindOf(c.topic), c.kind) << c.topic;
  // One topic for each of the six kinds matched above.
  EXPECT_EQ(topics.Requests().size(), 6u);
  // A configured name is used as it is. Without one the id is the address in lower case with its
  // colons removed.
  EXPECT_EQ(PrinterId("", "C0:12:34:AB:CD:EF"), "c01234abcdef");
  EXPECT_EQ(PrinterId("kitchen", "C0:12:34:AB:CD:EF"), "kitchen");
}

TEST(PrinterViews, WordTheStateRefuseWhatCannotPrintAndWarnOfALowBattery) {
  struct Case {
    const char* status;
    const char* state;
    std::optional<std::string> refusal;
    std::optional<std::string> warning;
  };
  // Paper is reported as false only for "No paper"; other errors leave it true. The refusal
  // repeats the problem's text, and a state without its own wording, such as Jammed, is passed on
  // in brackets. A low battery warns but does not refuse: 15 draws the warning, 60 does not.
  const Case cases[] = {
      {R"j({"ok":true,"state":"Standby","battery":77,"temp":30})j",
       R"j({"battery":77,"ok":true,"paper":true,"problem":null,"reachable":true,"state":"ready","temperature":30})j",
       std::nullopt, std::nullopt},
      {R"j({"ok":true,"state":"Printing","battery":15,"temp":41})j",
       R"j({"battery":15,"ok":true,"paper":true,"problem":null,"reachable":true,"state":"busy printing","temperature":41})j",
       std::nullopt, "the printer's battery is low (15%)"},
      {R"j({"ok":false,"state":"No paper","battery":60,"temp":30})j",
       R"j({"battery":60,"ok":false,"paper":false,"problem":"the printer is out of paper","reachable":true,)j"
       R"j("state":"out of paper","temperature":30})j",
       "the printer is out of paper", std::nullopt},
      {R"j({"ok":false,"state":"Overheated","battery":60,"temp":75})j",
       R"j({"battery":60,"ok":false,"paper":true,"problem":"the printer is overheated; let it cool down",)j"
       R"j("reachable":true,"state":"overheated","temperature":75})j",
       "the printer is overheated; let it cool down", std::nullopt},
      {R"j({"ok":false,"state":"Jammed","battery":60,"temp":30})j",
       R"j({"battery":60,"ok":false,"paper":true,"problem":"the printer reports an error it does not name (Jammed)",)j"
       R"j("reachable":true,"state":"in an error it does not name (Jammed)","temperature":30})j",
       "the printer reports an error it does not name (Jammed)", std::nullopt},
  };
  for (const Case& c : cases) {
    auto status = ipc::DecodeValue(c.status);
    ASSERT_TRUE(status.has_value());
    const PrinterView view = ViewStatus(*status);
    EXPECT_EQ(StatePayload(view.state), c.state) << c.status;
    EXPECT_EQ(view.refusal, c.refusal) << c.status;
    EXPECT_EQ(view.warning, c.warning) << c.status;
    // The expected flag is read from the case's own status text, which saves a column in the
    // table.
    EXPECT_EQ(view.overheated, std::string_view(c.status).find("Overheated") != std::string_view::npos);
  }
}

TEST(PrinterViews, APrinterThatDidNotAnswerBecomesAQuestionAboutIt) {
  // The scan's technical message is replaced by a question for the user, with the address added
  // when one is given. A lost link, further down, keeps its own message.
  const client::Failure absent{client::FailureKind::kPrinterAbsent, "scan error: context deadline exceeded"};
  EXPECT_EQ(client::ExplainFailure(absent, std::nullopt),
            "no MXW01 printer answered within 10 s \u2014 is it switched on and in range?");
  EXPECT_EQ(client::ExplainFailure(absent, "C0:12:34:AB:CD:EF"),
            "no MXW01 printer at C0:12:34:AB:CD:EF answered within 10 s \u2014 is it switched on and in range?");
  const client::Failure lost{client::FailureKind::kLinkLost, "link lost: the printer went away"};
  EXPECT_EQ(client::ExplainFailure(lost, std::nullopt), "link lost: the printer went away");
  // The answer carries only a general code and the scan's message, yet must be sorted as an absent
  // printer, or the question above would never be asked.
  auto failed = ReadAnswer(R"({"id":"1","ok":false,"error":{"code":"EFAIL","message":"scan error: context deadline exceeded"}})");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, client::FailureKind::kPrinterAbsent);
  // On success the caller gets the inner result alone, without the id and ok around it.
  auto result = ReadAnswer(R"({"id":"1","ok":true,"result":{"battery":80}})");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(ipc::EncodeValue(*result), R"({"battery":80})");
}

}  // namespace
}  // namespace vorn::mqtt
