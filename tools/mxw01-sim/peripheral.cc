// SPDX-License-Identifier: Apache-2.0
#include "tools/mxw01-sim/peripheral.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <algorithm>
#include <cmath>
#include <deque>

#include "ble/advertisement.h"
#include "common/clock.h"
#include "common/wakeup.h"
#include "hci/bring_up.h"
#include "hci/packets.h"
#include "l2cap/frame.h"
#include "l2cap/signaling.h"
#include "l2cap/smp.h"
#include "tools/mxw01-sim/advertising.h"
#include "tools/mxw01-sim/att_server.h"
#include "tools/mxw01-sim/command_frames.h"
#include "tools/mxw01-sim/job_output.h"

namespace vorn::sim {
namespace {

// Event masks (Core Vol 4, Part E, 7.3.1 and 7.8.1).
constexpr std::uint64_t kEventMask = (1ULL << 4)     // Disconnection Complete
                                     | (1ULL << 15)  // Hardware Error
                                     | (1ULL << 25)  // Data Buffer Overflow
                                     | (1ULL << 61);  // LE Meta
// The update event is asked for only so that it can be logged; OnLeMeta changes nothing on the
// link when it arrives.
constexpr std::uint64_t kLeEventMask = (1ULL << 0)    // LE Connection Complete
                                       | (1ULL << 2);  // LE Connection Update Complete

// What the parameter-update fault asks for: 30 ms to 50 ms, no latency, 5 s timeout.
constexpr l2cap::ConnectionParameterUpdateRequest kRequestedParameters{0x0018, 0x0028, 0x0000, 0x01F4};
// What the pairing fault sends: no input, no output, bonding, no keys distributed.
constexpr l2cap::PairingRequest kPairingRequest{0x03, 0x00, 0x01, 16, 0x00, 0x00};
// The link faults go out once the central has sent its first ATT PDU (so its stack is
// listening on the link), or this long after connecting if it sends none.
constexpr auto kLinkFaultFallback = std::chrono::milliseconds(500);

// Caps the hex text of a PDU in the log: 32 bytes give 64 digits, then "...". Raster writes would
// otherwise fill it.
constexpr std::size_t kLoggedPduBytes = 32;

// The status answer's error flag, and its error codes for no paper (1 is what an empty
// roll reports; 9 means the same).
constexpr std::uint8_t kErrorFlagSet = 0x01;
constexpr std::uint8_t kErrorNoPaper = 0x01;
constexpr std::uint8_t kErrorNoPaperAlso = 0x09;
constexpr std::uint8_t kErrorOverheated = 0x04;

// Wall-clock time, the same clock as the log's stamps, so that write arrivals can be matched with
// log lines.
std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string AddressText(const std::array<std::uint8_t, 6>& over_the_air) {
  ble::Address address;
  address.bytes = over_the_air;
  return address.Text();
}

}  // namespace

// State of one connection, made in OnLeMeta and taken out of the map in OnDisconnect. Coroutines
// share ownership, so a link can outlive its map entry, and `up` tells them that it is gone. The
// attribute table is shared between links, while the MTU, the subscription and the printer model
// start afresh with each.
struct Peripheral::Link {
  Link(asio::any_io_executor executor, std::uint16_t handle, const GattDatabase& database,
       const SimOptions& options)
      : handle(handle),
        att(database, AttServer::Options{options.rx_mtu, options.faults.refuse_mtu,
                                         options.att_faults.reported_mtu}),
        printer(options.state, options.faults),
        wakeup(executor) {}

  std::uint16_t handle;
  l2cap::Reassembler reassembler;
  AttServer att;
  PrinterModel printer;
  std::deque<Bytes> outbox;  // whole L2CAP frames
  // Wakes WriteLoop, either for a new frame in the outbox or because the link went down.
  Wakeup wakeup;
  bool up = true;
  // Set from the moment the simulator asks for the disconnect, while `up` stays true until the
  // controller reports it. In between, incoming data is thrown away and notifications are skipped.
  bool dropping = false;
  bool link_faults_sent = false;
  bool oversize_noted = false;
  // Counts every write the ATT server reports, CCCD and decoy writes included; the next counter
  // takes AE03 writes alone.
  std::uint32_t writes = 0;
  std::uint32_t raster_writes = 0;
  // Starts at 1 because 0 is not a valid signalling identifier.
  std::uint8_t next_identifier = 1;
  // Jobs a dropped link cuts (with --cut-on-disconnect), while they print.
  std::vector<std::shared_ptr<Printing>> printing;
};

// One job on its way through the print head. OnDisconnect sets the flag and wakes Print, which
// would otherwise sleep until the job's end.
struct Peripheral::Printing {
  explicit Printing(const asio::any_io_executor& executor) : wakeup(executor) {}
  Wakeup wakeup;
  bool link_dropped = false;
};

Peripheral::Peripheral(asio::any_io_executor executor, std::shared_ptr<hci::ControllerCore> core,
                       SimOptions options, EventLog& log)
    : executor_(std::move(executor)),
      core_(std::move(core)),
      options_(std::move(options)),
      log_(log),
      database_(GattDatabase::Build(options_)),
      head_(options_.lines_per_second, options_.run_out_after),
      heat_(options_.heat, Now(executor_)) {
  if (head_.empty()) {
    options_.state.error_flag = kErrorFlagSet;
    options_.state.error_code = kErrorNoPaper;
  }
}

Peripheral::~Peripheral() {
  for (std::uint64_t registration : registrations_) core_->Remove(registration);
}

// Reset, the event masks for what the printer handles, and the ACL buffer sizes.
asio::awaitable<Result<void>> Peripheral::SetUpController() {
  if (auto r = co_await hci::ResetWithEventMasks(*core_, kEventMask, kLeEventMask); !r) {
    co_return Fail(r.error());
  }
  co_return co_await hci::ReadAclBuffers(*core_);
}

// The address the printer advertises from, as the log shows it.
asio::awaitable<Result<std::string>> Peripheral::SetUpAddress() {
  if (options_.random_address) {
    // The controller needs the random address before it can advertise from it, so this runs ahead
    // of SetUpAdvertising.
    if (auto r = co_await hci::CheckedCommand(*core_, hci::op::kLeSetRandomAddress, *options_.random_address,
                                  "LE set random address failed");
        !r) {
      co_return Fail(r.error());
    }
    co_return AddressText(*options_.random_address) + " kind=random";
  }
  auto address = co_await hci::CheckedCommand(*core_, hci::op::kReadBdAddr, {}, "read BD_ADDR failed");
  if (!address) co_return Fail(address.error());
  std::array<std::uint8_t, 6> bytes{};
  // The reply starts with a status byte and the address follows it, hence 7 bytes and the offset
  // of 1. A shorter reply leaves the logged address at zeros.
  if (address->size() >= 7) std::copy_n(address->begin() + 1, 6, bytes.begin());
  co_return AddressText(bytes) + " kind=public";
}

// Parameters and data are set while advertising is still off, since a controller refuses new
// parameters once it is on. Advertise then does the enabling.
asio::awaitable<Result<void>> Peripheral::SetUpAdvertising(const AdvertisingPayloads& payloads) {
  if (auto r = co_await hci::CheckedCommand(*core_, hci::op::kLeSetAdvertisingParameters,
                                AdvertisingParametersBytes(options_.random_address.has_value()),
                                "LE set advertising parameters failed");
      !r) {
    co_return Fail(r.error());
  }
  if (auto r = co_await hci::CheckedCommand(*core_, hci::op::kLeSetAdvertisingData,
                                AdvertisingDataCommandBytes(payloads.advertising_data),
                                "LE set advertising data failed");
      !r) {
    co_return Fail(r.error());
  }
  if (auto r = co_await hci::CheckedCommand(*core_, hci::op::kLeSetScanResponseData,
                                AdvertisingDataCommandBytes(payloads.scan_response),
                                "LE set scan response data failed");
      !r) {
    co_return Fail(r.error());
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> Peripheral::Start() {
  auto self = shared_from_this();
  if (auto r = co_await SetUpController(); !r) co_return Fail(r.error());
  auto address = co_await SetUpAddress();
  if (!address) co_return Fail(address.error());
  const AdvertisingPayloads payloads = BuildAdvertisingPayloads(options_);
  if (auto r = co_await SetUpAdvertising(payloads); !r) co_return Fail(r.error());

  // The core keeps these callbacks while the peripheral keeps the core. Capturing a shared pointer
  // would close that circle, and neither would be freed.
  std::weak_ptr<Peripheral> weak = self;
  registrations_.push_back(core_->OnLeMeta([weak](std::uint8_t subevent, ByteView parameters) {
    if (auto self = weak.lock()) self->OnLeMeta(subevent, parameters);
  }));
  registrations_.push_back(core_->OnDisconnect([weak](std::uint16_t handle, std::uint8_t reason) {
    if (auto self = weak.lock()) self->OnDisconnect(handle, reason);
  }));
  registrations_.push_back(core_->OnAcl([weak](std::uint16_t handle, std::uint8_t boundary, ByteView data) {
    if (auto self = weak.lock()) self->OnAcl(handle, boundary, data);
  }));

  // Advertising starts after the callbacks are registered; a central that connects at once would
  // otherwise go unnoticed.
  if (auto r = co_await Advertise(); !r) co_return Fail(r.error());
  // Written last, so a test that sees "ready" can connect straight away.
  log_.Write("ready", "address=" + *address + " name=" + options_.name + " adv=" +
                          Hex(payloads.advertising_data) + " scan_rsp=" + Hex(payloads.scan_response) +
                          " mtu=" + std::to_string(options_.rx_mtu));
  co_return Result<void>{};
}

// Used at start and again after each disconnect. The controller keeps the parameters and data, so
// enabling is enough.
asio::awaitable<Result<void>> Peripheral::Advertise() {
  const std::uint8_t enable[] = {0x01};
  auto r = co_await hci::CheckedCommand(*core_, hci::op::kLeSetAdvertisingEnable, enable,
                            "LE set advertising enable failed");
  if (!r) co_return Fail(r.error());
  log_.Write("advertising");
  co_return Result<void>{};
}

asio::awaitable<void> Peripheral::Readvertise(std::shared_ptr<Peripheral> self) {
  if (auto r = co_await self->Advertise(); !r) self->log_.Write("advertising-failed", "reason=" + r.error().text());
}

void Peripheral::OnLeMeta(std::uint8_t subevent, ByteView parameters) {
  if (subevent == hci::ev::kLeConnectionUpdateComplete) {
    ByteReader in(parameters);
    auto status = in.U8();
    auto handle = in.U16();
    auto interval = in.U16();
    auto latency = in.U16();
    auto timeout = in.U16();
    // Only the last field is checked, which relies on a read that ran short making the later reads
    // fail as well.
    if (!timeout) return;
    log_.Write("connection-update", "handle=" + Hex16(*handle) + " status=" + Hex8(*status) +
                                        " interval=" + std::to_string(*interval) + " latency=" +
                                        std::to_string(*latency) + " timeout=" + std::to_string(*timeout));
    return;
  }
  std::optional<hci::LeConnectionComplete> connected;
  if (subevent == hci::ev::kLeConnectionComplete) connected = hci::ReadLeConnectionComplete(parameters);
  if (subevent == hci::ev::kLeEnhancedConnectionComplete) {
    connected = hci::ReadLeEnhancedConnectionComplete(parameters);
  }
  // Other LE events leave this empty and end here.
  if (!connected) return;
  if (connected->status != hci::kSuccess) {
    log_.Write("connect-failed", "status=" + Hex8(connected->status));
    return;
  }
  // Role 0x01: this controller is the peripheral of the new link.
  if (connected->role != 0x01) return;

  auto link = std::make_shared<Link>(executor_, connected->handle, database_, options_);
  // The link enters the map before its coroutines start, so that OnAcl and OnDisconnect can find
  // it by handle.
  links_[link->handle] = link;
  log_.Write("connected", "handle=" + Hex16(link->handle) + " peer=" + AddressText(connected->peer_address) +
                              " interval=" + std::to_string(connected->interval));
  auto self = shared_from_this();
  // One WriteLoop per link does the sending, which keeps frames in order and stops their fragments
  // from mixing.
  asio::co_spawn(executor_, WriteLoop(self, link), asio::detached);
  if (options_.faults.request_connection_update || options_.faults.send_pairing_request) {
    asio::co_spawn(executor_, AfterConnect(self, link), asio::detached);
  }
}

void Peripheral::OnDisconnect(std::uint16_t handle, std::uint8_t reason) {
  auto it = links_.find(handle);
  if (it == links_.end()) return;
  // This copy keeps the link alive after the erase, for the steps below.
  std::shared_ptr<Link> link = it->second;
  links_.erase(it);
  // Cleared before the wakeup, so that WriteLoop sees it on waking and ends instead of waiting
  // again.
  link->up = false;
  link->wakeup.Notify();
  // The list is filled only with cut_on_disconnect; without it a job prints on after the link has
  // gone.
  for (const auto& printing : link->printing) {
    printing->link_dropped = true;
    printing->wakeup.Notify();
  }
  log_.Write("disconnected", "handle=" + Hex16(handle) + " reason=" + Hex8(reason));
  // The printer model may have a half-received job to report. Notifications among its reactions
  // are skipped, since `up` is already false.
  Apply(link, link->printer.OnLinkLost());
  // A controller stops advertising when a central connects, so it has to be enabled again for the
  // next one.
  asio::co_spawn(executor_, Readvertise(shared_from_this()), asio::detached);
}

void Peripheral::OnAcl(std::uint16_t handle, std::uint8_t boundary, ByteView data) {
  auto it = links_.find(handle);
  if (it == links_.end()) return;
  std::shared_ptr<Link> link = it->second;
  // Data that arrives between the drop and the disconnect is ignored, so the number of writes
  // acted on stays the one configured.
  if (link->dropping) return;
  // Gives nothing until the fragments add up to a complete L2CAP frame.
  auto frame = link->reassembler.Feed(boundary, data);
  if (!frame) return;
  switch (frame->cid) {
    case l2cap::kAttCid:
      OnAtt(link, frame->payload);
      break;
    case l2cap::kLeSignalingCid:
      OnSignaling(link, frame->payload);
      break;
    case l2cap::kSmpCid:
      OnSmp(link, frame->payload);
      break;
    default:
      log_.Write("l2cap-ignored", "cid=" + Hex16(frame->cid) + " payload=" + Hex(frame->payload, kLoggedPduBytes));
      break;
  }
}

void Peripheral::OnAtt(const std::shared_ptr<Link>& link, ByteView pdu) {
  const std::int64_t arrival = NowMicros();
  log_.Write("att-rx", "pdu=" + Hex(pdu, kLoggedPduBytes));
  SendLinkFaults(*link);
  // Taken all the same, as the printer takes up to its own receive MTU; said once a link.
  if (pdu.size() > link->att.mtu() && !link->oversize_noted) {
    link->oversize_noted = true;
    log_.Write("note", "ATT PDU of " + std::to_string(pdu.size()) + " bytes is longer than the link's ATT MTU " +
                           std::to_string(link->att.mtu()) + " (said once a link)");
  }
  if (auto answer = att::ExchangeMtuResponse::Read(pdu)) {
    log_.Write("own-mtu-answered", "mtu=" + std::to_string(answer->mtu));
    return;
  }
  AttOutcome outcome = link->att.Handle(pdu);
  if (!outcome.ignored.empty()) log_.Write("att-ignored", "reason=" + outcome.ignored);
  if (outcome.response) {
    if (options_.att_faults.answer_delay_ms != 0) {
      asio::co_spawn(executor_,
                     AnswerLater(shared_from_this(), link,
                                 std::chrono::milliseconds(options_.att_faults.answer_delay_ms),
                                 std::move(*outcome.response)),
                     asio::detached);
    } else {
      log_.Write("att-tx", "pdu=" + Hex(*outcome.response, kLoggedPduBytes));
      Send(*link, l2cap::kAttCid, *outcome.response);
    }
  }
  if (outcome.exchanged_mtu) {
    log_.Write("mtu", "link=" + std::to_string(*outcome.exchanged_mtu) + " server=" +
                          std::to_string(options_.rx_mtu));
  }
  if (!outcome.write) return;

  const AttWrite& write = *outcome.write;
  const std::string where = "handle=" + Hex16(write.handle) + " size=" + std::to_string(write.value.size());
  switch (write.role) {
    case Role::kCommand:
      log_.Write("write", "char=ae01 " + where);
      link->printer.SetState(StateNow());
      Apply(link, link->printer.OnCommand(write.value, {"ae01", write.value.size(), arrival}, link->att.mtu()));
      break;
    case Role::kData:
      log_.Write("write", "char=ae03 " + where);
      Apply(link, link->printer.OnRaster(write.value, {"ae03", write.value.size(), arrival}));
      if (++link->raster_writes == options_.att_faults.mtu_request_after_raster) {
        Bytes request = att::ExchangeMtuRequest{kOwnMtuRequest}.Build();
        log_.Write("own-mtu-request", "mtu=" + std::to_string(kOwnMtuRequest));
        Send(*link, l2cap::kAttCid, request);
      }
      break;
    case Role::kCommandDecoy:
      log_.Write("write-ignored", "char=ae01 " + where + " reason=lower of two AE01");
      break;
    case Role::kNotifyCccd:
      log_.Write("cccd", "value=" + Hex(write.value) + " notifications=" +
                             (link->att.notifications_enabled() ? "on" : "off"));
      break;
    case Role::kNotify:
    case Role::kOther:
      log_.Write("write", where);
      break;
  }

  ++link->writes;
  if (options_.faults.drop_after_writes != 0 && link->writes == options_.faults.drop_after_writes) {
    Drop(link, "after " + std::to_string(link->writes) + " writes");
  }
}

void Peripheral::OnSignaling(const std::shared_ptr<Link>& link, ByteView packet) {
  auto command = l2cap::SignalingCommand::Read(packet);
  if (!command) {
    log_.Write("signaling-bad", "bytes=" + Hex(packet, kLoggedPduBytes));
    return;
  }
  switch (command->code) {
    case l2cap::sig::kConnectionParameterUpdateResponse: {
      auto result = l2cap::ReadConnectionParameterUpdateResponse(command->data);
      log_.Write("conn-param-update-response",
                 "result=" + (result ? std::to_string(*result) : std::string("malformed")));
      return;
    }
    // A reject is logged and not answered; answering it with another reject could go back and
    // forth without end.
    case l2cap::sig::kCommandReject:
      log_.Write("signaling-rejected", "data=" + Hex(command->data));
      return;
    default: {
      // A peripheral takes no signalling requests on an LE link here.
      log_.Write("signaling-refused", "code=" + Hex8(command->code));
      // The reject repeats the request's identifier, by which the central matches it to what it
      // sent.
      l2cap::SignalingCommand reject{l2cap::sig::kCommandReject, command->identifier,
                                     l2cap::CommandRejectData(l2cap::sig::kCommandNotUnderstood)};
      Send(*link, l2cap::kLeSignalingCid, reject.Build());
      return;
    }
  }
}

void Peripheral::OnSmp(const std::shared_ptr<Link>& link, ByteView packet) {
  if (auto reason = l2cap::ReadPairingFailed(packet)) {
    log_.Write("pairing-failed", "reason=" + Hex8(*reason));
    return;
  }
  // The refusal ends the central's pairing attempt at once, where silence would leave it waiting
  // for a timeout.
  if (l2cap::PairingRequest::Read(packet)) {
    log_.Write("pairing-refused");
    Send(*link, l2cap::kSmpCid, l2cap::BuildPairingFailed(l2cap::smp::kPairingNotSupported));
    return;
  }
  log_.Write("smp-ignored", "bytes=" + Hex(packet, kLoggedPduBytes));
}

// Carries out what the printer model decided, in a fixed order: log lines, then the finished job,
// then notifications. The model itself sends nothing.
void Peripheral::Apply(const std::shared_ptr<Link>& link, Reaction reaction) {
  for (const LogEntry& entry : reaction.log) log_.Write(entry.event, entry.details);
  if (reaction.finished_job) StartPrinting(link, *std::move(reaction.finished_job));
  // Notifications of one delay go out together, in order.
  auto& pending = reaction.notifications;
  // Neighbours of equal delay form a batch: delays of 0, 0 and 50 ms give two notifications now
  // and one coroutine for the third. Delays of 0, 50 and 0 would give three batches, as only
  // adjacent entries are joined.
  for (std::size_t i = 0; i < pending.size();) {
    std::size_t j = i;
    std::vector<Outgoing> batch;
    while (j < pending.size() && pending[j].delay == pending[i].delay) batch.push_back(std::move(pending[j++]));
    // The entry at `i` has been moved from, but a move leaves its delay readable, so the test and
    // the call below still see it.
    if (pending[i].delay.count() == 0) {
      for (const Outgoing& outgoing : batch) Notify(*link, outgoing);
    } else {
      asio::co_spawn(executor_, NotifyLater(shared_from_this(), link, pending[i].delay, std::move(batch)),
                     asio::detached);
    }
    i = j;
  }
}

// A failure is logged and goes no further; the printer carries on and can still report the job as
// printed.
void Peripheral::SaveJob(const PrintJob& job) {
  auto files = WriteJobFiles(options_.out_dir, job);
  if (files) {
    log_.Write("job-saved", "png=" + (files->png.empty() ? std::string("none") : files->png) +
                                " json=" + files->record);
  } else {
    log_.Write("job-save-failed", "reason=" + files.error().text());
  }
}

void Peripheral::StartPrinting(const std::shared_ptr<Link>& link, PrintJob job) {
  if (options_.state.error_flag != 0) {
    const bool no_paper =
        options_.state.error_code == kErrorNoPaper || options_.state.error_code == kErrorNoPaperAlso;
    job.printed_lines = 0;
    job.cut = no_paper ? "no paper" : "printer error";
    log_.Write("job-not-printed", "height=" + std::to_string(job.height) + " reason=" + job.cut);
    SaveJob(job);
    return;
  }
  if (OverheatedNow()) {
    job.printed_lines = 0;
    job.cut = "overheated";
    log_.Write("job-not-printed", "height=" + std::to_string(job.height) + " reason=overheated");
    SaveJob(job);
    return;
  }
  PrintRun run = head_.Start(job.height);
  const std::uint32_t before_hot =
      heat_.Print(Now(executor_), options_.lines_per_second, LineDarkness(job, run.lines));
  head_.StopHot(run, before_hot);
  log_.Write("printing", "lines=" + std::to_string(run.lines) + " of=" + std::to_string(run.height) +
                             " ms=" + std::to_string(run.duration.count()) +
                             (run.overheats ? " stops=overheated" : ""));
  // A job that nothing can cut is on paper from here: its files need not wait.
  std::optional<PrintJob> pending;
  if (options_.cut_on_disconnect || run.runs_out || run.overheats) {
    pending = std::move(job);
  } else {
    SaveJob(job);
  }
  asio::co_spawn(executor_, Print(shared_from_this(), link, std::move(pending), run), asio::detached);
}

asio::awaitable<void> Peripheral::Print(std::shared_ptr<Peripheral> self, std::shared_ptr<Link> link,
                                        std::optional<PrintJob> job, PrintRun run) {
  auto printing = std::make_shared<Printing>(self->executor_);
  if (self->options_.cut_on_disconnect) link->printing.push_back(printing);
  const auto started = printing->wakeup.Now();
  const auto ends = started + run.duration;
  while (!printing->link_dropped) {
    if (!co_await printing->wakeup.WaitUntil(ends)) break;
  }
  std::erase(link->printing, printing);

  const auto stopped = printing->wakeup.Now();
  if (printing->link_dropped && stopped < ends) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(stopped - started);
    job->printed_lines = self->head_.Cut(run, elapsed);
    self->heat_.Cut(static_cast<std::uint32_t>(*job->printed_lines));
    job->cut = "disconnect";
    self->log_.Write("job-cut", "lines=" + std::to_string(*job->printed_lines) + " of=" +
                                    std::to_string(run.height) +
                                    " reason=link dropped before the print-complete notification");
    self->SaveJob(*job);
    co_return;
  }
  if (run.overheats) {
    job->printed_lines = run.lines;
    job->cut = "overheated";
    self->OverheatedNow();
    self->log_.Write("job-cut", "lines=" + std::to_string(run.lines) + " of=" + std::to_string(run.height) +
                                    " reason=overheated");
    self->SaveJob(*job);
    co_return;
  }
  if (self->head_.empty()) self->RunOutOfPaper();
  if (run.runs_out) {
    job->printed_lines = run.lines;
    job->cut = "no paper";
    self->log_.Write("job-cut", "lines=" + std::to_string(run.lines) + " of=" + std::to_string(run.height) +
                                    " reason=no paper");
    self->SaveJob(*job);
    co_return;
  }
  if (job) self->SaveJob(*job);
  if (self->options_.faults.no_print_complete) {
    self->log_.Write("print-complete-withheld");
    co_return;
  }
  self->Notify(*link, Outgoing{std::chrono::milliseconds(0), BuildPrintComplete(), "print-complete"});
}

void Peripheral::RunOutOfPaper() {
  // An error already set is kept, so this neither replaces its code nor logs the event twice.
  if (options_.state.error_flag != 0) return;
  options_.state.error_flag = kErrorFlagSet;
  options_.state.error_code = kErrorNoPaper;
  // Each printer model has its own copy of the state. options_.state serves later links, and this
  // loop brings the present ones up to date.
  for (auto& [handle, link] : links_) link->printer.SetState(options_.state);
  log_.Write("paper-out");
}

bool Peripheral::OverheatedNow() {
  const auto now = Now(executor_);
  const bool hot = heat_.OverheatedAt(now);
  if (hot != hot_) {
    const auto degrees = static_cast<int>(std::lround(heat_.TemperatureAt(now)));
    log_.Write(hot ? "overheated" : "cooled", "temperature=" + std::to_string(degrees));
    hot_ = hot;
  }
  return hot;
}

PrinterState Peripheral::StateNow() {
  PrinterState state = options_.state;
  const double degrees = std::lround(heat_.TemperatureAt(Now(executor_)));
  state.temperature = static_cast<std::uint8_t>(std::clamp(degrees, 0.0, 255.0));
  // An error the state was given, or the paper's, is what the status reports first.
  if (OverheatedNow() && state.error_flag == 0) {
    state.error_flag = kErrorFlagSet;
    state.error_code = kErrorOverheated;
  }
  return state;
}

asio::awaitable<void> Peripheral::NotifyLater(std::shared_ptr<Peripheral> self, std::shared_ptr<Link> link,
                                              std::chrono::milliseconds delay, std::vector<Outgoing> batch) {
  co_await Sleep(delay);
  // The link may have gone during the sleep; Notify checks that at the time of sending, and logs
  // what it skips.
  for (const Outgoing& outgoing : batch) self->Notify(*link, outgoing);
}

asio::awaitable<void> Peripheral::AnswerLater(std::shared_ptr<Peripheral> self, std::shared_ptr<Link> link,
                                              std::chrono::milliseconds delay, Bytes response) {
  co_await Sleep(delay);
  // Unlike notifications, a response for a link that has gone is dropped without a log line.
  if (!link->up) co_return;
  self->log_.Write("att-tx", "pdu=" + Hex(response, kLoggedPduBytes) + " delay=" + std::to_string(delay.count()));
  self->Send(*link, l2cap::kAttCid, response);
}

// Sends one notification if the link, the table and the subscription allow it, and logs the reason
// if not. A skipped one is not kept for later, even if the central subscribes afterwards.
void Peripheral::Notify(Link& link, const Outgoing& outgoing) {
  const std::string what = "what=" + outgoing.what;
  if (!link.up || link.dropping) {
    log_.Write("notify-skipped", what + " reason=link gone");
    return;
  }
  auto handle = database_.HandleOf(Role::kNotify);
  if (!handle) {
    log_.Write("notify-skipped", what + " reason=no AE02");
    return;
  }
  if (!link.att.notifications_enabled()) {
    log_.Write("notify-skipped", what + " reason=not subscribed");
    return;
  }
  ByteView value = outgoing.value;
  // A notification spends 3 bytes on its opcode and handle, so the default MTU of 23 leaves 20 for
  // the value. Longer values are cut, not split.
  const std::size_t room = link.att.mtu() - 3u;
  if (value.size() > room) {
    log_.Write("note", "notification of " + std::to_string(value.size()) + " bytes cut to " +
                           std::to_string(room) + " by the ATT MTU");
    value = value.first(room);
  }
  log_.Write("notify", what + " handle=" + Hex16(*handle) + " value=" + Hex(value));
  Send(link, l2cap::kAttCid, att::HandleValueNotification::Build(*handle, value));
}

// Queues the frame and returns without waiting, so it can be called from plain functions. The
// payload is copied into the frame, and the caller's bytes need not outlive the call.
void Peripheral::Send(Link& link, std::uint16_t cid, ByteView payload) {
  link.outbox.push_back(l2cap::BuildBasicFrame(cid, payload));
  link.wakeup.Notify();
}

asio::awaitable<void> Peripheral::WriteLoop(std::shared_ptr<Peripheral> self, std::shared_ptr<Link> link) {
  while (link->up) {
    if (link->outbox.empty()) {
      co_await link->wakeup.Wait();
      // A wakeup can mean a new frame or a lost link, so both conditions are checked again.
      continue;
    }
    // The frame is taken out of the queue before the first wait, since Send may add others while
    // this one is on its way.
    Bytes frame = std::move(link->outbox.front());
    link->outbox.pop_front();
    for (const l2cap::Fragment& fragment : l2cap::FragmentFrame(frame, self->core_->AclDataLength())) {
      auto sent = co_await self->core_->SendAcl(link->handle, fragment.boundary, fragment.data);
      if (!sent) {
        // A failure after the link went down is expected and not logged. On a link that is up, the
        // rest of this frame is given up and the loop goes on with the next.
        if (link->up) self->log_.Write("send-failed", "reason=" + sent.error().text());
        break;
      }
    }
  }
}

void Peripheral::Drop(const std::shared_ptr<Link>& link, const std::string& why) {
  // Set at once, while the command below runs later, so that no further data is taken in between.
  // OnDisconnect does the cleaning up when the controller reports the end.
  link->dropping = true;
  log_.Write("dropping", "handle=" + Hex16(link->handle) + " reason=" + why);
  auto self = shared_from_this();
  asio::co_spawn(
      executor_,
      [self, handle = link->handle]() -> asio::awaitable<void> {
        auto r = co_await self->core_->Command(
            hci::op::kDisconnect, hci::DisconnectBytes(handle, hci::kRemoteUserTerminatedConnection));
        if (!r) self->log_.Write("disconnect-failed", "reason=" + r.error().text());
      },
      asio::detached);
}

asio::awaitable<void> Peripheral::AfterConnect(std::shared_ptr<Peripheral> self, std::shared_ptr<Link> link) {
  co_await Sleep(kLinkFaultFallback);
  // By now the central's first ATT PDU may have triggered the faults already; SendLinkFaults then
  // does nothing.
  if (link->up) self->SendLinkFaults(*link);
}

void Peripheral::SendLinkFaults(Link& link) {
  if (link.link_faults_sent) return;
  // Set before sending, so the faults go out once a link, whichever of OnAtt and AfterConnect
  // comes first.
  link.link_faults_sent = true;
  if (options_.faults.request_connection_update) {
    l2cap::SignalingCommand request{l2cap::sig::kConnectionParameterUpdateRequest, link.next_identifier++,
                                    kRequestedParameters.Build()};
    // The log shows raw units: an interval_min of 24 is 24 × 1.25 ms = 30 ms, and a timeout of 500
    // is 500 × 10 ms = 5 s.
    log_.Write("conn-param-update-request",
               "interval_min=" + std::to_string(kRequestedParameters.interval_min) +
                   " interval_max=" + std::to_string(kRequestedParameters.interval_max) +
                   " latency=" + std::to_string(kRequestedParameters.latency) +
                   " timeout=" + std::to_string(kRequestedParameters.timeout));
    Send(link, l2cap::kLeSignalingCid, request.Build());
  }
  if (options_.faults.send_pairing_request) {
    log_.Write("pairing-request");
    Send(link, l2cap::kSmpCid, kPairingRequest.Build());
  }
}

}  // namespace vorn::sim
