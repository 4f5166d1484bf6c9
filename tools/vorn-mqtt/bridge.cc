// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-mqtt/bridge.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <cstdio>

#include "common/clock.h"
#include "ipc/protocol.h"
#include "raster/print_jobs.h"
#include "tools/vorn-mqtt/print_plan.h"
#include "tools/vorn-mqtt/printer_talk.h"

namespace vorn::mqtt {
namespace {

// Runs as four coroutines on one thread: the broker link, the vornd link, the request worker and
// the periodic state reader. Broker messages arrive by callback, are parsed in OnMessage and put
// in queue_; Work takes them out and carries them through Execute to Print or Move, which reach
// the printer through Call. working_, queue_ and stopping_ are shared between callbacks and
// coroutines without locks, so their order around a co_await matters. Start has to succeed before
// Run or Stop, because broker_ is null until then.
constexpr int kQos = 1;

double SecondsSince(const asio::any_io_executor& executor, ClockTime start) {
  return std::chrono::duration<double>(Now(executor) - start).count();
}

}  // namespace

// config_ must stay declared before topics_ and device_: both read the member, as the parameter
// has been moved from by then. The callback given to vornd_ reaches broker_ through OnVornd, so it
// must not fire before Start.
Bridge::Bridge(asio::any_io_executor executor, Config config, std::string printer_id,
               std::string socket_path, std::string version)
    : executor_(executor),
      config_(std::move(config)),
      topics_(config_.base_topic, printer_id),
      device_{printer_id, config_.address, std::move(version)},
      vornd_(executor, std::move(socket_path), [this](bool up) { OnVornd(up); }),
      work_(executor),
      state_due_(executor) {}

LinkSettings BrokerSettings(const Config& config, const std::string& printer_id) {
  LinkSettings link;
  link.host = config.host;
  link.port = EffectivePort(config);
  link.tls = config.tls;
  link.ca_file = config.ca_file;
  link.username = config.username;
  link.password = config.password;
  // MQTT brokers drop an existing session when a second client connects with the same id, so the
  // default carries the printer id to keep bridges for different printers apart.
  link.client_id = config.client_id.empty() ? "vorn-mqtt-" + printer_id : config.client_id;
  link.keepalive_seconds = config.keepalive_seconds;
  // Built from the same base topic and printer id as topics_, so the will lands on the very topic
  // PublishAvailability writes.
  link.will_topic = Topics(config.base_topic, printer_id).Availability();
  link.will_payload = "offline";
  return link;
}

Result<void> Bridge::Start() {
  const LinkSettings link = BrokerSettings(config_, device_.printer_id);
  LinkHandlers handlers;
  // The handlers hold a bare this: the bridge has to stay at one address for as long as the link
  // may call them.
  handlers.connected = [this] { OnConnected(); };
  handlers.message = [this](const std::string& topic, std::string payload) {
    OnMessage(topic, std::move(payload));
  };
  auto broker = MqttLink::Create(executor_, link, std::move(handlers));
  if (!broker) return std::unexpected(broker.error());
  broker_ = std::move(*broker);
  return {};
}

asio::awaitable<void> Bridge::Run() {
  using namespace asio::experimental::awaitable_operators;
  // && completes when all four have returned, so each loop needs its own way to notice Stop.
  co_await (broker_->Run() && vornd_.Run() && Work() && ReadStateEvery());
}

void Bridge::Stop() {
  if (stopping_) return;
  // Set before the wakeups below, so that a loop they wake finds the flag and leaves instead of
  // waiting again.
  stopping_ = true;
  // A broker discards the will after an orderly MQTT disconnect, so "offline" is published by hand
  // while the link is still up.
  if (broker_->connected()) {
    (void)broker_->Publish(topics_.Availability(), "offline", kQos, true);
  }
  broker_->Stop();
  vornd_.Stop();
  // Without these two, Work would sleep on an empty queue and ReadStateEvery for up to
  // state_minutes, and Run would not end.
  work_.Notify();
  state_due_.Notify();
}

void Bridge::Publish(const std::string& topic, const std::string& payload, bool retain) {
  if (auto published = broker_->Publish(topic, payload, kQos, retain); !published) {
    std::fprintf(stderr, "vorn-mqtt: %s\n", published.error().text().c_str());
  }
}

void Bridge::PublishAvailability() {
  // Nothing is queued here: OnConnected publishes the availability afresh when the link is back.
  if (!broker_->connected()) return;
  Publish(topics_.Availability(), vornd_.up() ? "online" : "offline", true);
}

void Bridge::PublishDiscovery() {
  if (!config_.discovery || !broker_->connected()) return;
  for (const DiscoveryMessage& message :
       DiscoveryMessages(config_.discovery_prefix, topics_, device_, config_.button_lines)) {
    Publish(message.topic, message.payload, true);
  }
}

void Bridge::PublishResult(const JobOutcome& outcome) {
  std::string payload = JobPayload(outcome);
  if (broker_->connected()) {
    // Not retained: a result is an event, and a retained one would be handed again to every later
    // subscriber.
    Publish(topics_.Job(), payload, false);
    return;
  }
  // Bounds memory during a long outage. With 100 results waiting, the next one pushes out the
  // oldest, and the rest keep their order.
  if (waiting_results_.size() >= kMaxWaitingResults) {
    std::fprintf(stderr, "vorn-mqtt: the broker is away; the oldest waiting result is dropped\n");
    waiting_results_.pop_front();
  }
  waiting_results_.push_back(std::move(payload));
}

void Bridge::OnConnected() {
  // Subscriptions come before the availability, so a client that reacts to "online" finds the
  // request topics already asked for.
  for (const std::string& topic : topics_.Requests()) {
    if (auto subscribed = broker_->Subscribe(topic, kQos); !subscribed) {
      std::fprintf(stderr, "vorn-mqtt: %s\n", subscribed.error().text().c_str());
    }
  }
  if (config_.discovery) (void)broker_->Subscribe(StatusTopic(config_.discovery_prefix), kQos);
  PublishDiscovery();
  PublishAvailability();
  // Empty until the first state has been read, so a first connection may have nothing to send
  // here.
  if (state_) Publish(topics_.State(), *state_, true);
  while (!waiting_results_.empty()) {
    Publish(topics_.Job(), waiting_results_.front(), false);
    waiting_results_.pop_front();
  }
}

void Bridge::OnVornd(bool up) {
  PublishAvailability();
  // A daemon that is back is asked for the printer's state at once.
  if (up) state_due_.Notify();
}

void Bridge::OnMessage(const std::string& topic, std::string payload) {
  if (config_.discovery && topic == StatusTopic(config_.discovery_prefix)) {
    if (payload == "online") {
      PublishDiscovery();
      PublishAvailability();
      if (state_) Publish(topics_.State(), *state_, true);
    }
    return;
  }
  const std::optional<RequestKind> kind = topics_.KindOf(topic);
  // A topic that is no request topic is dropped without a result, as there is no request to
  // answer.
  if (!kind) return;
  RequestLimits limits;
  limits.max_payload_bytes = config_.max_payload_bytes;
  limits.default_lines = config_.button_lines;
  auto request = ParseRequest(*kind, payload, limits);
  if (!request) {
    JobOutcome refused{.kind = *kind, .id = request.error().id, .reason = request.error().reason};
    PublishResult(refused);
    return;
  }
  // While the worker is idle, the request it is about to take still sits in the queue, hence the
  // extra place. With queue_limit 2, an idle bridge accepts up to 3 queued requests and a working
  // one 2; with queue_limit 0, one request is accepted when idle and none while another is at
  // work.
  if (queue_.size() >= static_cast<std::size_t>(config_.queue_limit) + (working_ ? 0 : 1)) {
    JobOutcome busy{.kind = *kind,
                    .id = request->id,
                    .reason = "the bridge is busy: " + std::to_string(queue_.size()) +
                              " requests are waiting for the printer; try again later"};
    PublishResult(busy);
    return;
  }
  queue_.push_back(std::move(*request));
  work_.Notify();
}

asio::awaitable<void> Bridge::Work() {
  while (!stopping_) {
    // The queue is looked at again after each wake, so a notification for a request already taken,
    // or one from Stop, does no harm.
    if (queue_.empty()) {
      co_await work_.Wait();
      continue;
    }
    Request request = std::move(queue_.front());
    queue_.pop_front();
    // There is no co_await between the pop and this line, so OnMessage cannot see the request
    // missing from both queue_ and working_.
    working_ = true;
    JobOutcome outcome = co_await Execute(request);
    working_ = false;
    // Once stopping, the result is not published and the printer is not asked again.
    if (stopping_) break;
    PublishResult(outcome);
    co_await ReadStateNow();
  }
}

asio::awaitable<JobOutcome> Bridge::Execute(const Request& request) {
  if (const auto* print = std::get_if<PrintRequest>(&request.what)) {
    co_return co_await Print(request, *print);
  }
  // std::get throws if the request holds neither kind, so a new kind of request needs its own
  // branch here.
  co_return co_await Move(request, std::get<MotionRequest>(request.what));
}

ipc::Object Bridge::AddressParams() const {
  ipc::Object params;
  // With no address configured the key is left out altogether, not sent empty.
  if (config_.address) params["address"] = *config_.address;
  return params;
}

asio::awaitable<JobOutcome> Bridge::Print(const Request& request, const PrintRequest& print) {
  JobOutcome outcome{.kind = request.kind, .id = request.id};
  // Taken before planning, so the reported seconds include conversion, waits for cooling and the
  // final feed.
  const ClockTime start = Now(executor_);
  // Everything is converted before anything is sent.
  auto plan = PlanPrint(print, config_.address);
  if (!plan) {
    outcome.reason = plan.error().text();
    co_return outcome;
  }
  // outcome is filled in as jobs finish, so a print that fails midway still reports the lines and
  // jobs done.
  auto sent = co_await SendPrint(*plan, outcome);
  if (!sent) {
    outcome.reason = sent.error().text();
    co_return outcome;
  }
  // A warning from the printer takes precedence; of the plan's own warnings, the first is
  // reported.
  if (!plan->warnings.empty() && !outcome.warning) outcome.warning = plan->warnings.front();
  outcome.ok = true;
  outcome.seconds = SecondsSince(executor_, start);
  co_return outcome;
}

// GCC 12 inlines Asio's recycling allocator into this coroutine's frame allocation and
// then takes the frame's own operator delete for a mismatch; the pair is Asio's and
// matches (as in the daemon's connection).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Result<void>> Bridge::SendPrint(const PlannedPrint& plan, JobOutcome& outcome) {
  for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
    const raster::Raster& job = plan.jobs[i];
    // Asked anew for each job, because paper and heat can change while the earlier ones print.
    if (auto ready = co_await ReadyForJob(outcome); !ready) {
      std::string reason = ready.error().text();
      // i is also the number of jobs already done: failing at i = 2 of 5 adds "(after 2 of 5 jobs
      // printed)", and a failure on the first adds nothing.
      if (i > 0) {
        reason += " (after " + std::to_string(i) + " of " + std::to_string(plan.jobs.size()) +
                  " jobs printed)";
      }
      co_return Fail(reason);
    }
    ipc::Object params = raster::PrintParams(job, plan.intensity, config_.address, true);
    auto printed = co_await Call("print.start", std::move(params));
    if (!printed) {
      std::string reason = co_await ExplainPrintFailure(printed.error());
      if (i > 0) {
        reason += " (after " + std::to_string(i) + " of " + std::to_string(plan.jobs.size()) +
                  " jobs printed)";
      }
      co_return Fail(reason);
    }
    // Counted after a successful answer, so a failed or unconfirmed job adds neither lines nor a
    // job.
    outcome.lines += job.height;
    outcome.jobs += 1;
  }
  if (plan.feed > 0) {
    ipc::Object params = AddressParams();
    params["lines"] = plan.feed;
    auto fed = co_await Call("paper.eject", std::move(params));
    // The outcome is a failure although its counts show every job printed; the text tells the two
    // apart.
    if (!fed) co_return Fail("printed, but the paper did not feed: " + Explain(fed.error()));
  }
  co_return Result<void>{};
}
#pragma GCC diagnostic pop

asio::awaitable<Result<PrinterView>> Bridge::AskPrinter() {
  auto status = co_await Call("printer.status.get", AddressParams());
  if (!status) co_return Fail(Explain(status.error()));
  PrinterView view = ViewStatus(*status);
  // Kept even while the broker is away, for OnConnected to send. A failed query leaves the old
  // state in place, unlike ReadStateNow.
  state_ = StatePayload(view.state);
  if (broker_->connected()) Publish(topics_.State(), *state_, true);
  co_return view;
}

asio::awaitable<Result<void>> Bridge::ReadyForJob(JobOutcome& outcome) {
  auto view = co_await AskPrinter();
  if (!view) co_return Fail(view.error());
  // With cool_minutes 0 there is no waiting, and the view goes straight to the refusal check
  // below.
  if (view->overheated && config_.cool_minutes > 0) {
    const ClockTime give_up = Now(executor_) + std::chrono::minutes(config_.cool_minutes);
    std::fprintf(stderr, "vorn-mqtt: the printer is overheated; waiting for it to cool down (at most %d min)\n",
                 config_.cool_minutes);
    while (view->overheated) {
      // Checked before each sleep, so the wait can overrun the deadline by about one
      // kCoolingAskEvery plus the query. Stop leaves the same way; Work then publishes no result,
      // so the wording does not matter.
      if (Now(executor_) >= give_up || stopping_) {
        co_return Fail("the printer is still overheated after " + std::to_string(config_.cool_minutes) +
                       " min");
      }
      co_await Sleep(kCoolingAskEvery);
      view = co_await AskPrinter();
      if (!view) co_return Fail(view.error());
    }
  }
  // Looks at the newest view, so paper that ran out during the cooling wait is caught too.
  if (view->refusal) co_return Fail(*view->refusal);
  if (view->warning) outcome.warning = *view->warning;
  co_return Result<void>{};
}

asio::awaitable<std::string> Bridge::ExplainPrintFailure(client::Failure failure) {
  std::string reason = Explain(failure);
  // Sent but not confirmed: the printer's state may say why (the paper ran out).
  if (failure.kind == client::FailureKind::kNotConfirmed) {
    // Calls directly instead of through AskPrinter: nothing is published here, as Work reads and
    // publishes the state after the request.
    auto after = co_await Call("printer.status.get", AddressParams());
    if (after) {
      if (auto refusal = ViewStatus(*after).refusal) reason += "; " + *refusal;
    }
  }
  co_return reason;
}

asio::awaitable<JobOutcome> Bridge::Move(const Request& request, const MotionRequest& motion) {
  JobOutcome outcome{.kind = request.kind, .id = request.id};
  ipc::Object params = AddressParams();
  params["lines"] = motion.lines;
  // No state check comes first, unlike a print; a refusal shows up as the failure of this call.
  auto moved = co_await Call(motion.eject ? "paper.eject" : "paper.retract", std::move(params));
  if (!moved) {
    outcome.reason = Explain(moved.error());
    co_return outcome;
  }
  outcome.ok = true;
  outcome.lines = motion.lines;
  co_return outcome;
}

asio::awaitable<void> Bridge::ReadStateNow() {
  auto status = co_await Call("printer.status.get", AddressParams());
  StateReport state;
  if (status) {
    state = ViewStatus(*status).state;
  } else {
    // Replaces the last good reading, so the retained state does not go on showing a printer that
    // no longer answers.
    state.words = "unreachable";
    state.problem = Explain(status.error());
  }
  state_ = StatePayload(state);
  if (broker_->connected()) Publish(topics_.State(), *state_, true);
}

asio::awaitable<void> Bridge::ReadStateEvery() {
  const auto period = std::chrono::minutes(config_.state_minutes);
  while (!stopping_) {
    (void)co_await state_due_.WaitFor(period);
    // Tested right after the wait, since Stop wakes it as well and must not set off another query.
    if (stopping_) break;
    // A request at work reads the state when it ends.
    if (working_ || !queue_.empty() || !vornd_.up()) continue;
    co_await ReadStateNow();
  }
}

}  // namespace vorn::mqtt

namespace vorn::mqtt {

// An Asio coroutine starts when awaited, and method is a reference, often to a temporary: await
// the call in the expression that makes it.
asio::awaitable<client::Outcome<ipc::Value>> Bridge::Call(const std::string& method,
                                                          ipc::Object params) {
  const std::string line = raster::RequestLine(std::to_string(next_id_++), method, params);
  auto reply = co_await vornd_.Exchange(line);
  // A failed exchange becomes kUnreachable; what vornd itself answered, errors included, is left
  // to ReadAnswer.
  if (!reply) co_return client::Fails(client::FailureKind::kUnreachable, reply.error().text());
  co_return ReadAnswer(*reply);
}

std::string Bridge::Explain(const client::Failure& failure) const {
  return client::ExplainFailure(failure, config_.address);
}

}  // namespace vorn::mqtt
