// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/job_link.h"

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
    if (condition.ready) return true;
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
  for (const std::string& line : PrintRequests(raster, settings.intensity, address, id)) {
    for (int attempt = 1;; ++attempt) {
      if (papplJobIsCanceled(job)) return false;
      CallOutcome outcome =
          CallVornd(device.socket_path, line, client::PrintAnswerLimit(raster.height));
      if (outcome.result) break;
      if (outcome.failure.retryable) ShowUnreachable(papplJobGetPrinter(job));
      if (!outcome.failure.retryable || attempt >= kLinkAttempts) {
        papplJobSetMessage(job, "Printing failed: %s.", outcome.failure.message.c_str());
        return false;
      }
      papplJobSetMessage(job, "Printing failed (%s); trying again.",
                         outcome.failure.message.c_str());
      // The part may have been cut short by the paper running out or the link going:
      // it is sent again whole once the printer can print.
      if (!PauseUnlessCanceled(job, kLinkRetryPause)) return false;
      if (!WaitUntilReady(job, device)) return false;
    }
  }
  papplPrinterSetReasons(papplJobGetPrinter(job), PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
  return true;
}

}  // namespace vorn::printer_app
