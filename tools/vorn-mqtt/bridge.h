// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bridge: requests from the broker to vornd, and results and state back.
//
// A message on a request topic is read at once (request.h); a refusal goes straight to
// …/job, anything else joins the queue, which holds at most `queue_limit` requests
// behind the one at the printer (one over it is refused on …/job). One worker takes
// them in order: a print is converted whole, the printer's state is asked (paper, heat:
// a printer that cannot print is refused, as vornctl refuses it), and its jobs are sent
// with "wait", each answered once the printer reports it printed; a motion is sent as
// it is. Each request gets one result on …/job, with its id; results made while the
// broker is away wait (at most kMaxWaitingResults) and go out when it is back.
//
// The state is read after every request and every `state_minutes`, and published
// retained. Availability is "online" while the broker link and vornd's socket are both
// up, else "offline" (the broker publishes the will when the bridge goes silently).
// Every time the broker accepts the link, and whenever Home Assistant's status topic
// says "online", the discovery configs go out again, with the availability and the last
// state.
//
// Threading: the event loop's thread.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "client/failure.h"
#include "common/wakeup.h"
#include "tools/vorn-mqtt/config.h"
#include "tools/vorn-mqtt/discovery.h"
#include "tools/vorn-mqtt/mqtt_link.h"
#include "tools/vorn-mqtt/print_plan.h"
#include "tools/vorn-mqtt/printer_talk.h"
#include "tools/vorn-mqtt/reports.h"
#include "tools/vorn-mqtt/request.h"
#include "tools/vorn-mqtt/topics.h"
#include "tools/vorn-mqtt/vornd_link.h"

namespace vorn::mqtt {

inline constexpr std::size_t kMaxWaitingResults = 100;
// How often an overheated printer's state is asked while it cools, as vornctl asks.
inline constexpr std::chrono::seconds kCoolingAskEvery{5};

// How the bridge reaches the broker, with its will on the availability topic.
LinkSettings BrokerSettings(const Config& config, const std::string& printer_id);

class Bridge {
 public:
  Bridge(asio::any_io_executor executor, Config config, std::string printer_id,
         std::string socket_path, std::string version);

  Result<void> Start();
  // Serves until Stop.
  asio::awaitable<void> Run();
  // Says "offline", leaves the broker and ends Run.
  void Stop();

 private:
  void OnConnected();
  void OnMessage(const std::string& topic, std::string payload);
  void OnVornd(bool up);

  void Publish(const std::string& topic, const std::string& payload, bool retain);
  void PublishAvailability();
  void PublishDiscovery();
  void PublishResult(const JobOutcome& outcome);

  asio::awaitable<void> Work();
  asio::awaitable<void> ReadStateNow();
  asio::awaitable<void> ReadStateEvery();
  asio::awaitable<JobOutcome> Execute(const Request& request);
  asio::awaitable<JobOutcome> Print(const Request& request, const PrintRequest& print);
  // The printer's state, published; a printer that cannot print is not a failure here.
  asio::awaitable<Result<PrinterView>> AskPrinter();
  // Before each job: an overheated printer is waited for, asked every
  // kCoolingAskEvery, for at most `cool_minutes`; any other state that cannot print
  // fails the print, as vornctl stops it.
  asio::awaitable<Result<void>> ReadyForJob(JobOutcome& outcome);
  // Checks the printer before each job, sends the jobs and the feed; counts what printed.
  asio::awaitable<Result<void>> SendPrint(const PlannedPrint& plan, JobOutcome& outcome);
  // A job's failure in words; one sent but not confirmed asks the printer why.
  asio::awaitable<std::string> ExplainPrintFailure(client::Failure failure);
  asio::awaitable<JobOutcome> Move(const Request& request, const MotionRequest& motion);

  // One request to vornd: its result, or its failure.
  asio::awaitable<client::Outcome<ipc::Value>> Call(const std::string& method, ipc::Object params);
  std::string Explain(const client::Failure& failure) const;
  ipc::Object AddressParams() const;

  asio::any_io_executor executor_;
  Config config_;
  Topics topics_;
  DeviceInfo device_;
  std::unique_ptr<MqttLink> broker_;
  VorndLink vornd_;
  std::deque<Request> queue_;
  bool working_ = false;
  Wakeup work_;
  Wakeup state_due_;
  std::deque<std::string> waiting_results_;
  std::optional<std::string> state_;  // the last state published
  unsigned next_id_ = 1;
  bool stopping_ = false;
};

}  // namespace vorn::mqtt
