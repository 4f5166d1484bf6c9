// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-mqtt/mqtt_link.h"

#include <mosquitto.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/no_throw.h"
#include "common/wakeup.h"

namespace vorn::mqtt {
namespace {

// Drives libmosquitto from an Asio executor in place of the library's own thread. Create
// configures a client, Run connects it and connects again after a loss, and Serve waits on the
// library's socket and calls its read, write and upkeep functions. Those calls run the static
// callbacks, which update the link's state and pass events to the handlers. Publish needs an
// accepted connection, and Idle tells when what was published has been taken. The state has no
// lock, so the methods must be called where the executor runs.
std::string Reason(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

// The library must be initialised before its other functions are used. A function-local static
// does this once, even when several links are created at the same time.
void LibraryOnce() {
  static const int init = mosquitto_lib_init();
  (void)init;
}

}  // namespace

MqttLink::MqttLink(asio::any_io_executor executor, LinkSettings settings, LinkHandlers handlers)
    : executor_(std::move(executor)), settings_(std::move(settings)), handlers_(std::move(handlers)) {}

Result<std::unique_ptr<MqttLink>> MqttLink::Create(asio::any_io_executor executor,
                                                   const LinkSettings& settings,
                                                   LinkHandlers handlers) {
  LibraryOnce();
  // The link exists before the client because its address is handed to the callbacks; on the heap
  // it stays put when the unique_ptr moves. On a failed return below, the destructor frees the
  // client too.
  std::unique_ptr<MqttLink> link(new MqttLink(std::move(executor), settings, std::move(handlers)));
  // The library's flag asks for a clean session, the opposite of `persistent`. A persistent
  // session lets the broker keep subscriptions and waiting messages for this client id.
  link->mosq_ = mosquitto_new(settings.client_id.c_str(), !settings.persistent, link.get());
  if (link->mosq_ == nullptr) return Fail("cannot start libmosquitto: " + std::string(std::strerror(errno)));
  mosquitto* m = link->mosq_;
  mosquitto_connect_callback_set(m, &MqttLink::OnConnect);
  mosquitto_disconnect_callback_set(m, &MqttLink::OnDisconnect);
  mosquitto_message_callback_set(m, &MqttLink::OnMessage);
  mosquitto_publish_callback_set(m, &MqttLink::OnPublish);
  // The will travels in the connect packet, so it has to be set before Run. It is sent with QoS 1
  // and retained.
  if (!settings.will_topic.empty()) {
    const int rc = mosquitto_will_set(m, settings.will_topic.c_str(),
                                      static_cast<int>(settings.will_payload.size()),
                                      settings.will_payload.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) return Fail("cannot set the last will: " + Reason(rc));
  }
  if (!settings.username.empty()) {
    // A null password means that none is sent, which differs from sending an empty one.
    const int rc = mosquitto_username_pw_set(
        m, settings.username.c_str(), settings.password.empty() ? nullptr : settings.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) return Fail("cannot set the user name: " + Reason(rc));
  }
  if (settings.tls) {
    int rc = MOSQ_ERR_SUCCESS;
    if (settings.ca_file.empty()) {
      rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      // The null arguments leave out a CA directory, a client certificate, its key and a key
      // password callback, so the bridge identifies itself by user name and not by certificate.
      rc = mosquitto_tls_set(m, settings.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      return Fail("cannot set TLS up" +
                  (settings.ca_file.empty() ? std::string() : " with " + settings.ca_file) + ": " +
                  Reason(rc));
    }
  }
  return link;
}

// The Asio object must let go of the descriptor before mosquitto_destroy closes it, or it would be
// closed twice.
MqttLink::~MqttLink() {
  Release();
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

void MqttLink::Release() {
  if (socket_) {
    // libmosquitto owns the descriptor and closes it itself.
    std::error_code ignored;
    // Ends the waits in Serve, which then finds `socket_` empty and leaves its loop. A further
    // call to Release does nothing.
    socket_->cancel(ignored);
    (void)socket_->release();
    socket_.reset();
  }
}

// Only an accepted login resets the pause. A broker that cannot be reached or refuses the login is
// tried after the first pause, then twice and four times that, up to kLongestReconnectPause. With
// `once`, the first attempt is also the last.
asio::awaitable<void> MqttLink::Run(bool once) {
  auto pause = std::chrono::duration_cast<ClockDuration>(kFirstReconnectPause);
  while (!stopping_) {
    // Reconnecting reuses the host, port and keep-alive that the first call gave the library.
    const int rc = started_ ? mosquitto_reconnect_async(mosq_)
                            : mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port,
                                                      settings_.keepalive_seconds);
    started_ = true;
    bool accepted = false;
    if (rc == MOSQ_ERR_SUCCESS) {
      accepted = co_await Serve();
    } else {
      std::fprintf(stderr, "vorn-mqtt: cannot connect to the broker at %s:%d: %s\n",
                   settings_.host.c_str(), settings_.port, Reason(rc).c_str());
    }
    if (stopping_ || once) break;
    if (accepted) pause = std::chrono::duration_cast<ClockDuration>(kFirstReconnectPause);
    std::fprintf(stderr, "vorn-mqtt: connecting to the broker again in %lld s\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(pause).count()));
    co_await Sleep(pause);
    pause = std::min(pause * 2, std::chrono::duration_cast<ClockDuration>(kLongestReconnectPause));
  }
}

// Serves one connection until it is lost or stopped, and returns whether the broker accepted the
// login during it.
asio::awaitable<bool> MqttLink::Serve() {
  using namespace asio::experimental::awaitable_operators;
  accepted_ = false;
  const int fd = mosquitto_socket(mosq_);
  if (fd < 0) co_return false;
  socket_.emplace(executor_, fd);
  Timer tick(executor_);
  for (;;) {
    auto& socket = *socket_;
    // Bounds the wait to a second, since mosquitto_loop_misc must run regularly to send pings and
    // notice a silent broker.
    const ClockTime next = tick.Now() + std::chrono::seconds(1);
    // A socket is writable nearly all the time, so waiting for that with nothing to send would
    // make the loop spin.
    if (mosquitto_want_write(mosq_)) {
      co_await (socket.async_wait(asio::posix::stream_descriptor::wait_read, kNoThrow) ||
                socket.async_wait(asio::posix::stream_descriptor::wait_write, kNoThrow) ||
                tick.WaitUntil(next));
    } else {
      co_await (socket.async_wait(asio::posix::stream_descriptor::wait_read, kNoThrow) ||
                tick.WaitUntil(next));
    }
    // Stop may have run during the wait and emptied `socket_`, so this comes before the library is
    // touched again.
    if (stopping_ || !socket_) break;
    int rc = mosquitto_loop_read(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
    // The library can also close or replace its socket while reporting success; the descriptor
    // that was waited on is then no longer its own.
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) != fd) {
      if (rc != MOSQ_ERR_SUCCESS && !stopping_) {
        std::fprintf(stderr, "vorn-mqtt: lost the broker at %s:%d: %s\n", settings_.host.c_str(),
                     settings_.port, Reason(rc).c_str());
      }
      break;
    }
  }
  Release();
  connected_ = false;
  // Ids from the ended connection are forgotten, so that Idle does not wait for them.
  unacknowledged_.clear();
  co_return accepted_;
}

void MqttLink::Stop() {
  if (stopping_) return;
  stopping_ = true;
  if (connected_) {
    // Written at once: outside a callback libmosquitto sends what it queues.
    Release();
    // After a proper disconnect the broker discards the last will, so an "offline" message has to
    // be published before Stop.
    mosquitto_disconnect(mosq_);
  } else {
    Release();
  }
  connected_ = false;
}

// QoS 0 messages have no acknowledgement and count only until their bytes are written.
bool MqttLink::Idle() const { return unacknowledged_.empty() && !mosquitto_want_write(mosq_); }

Result<void> MqttLink::Publish(const std::string& topic, std::string_view payload, int qos,
                               bool retain) {
  // Nothing is held back here for a later connection; the caller gets the error and decides.
  if (!connected_) return Fail("not connected to the broker");
  int mid = 0;
  const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), qos, retain);
  if (rc != MOSQ_ERR_SUCCESS) return Fail("cannot publish on " + topic + ": " + Reason(rc));
  // QoS 0 is reported as published once written, possibly inside mosquitto_publish itself. Its id
  // would then go in after OnPublish had tried to erase it, and Idle would stay false.
  if (qos > 0) unacknowledged_.insert(mid);
  return {};
}

// Success means that the library took the request; the broker's answer comes later.
Result<void> MqttLink::Subscribe(const std::string& topic, int qos) {
  const int rc = mosquitto_subscribe(mosq_, nullptr, topic.c_str(), qos);
  if (rc != MOSQ_ERR_SUCCESS) return Fail("cannot subscribe to " + topic + ": " + Reason(rc));
  return {};
}

void MqttLink::OnConnect(mosquitto*, void* self, int rc) {
  auto* link = static_cast<MqttLink*>(self);
  if (rc != 0) {
    std::fprintf(stderr, "vorn-mqtt: the broker at %s:%d refused the connection: %s\n",
                 link->settings_.host.c_str(), link->settings_.port, mosquitto_connack_string(rc));
    return;
  }
  std::fprintf(stderr, "vorn-mqtt: connected to the broker at %s:%d\n", link->settings_.host.c_str(),
               link->settings_.port);
  // Set before the handler runs, because the handler may publish and Publish fails while this is
  // false. After a refusal neither flag is set, so Serve returns false and the pause keeps
  // growing.
  link->connected_ = true;
  link->accepted_ = true;
  if (link->handlers_.connected) link->handlers_.connected();
}

void MqttLink::OnDisconnect(mosquitto*, void* self, int) {
  static_cast<MqttLink*>(self)->connected_ = false;
}

// The message belongs to the library and is freed after the callback, so the payload is copied. It
// is copied by length, as it may hold zero bytes; an empty one reaches the handler as an empty
// string.
void MqttLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* link = static_cast<MqttLink*>(self);
  if (!link->handlers_.message || message->topic == nullptr) return;
  std::string payload;
  if (message->payloadlen > 0) {
    payload.assign(static_cast<const char*>(message->payload),
                   static_cast<std::size_t>(message->payloadlen));
  }
  link->handlers_.message(message->topic, std::move(payload));
}

// Also called for QoS 0 messages, whose ids are not in the set; erasing those does nothing.
void MqttLink::OnPublish(mosquitto*, void* self, int mid) {
  static_cast<MqttLink*>(self)->unacknowledged_.erase(mid);
}

}  // namespace vorn::mqtt
