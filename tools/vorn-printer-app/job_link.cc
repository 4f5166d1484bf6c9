// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/job_link.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "client/connection.h"
#include "tools/vorn-printer-app/page_jobs.h"
#include "tools/vorn-printer-app/printer_condition.h"
#include "tools/vorn-printer-app/printer_status.h"

namespace vorn::printer_app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How a job meets a printer that is out of reach: a few tries, a few seconds apart.
constexpr int kLinkAttempts = 3;
constexpr auto kLinkRetryPause = 3s;
// How a job waits for paper, cooling or a charge: a reading every few seconds, for at
// most half an hour.
constexpr auto kConditionPoll = 2s;
constexpr auto kConditionLimit = 30min;

// Waits `pause` in short steps; false when the job was cancelled meanwhile.
bool PauseUnlessCanceled(pappl_job_t* job, Clock::duration pause) {
  const Clock::time_point until = Clock::now() + pause;
  while (Clock::now() < until) {
    if (papplJobIsCanceled(job)) return false;
    std::this_thread::sleep_for(100ms);
  }
  return !papplJobIsCanceled(job);
}

// The printer's condition now; empty when it cannot be read.
std::optional<IppCondition> ConditionNow(const VornDevice& device) {
  CallOutcome outcome = QueryStatus(device);
  if (!outcome.result) return std::nullopt;
  return ReadStatus(*outcome.result);
}

bool Overheated(const IppCondition& condition) {
  return std::find(condition.reasons.begin(), condition.reasons.end(), Reason::kOverheated) !=
         condition.reasons.end();
}

}  // namespace

// Reads the printer's state until it may print: waits while it lacks paper, is too hot
// or too weak, and retries while it is out of reach. False when the job is to end.
bool WaitUntilReady(pappl_job_t* job, const VornDevice& device) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  const Clock::time_point started = Clock::now();
  int failures = 0;
  while (!papplJobIsCanceled(job)) {
    CallOutcome outcome = QueryStatus(device);
    if (!outcome.result) {
      ShowUnreachable(printer);
      if (!outcome.failure.retryable || ++failures >= kLinkAttempts) {
        papplJobSetMessage(job, "The printer could not be reached: %s.",
                           outcome.failure.message.c_str());
        return false;
      }
      papplJobSetMessage(job, "The printer is not reachable (%s); trying again.",
                         outcome.failure.message.c_str());
      if (!PauseUnlessCanceled(job, kLinkRetryPause)) return false;
      continue;
    }
    failures = 0;
    const IppCondition condition = ReadStatus(*outcome.result);
    ShowCondition(printer, condition);
    if (condition.ready) {
      papplJobSetReasons(job, PAPPL_JREASON_NONE, PAPPL_JREASON_PRINTER_STOPPED);
      return true;
    }
    // The job stays processing, the printer stopped under it, until it can go on.
    papplJobSetReasons(job, PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
    if (Clock::now() - started > kConditionLimit) {
      papplJobSetMessage(job, "%s The job waited 30 minutes and stopped.",
                         condition.message.c_str());
      return false;
    }
    papplJobSetMessage(job, "%s", condition.message.c_str());
    if (!PauseUnlessCanceled(job, kConditionPoll)) return false;
  }
  return false;
}

bool SendPage(pappl_job_t* job, const VornDevice& device, const PrintSettings& settings,
              unsigned page, const raster::Raster& raster) {
  std::optional<std::string> address;
  if (!device.uri.address.empty()) address = device.uri.address;
  const std::string id =
      "job" + std::to_string(papplJobGetID(job)) + "-page" + std::to_string(page);
  int first_line = 0;
  for (const PrintRequest& part : PrintRequests(raster, settings.intensity, address, id)) {
    // Between pages and between the parts of one, a printer that the last part made too
    // hot is waited for here rather than sent a part it would not print. The job's first
    // part was waited for at its start.
    if (page > 1 || first_line > 0) {
      if (auto condition = ConditionNow(device); condition && !condition->ready) {
        if (!WaitUntilReady(job, device)) return false;
        papplJobSetMessage(job, "Printing.");
      }
    }
    for (int attempt = 1;; ++attempt) {
      if (papplJobIsCanceled(job)) return false;
      // A cancelled job stops waiting for the part on its way: what went out may still
      // print, nothing more is sent.
      CallOutcome outcome =
          CallVornd(device.socket_path, part.line, client::PrintAnswerLimit(part.lines),
                    [job] { return !papplJobIsCanceled(job); });
      if (outcome.result) break;
      if (papplJobIsCanceled(job)) return false;
      if (outcome.failure.kind == client::FailureKind::kNotConfirmed) {
        // The part went out, but the printer did not say it printed it: it may have
        // printed all of it (the link went after), part (the head overheated and
        // stopped) or none. Sent again, its first lines could print twice; only a
        // printer that ran out of paper, whose page visibly ends there, has the page
        // sent again whole once paper is back.
        const std::optional<IppCondition> condition = ConditionNow(device);
        const bool no_paper =
            condition && std::find(condition->reasons.begin(), condition->reasons.end(),
                                   Reason::kMediaEmpty) != condition->reasons.end();
        if (!no_paper) {
          if (condition) ShowCondition(papplJobGetPrinter(job), *condition);
          const std::string what =
              condition && Overheated(*condition)
                  ? "The printer overheated during page " + std::to_string(page)
                  : "The printer did not confirm page " + std::to_string(page) + " (" +
                        outcome.failure.message + ")";
          const std::string message =
              what + ": lines " + std::to_string(first_line + 1) + " to " +
              std::to_string(first_line + part.lines) +
              " of it were sent and may have printed only in part; the rest of the job was "
              "not sent.";
          papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
          papplJobSetMessage(job, "%s", message.c_str());
          return false;
        }
      }
      if (outcome.failure.retryable) ShowUnreachable(papplJobGetPrinter(job));
      if (!outcome.failure.retryable || attempt >= kLinkAttempts) {
        papplJobSetMessage(job, "Printing failed: %s.", outcome.failure.message.c_str());
        return false;
      }
      papplJobSetMessage(job, "Printing failed (%s); trying again.",
                         outcome.failure.message.c_str());
      // Nothing of the part printed (the printer or vornd out of reach), or the paper ran
      // out in it: it is sent again whole once the printer can print.
      if (!PauseUnlessCanceled(job, kLinkRetryPause)) return false;
      if (!WaitUntilReady(job, device)) return false;
    }
    first_line += part.lines;
  }
  papplPrinterSetReasons(papplJobGetPrinter(job), PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
  return true;
}

}  // namespace vorn::printer_app
