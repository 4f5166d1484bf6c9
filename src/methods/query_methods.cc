// SPDX-License-Identifier: Apache-2.0
#include "methods/query_methods.h"

#include <asio/this_coro.hpp>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "common/wakeup.h"
#include "methods/params.h"
#include "methods/printer_link.h"
#include "mxw01/command.h"
#include "mxw01/discovery.h"
#include "mxw01/notification.h"
#include "methods/records_json.h"

namespace vorn::methods {
namespace {

// What the notification handler shares with the waiting exchange. The handler may
// still be called after the exchange has stopped reading (before the disconnect takes
// effect), so it owns a share of this and the exchange simply abandons it.
struct AnswerWait {
  // The wakeup is bound to the executor of the waiting coroutine, which sleeps on it until the
  // handler has queued something.
  explicit AnswerWait(const asio::any_io_executor& executor) : wakeup(executor) {}
  std::deque<Bytes> notifs;
  Wakeup wakeup;
};

// Two digits with a leading zero, so 5 gives "05"; the buffer's third char holds the terminating
// null. Used for the timeout text and for the query count.
std::string hexByte(std::uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// Steps after connecting; the caller disconnects whatever this returns.
asio::awaitable<Result<Bytes>> queryOnLink(ble::GattClient& client, const Context::Ptr& limit,
                                           std::uint8_t cmd) {
  (void)co_await client.ExchangeMtu(QueryMtu);
  auto chars = co_await mxw01::DiscoverChars(client);
  if (!chars) co_return Fail(chars.error());
  // Both characteristics are required before anything is subscribed or written: one brings the
  // answer, the other takes the command.
  if (!chars->notifyChr) co_return Fail("missing notification characteristic");
  if (!chars->printChr) co_return Fail("missing command characteristic");

  auto executor = co_await asio::this_coro::executor;
  auto wait = std::make_shared<AnswerWait>(executor);
  // A reference into chars, not a copy: descriptor discovery and the subscription work on the same
  // object, and chars must stay alive in this frame while it is used.
  ble::Characteristic& notify = *chars->notifyChr;
  (void)co_await client.DiscoverDescriptors(notify);
  // The handler is a named local: inside a co_await expression g++ 12 frees a lambda's
  // owning captures early or twice (docs/reliability.md).
  ble::NotificationHandler offer = [wait](Bytes value) {
    // When the queue is full the newest notification is dropped and the older ones stay. No wakeup
    // is needed then, as each queued one has already given its own.
    if (wait->notifs.size() >= NotificationQueueCapacity) return;
    wait->notifs.push_back(std::move(value));
    wait->wakeup.Notify();
  };
  // Subscribing comes before the command is written; a printer that answers at once would
  // otherwise do so with nobody listening.
  auto subscribed = co_await client.Subscribe(notify, std::move(offer));
  if (!subscribed) co_return Fail(subscribed.error());

  if (auto sent = co_await mxw01::SendSimpleCommand(client, *chars->printChr, cmd); !sent) {
    co_return Fail(sent.error());
  }

  // Counted from the end of the command write, so the time taken by scan, connection and discovery
  // does not shorten the wait for the answer. The overall limit still applies.
  const ClockTime deadline = wait->wakeup.Now() + NotificationTimeout;
  // Ties the limit to the same wakeup the loop sleeps on, so that its end is noticed without
  // waiting for the deadline. Declared after wait, the watch is destroyed before this frame gives
  // up its share of it.
  ContextWatch watch(limit, wait->wakeup);
  while (true) {
    // Checked on every round ahead of the queue, so once the limit has ended its own error is
    // returned, even if a notification is waiting.
    if (limit->Done()) co_return Fail(*limit->Err());
    // Empties the queue before sleeping again, because several notifications may have arrived by
    // the time this coroutine runs.
    while (!wait->notifs.empty()) {
      Bytes value = std::move(wait->notifs.front());
      wait->notifs.pop_front();
      auto header = mxw01::ParseNotification(value);
      // Only the header's command is matched here; the payload is left to the caller's decoder. A
      // notification that does not match has already left the queue and is simply forgotten.
      if (header && header->cmd == cmd) co_return value;
    }
    // The deadline is fixed, so unrelated notifications do not extend it: one that arrives after
    // 1.5 s leaves 0.5 s for the real answer.
    if (!co_await wait->wakeup.WaitUntil(deadline)) {
      co_return Fail("timeout waiting for notification 0x" + hexByte(cmd));
    }
  }
}

// The short counterpart of queryOnLink: nothing is subscribed to, so the notification
// characteristic is not required, and success means only that the command write succeeded.
asio::awaitable<Result<void>> lineCommandOnLink(ble::GattClient& client, std::uint8_t cmd,
                                                std::uint64_t lines) {
  auto chars = co_await mxw01::DiscoverChars(client);
  if (!chars) co_return Fail(chars.error());
  if (!chars->printChr) co_return Fail("missing command characteristic");
  co_return co_await mxw01::SendLineCommand(client, *chars->printChr, cmd, lines);
}

// Shared body of paperEject and paperRetract, which differ only in the command sent and the key of
// the reply.
asio::awaitable<Result<ipc::Value>> paperMotion(ble::Device& device, Context::Ptr shutdown,
                                                const ipc::Object& params, std::uint8_t cmd,
                                                const char* key) {
  // A missing or non-numeric count reads as 0 and is still sent as a command.
  const std::int64_t lines = getInt(params, "lines");
  auto sent = co_await doLineCommand(device, std::move(shutdown), params, cmd,
                                     static_cast<std::uint64_t>(lines));
  if (!sent) co_return Fail(sent.error());
  // The reply repeats the count from the request; it is not a measurement reported by the printer.
  co_return ipc::Object{{key, lines}};
}

}  // namespace

// g++ 12 at -O2 reports the answer's buffer as freed from inside the coroutine frame,
// as in hci/btsnoop.cc; it is not (the sanitized suite runs this path).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
asio::awaitable<Result<Bytes>> doQuery(ble::Device& device, Context::Ptr shutdown,
                                       const ipc::Object& params, std::uint8_t cmd) {
  // One limit covers the exchange from the scan to the answer, and ends early if the shutdown
  // context does.
  Context::Ptr limit =
      Context::WithTimeout(shutdown, co_await asio::this_coro::executor, QueryTimeout);
  auto client = co_await connectPrinter(device, limit, params);
  if (!client) co_return Fail(client.error());
  // Held until the link is closed, so an error takes the same way out as an answer. An early
  // return between connecting and disconnecting would skip the disconnect.
  Result<Bytes> answer = co_await queryOnLink(**client, limit, cmd);
  co_await (*client)->Disconnect();
  co_return answer;
}
#pragma GCC diagnostic pop

// Same shape as doQuery, but the limit is passed only to connectPrinter; the steps on the link do
// not receive it.
asio::awaitable<Result<void>> doLineCommand(ble::Device& device, Context::Ptr shutdown,
                                            const ipc::Object& params, std::uint8_t cmd,
                                            std::uint64_t lines) {
  Context::Ptr limit =
      Context::WithTimeout(shutdown, co_await asio::this_coro::executor, QueryTimeout);
  auto client = co_await connectPrinter(device, limit, params);
  if (!client) co_return Fail(client.error());
  Result<void> sent = co_await lineCommandOnLink(**client, cmd, lines);
  co_await (*client)->Disconnect();
  co_return sent;
}

// The pattern of all five query rows: doQuery returns the raw notification, header included, after
// the link is closed, and the decoder then works on those bytes. An exchange error and a decoding
// error are both passed on unchanged.
asio::awaitable<Result<ipc::Value>> printerStatusGet(ble::Device& device, Context::Ptr shutdown,
                                                     const ipc::Object& params) {
  auto raw = co_await doQuery(device, std::move(shutdown), params, mxw01::CmdGetStatus);
  if (!raw) co_return Fail(raw.error());
  auto status = mxw01::DecodeStatusNotification(*raw);
  if (!status) co_return Fail(status.error());
  co_return ToJson(*status);
}

asio::awaitable<Result<ipc::Value>> printerBatteryGet(ble::Device& device, Context::Ptr shutdown,
                                                      const ipc::Object& params) {
  auto raw = co_await doQuery(device, std::move(shutdown), params, mxw01::CmdGetBattery);
  if (!raw) co_return Fail(raw.error());
  auto battery = mxw01::DecodeBatteryNotification(*raw);
  if (!battery) co_return Fail(battery.error());
  // Widened explicitly to the 64-bit integer the JSON value holds.
  co_return ipc::Object{{"battery", std::int64_t{*battery}}};
}

asio::awaitable<Result<ipc::Value>> printerVersionGet(ble::Device& device, Context::Ptr shutdown,
                                                      const ipc::Object& params) {
  auto raw = co_await doQuery(device, std::move(shutdown), params, mxw01::CmdGetVersion);
  if (!raw) co_return Fail(raw.error());
  auto version = mxw01::DecodeVersionNotification(*raw);
  if (!version) co_return Fail(version.error());
  co_return ToJson(*version);
}

asio::awaitable<Result<ipc::Value>> printerPrintTypeGet(ble::Device& device,
                                                        Context::Ptr shutdown,
                                                        const ipc::Object& params) {
  auto raw = co_await doQuery(device, std::move(shutdown), params, mxw01::CmdGetPrintType);
  if (!raw) co_return Fail(raw.error());
  auto print_type = mxw01::DecodePrintTypeNotification(*raw);
  if (!print_type) co_return Fail(print_type.error());
  // The decoded value is moved out of its result, which is not used again.
  co_return ipc::Object{{"printType", *std::move(print_type)}};
}

asio::awaitable<Result<ipc::Value>> printerQueryCountGet(ble::Device& device,
                                                         Context::Ptr shutdown,
                                                         const ipc::Object& params) {
  auto raw = co_await doQuery(device, std::move(shutdown), params, mxw01::CmdGetQueryCount);
  if (!raw) co_return Fail(raw.error());
  auto count = mxw01::DecodeQueryCountNotification(*raw);
  if (!count) co_return Fail(count.error());
  std::string text;
  for (std::uint8_t byte : *count) {
    // The blank goes before every byte but the first, so none trails: bytes 0x0A and 0x01 give "0A
    // 01".
    if (!text.empty()) text += ' ';
    text += hexByte(byte);
  }
  co_return ipc::Object{{"queryCount", std::move(text)}};
}

asio::awaitable<Result<ipc::Value>> paperEject(ble::Device& device, Context::Ptr shutdown,
                                               const ipc::Object& params) {
  // Not a coroutine itself: it hands back paperMotion's awaitable, which holds device and params
  // by reference, so both must outlive the caller's co_await. The key is a string literal and
  // lives for the whole program.
  return paperMotion(device, std::move(shutdown), params, mxw01::CmdEjectPaper, "eject");
}

asio::awaitable<Result<ipc::Value>> paperRetract(ble::Device& device, Context::Ptr shutdown,
                                                 const ipc::Object& params) {
  return paperMotion(device, std::move(shutdown), params, mxw01::CmdRetractPaper, "retract");
}

}  // namespace vorn::methods
