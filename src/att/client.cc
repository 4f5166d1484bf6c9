// SPDX-License-Identifier: Apache-2.0
#include "att/client.h"

#include <algorithm>

#include "att/error_codes.h"

namespace vorn::att {
namespace {

// Runs ATT transactions over one link. Request takes a turn in the queue, records what it expects
// in pending_, sends, then sleeps on wakeup_ until an outcome appears. Incoming PDUs are sorted by
// kind in OnPdu, and both a matching answer and a closed link end in Settle, which fills the
// pending outcome and wakes the sleeper. The same dispatch answers the peer's requests and
// confirms its indications without touching pending_.
constexpr const char* kTimeoutText = "ATT request timeout: req timeout";
constexpr const char* kFailedPhrase = "ATT request failed";

}  // namespace

Client::Client(std::shared_ptr<l2cap::Link> link, Options options)
    : link_(std::move(link)), options_(options), wakeup_(link_->executor()) {
  link_->SetChannelHandler(l2cap::kAttCid, [this](ByteView pdu) { OnPdu(pdu); });
  link_->SetClosedHandler([this](const Error& cause) { OnClosed(cause); });
}

// The handlers capture this, so they are detached before the members go; the link is shared and
// may outlive the client.
Client::~Client() {
  link_->SetChannelHandler(l2cap::kAttCid, nullptr);
  link_->SetClosedHandler(nullptr);
}

void Client::SetPeerMtu(std::uint16_t peer_rx_mtu) {
  mtu_ = std::max(peer_rx_mtu, kDefaultMtu);
}

std::optional<Error> Client::LimitEnded() const {
  if (!options_.limit) return std::nullopt;
  return options_.limit->Err();
}

// An opcode without a paired response, such as the write command 0x52, is refused before queueing,
// since nothing could ever settle it.
asio::awaitable<Result<Answer>> Client::Request(Bytes request) {
  std::optional<std::uint8_t> response_opcode;
  if (!request.empty()) response_opcode = ResponseTo(request[0]);
  if (!response_opcode) co_return Fail("invalid argument");

  auto turn = co_await queue_.Acquire();
  // These checks come after the turn is acquired because the limit, the bearer or the link may
  // have ended while this request was queued.
  if (auto ended = LimitEnded()) co_return Fail(ended->Wrap(kFailedPhrase));
  if (timed_out_) co_return Fail(kTimeoutText);
  if (!link_->Up()) co_return Fail(link_->closed()->Wrap(kFailedPhrase));

  // Set before sending, so an answer or link loss that arrives while Send is suspended finds a
  // request to settle; the loop below is then skipped.
  pending_ = Pending{request[0], *response_opcode, std::nullopt};
  auto sent = co_await link_->Send(l2cap::kAttCid, request);
  if (!sent) {
    pending_.reset();
    co_return Fail(sent.error().Wrap(kFailedPhrase));
  }

  std::optional<ContextWatch> watch;
  if (options_.limit) watch.emplace(options_.limit, wakeup_);
  // The deadline is fixed once, after the send completes, so repeated wakeups cannot extend the
  // wait.
  auto deadline = wakeup_.Now() + options_.request_timeout;
  while (!pending_->outcome) {
    if (auto ended = LimitEnded()) {
      // The answer may still come; no later request is sent to be confused with it.
      pending_.reset();
      co_return Fail(ended->Wrap(kFailedPhrase));
    }
    if (!co_await wakeup_.WaitUntil(deadline)) {
      // An outcome that landed just as the deadline passed still wins over the timeout.
      if (pending_->outcome) break;
      pending_.reset();
      timed_out_ = true;
      co_return Fail(kTimeoutText);
    }
  }
  co_return TakeOutcome();
}

asio::awaitable<Result<void>> Client::Send(ByteView pdu) {
  // Handed on without a coroutine of its own: every raster write comes this way.
  return link_->Send(l2cap::kAttCid, pdu);
}

Result<Answer> Client::TakeOutcome() {
  // Moved out before the reset, which destroys the Pending that holds it.
  Result<Answer> outcome = std::move(*pending_->outcome);
  pending_.reset();
  return outcome;
}

void Client::Settle(Result<Answer> outcome) {
  // The first outcome stands: a link closing after the answer arrived, but before the waiter
  // resumed, does not overwrite it.
  if (!pending_ || pending_->outcome) return;
  pending_->outcome = std::move(outcome);
  wakeup_.Notify();
}

void Client::OnClosed(const Error& cause) {
  Settle(Fail(cause.Wrap(kFailedPhrase)));
}

void Client::OnPdu(ByteView pdu) {
  if (pdu.empty()) return;
  switch (KindOf(pdu[0])) {
    case Kind::kResponse:
      return OnResponse(pdu);
    case Kind::kRequest:
      return OnPeerRequest(pdu);
    case Kind::kNotification:
      if (auto notification = HandleValueNotification::Read(pdu)) {
        if (notification_handler_) notification_handler_(notification->handle, notification->value);
      }
      return;
    case Kind::kIndication:
      if (HandleValueIndication::Read(pdu)) {
        link_->Post(l2cap::kAttCid, HandleValueConfirmation{}.Build());
      }
      return;
    case Kind::kCommand:
    case Kind::kConfirmation:
      return;
  }
}

void Client::OnResponse(ByteView pdu) {
  if (!pending_ || pending_->outcome) return;
  if (pdu[0] == op::kErrorResponse) {
    // Only an Error Response that names the pending request answers it.
    if (pdu.size() < 2 || pdu[1] != pending_->request_opcode) return;
    auto error = ErrorResponse::Read(pdu);
    if (!error) return Settle(Fail("invalid response"));
    return Settle(Answer{Bytes(pdu.begin(), pdu.end()), error->code});
  }
  if (pdu[0] != pending_->response_opcode) return;
  Settle(Answer{Bytes(pdu.begin(), pdu.end()), std::nullopt});
}

// With mtu_ at 100, a peer request of 50 leaves 100 and one of 185 raises it to 185.
void Client::OnPeerRequest(ByteView pdu) {
  if (pdu[0] == op::kExchangeMtuRequest) {
    auto request = ExchangeMtuRequest::Read(pdu);
    if (!request) {
      link_->Post(l2cap::kAttCid, ErrorResponse{pdu[0], 0x0000, error::kInvalidPdu}.Build());
      return;
    }
    link_->Post(l2cap::kAttCid, ExchangeMtuResponse{rx_mtu_}.Build());
    mtu_ = std::max(mtu_, request->mtu);
    return;
  }
  link_->Post(l2cap::kAttCid,
              ErrorResponse{pdu[0], 0x0000, error::kRequestNotSupported}.Build());
}

}  // namespace vorn::att
