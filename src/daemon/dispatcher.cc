// SPDX-License-Identifier: Apache-2.0
#include "daemon/dispatcher.h"

namespace vorn::daemon {

// Turns decoded requests into responses, running one routed method at a time under the printer
// lock. A caller tries dispatchAtOnce first and falls back to dispatch, which waits for the lock.
// Requests in dispatch are counted in queued_bytes_, which bounds the memory they may hold while
// they wait.
ipc::Response ok(std::string id, ipc::Value result) {
  ipc::Response response;
  response.ID = std::move(id);
  response.OK = true;
  response.Result = std::move(result);
  return response;
}

ipc::Response fail(std::string id, const Error& error) {
  ipc::Response response;
  response.ID = std::move(id);
  response.Error = ipc::Error{std::string(kFailCode), error.text()};
  return response;
}

// The ID stays unset, since a line that failed to decode yields no request to take it from.
ipc::Response badJson(const Error& decode_error) {
  ipc::Response response;
  response.Error = ipc::Error{std::string(kBadJsonCode), decode_error.text()};
  return response;
}

namespace {

std::string IdOrDash(std::string id) { return id.empty() ? std::string("-") : std::move(id); }

ipc::Response UnknownMethod(std::string id) {
  ipc::Response response;
  response.ID = std::move(id);
  response.Error = ipc::Error{std::string(kNotImplementedCode), std::string(kUnknownMethodMessage)};
  return response;
}

}  // namespace

std::optional<ipc::Response> Dispatcher::dispatchAtOnce(const ipc::Request& request) const {
  // While the lock is held even an unknown method gets no answer here; it goes through dispatch
  // and waits its turn.
  if (printer_mu_.Locked() || routes_.contains(request.Method)) return std::nullopt;
  return UnknownMethod(IdOrDash(request.ID));
}

std::size_t RequestBytes(const ipc::Request& request) {
  // A map node: its links and colour beside the key and the value.
  constexpr std::size_t kNodeBytes = 4 * sizeof(void*) + sizeof(std::string) + sizeof(ipc::Value);
  // Capacities rather than sizes, because the total stands for memory held, not text length.
  std::size_t bytes = sizeof request + request.ID.capacity() + request.Method.capacity();
  if (!request.Params) return bytes;
  for (const auto& [key, member] : *request.Params) {
    bytes += kNodeBytes + key.capacity();
    if (const std::string* text = member.AsString()) bytes += text->capacity();
  }
  return bytes;
}

asio::awaitable<ipc::Response> Dispatcher::dispatch(Context::Ptr shutdown,
                                                    ipc::Request request) {
  std::string id = IdOrDash(std::move(request.ID));
  const bool routed = routes_.contains(request.Method);
  if (!routed) request.Params.reset();  // no method will read them
  const std::size_t bytes = RequestBytes(request);
  if (routed && queued_bytes_ > 0 && queued_bytes_ + bytes > max_queued_bytes_) {
    co_return fail(std::move(id), Error(std::string(kBusyMessage), Cause::kRefused));
  }
  queued_bytes_ += bytes;
  struct Unqueue {
    std::size_t& total;
    std::size_t bytes;
    ~Unqueue() { total -= bytes; }
  } unqueue{queued_bytes_, bytes};
  auto guard = co_await printer_mu_.Acquire();
  auto row = routes_.find(request.Method);
  if (row == routes_.end()) co_return UnknownMethod(std::move(id));
  static const ipc::Object kNoParams;
  const ipc::Object& params = request.Params ? *request.Params : kNoParams;
  Result<ipc::Value> result = co_await row->second(std::move(shutdown), params);
  if (!result) co_return fail(std::move(id), result.error());
  co_return ok(std::move(id), std::move(*result));
}

}  // namespace vorn::daemon
