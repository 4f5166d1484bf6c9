// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bridge's connection to the MQTT broker, through libmosquitto, driven from the
// event loop: libmosquitto runs no thread of its own. The link takes libmosquitto's
// socket and waits on it with Asio, calling mosquitto_loop_read when it is readable,
// mosquitto_loop_write when libmosquitto has bytes to send and it is writable, and
// mosquitto_loop_misc at least once a second (keep-alive pings). libmosquitto's
// callbacks therefore run inside those calls, on the loop's thread, and messages
// published from anywhere on the loop are written at once.
//
// The session is persistent (clean session off, a fixed client id), and requests are
// subscribed with QoS 1: what is published to them while the bridge is away waits at
// the broker. The last will, "offline" retained on the availability topic, tells
// subscribers when the bridge goes without a word. A lost connection is made again
// after 1 s, then at pauses that double up to 60 s, and back to 1 s once the broker
// has accepted the link.
//
// Threading: the event loop's thread only.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/error.h"

struct mosquitto;
struct mosquitto_message;

namespace vorn::mqtt {

struct LinkSettings {
  std::string host;
  int port = 1883;
  bool tls = false;
  std::string ca_file;  // with TLS; empty: the system's store
  std::string username;
  std::string password;
  std::string client_id;
  // A persistent session: what is published to the subscriptions while the link is
  // down waits at the broker.
  bool persistent = true;
  int keepalive_seconds = 60;
  std::string will_topic;
  std::string will_payload;
};

struct LinkHandlers {
  // The broker accepted the connection (each time): subscribe and publish here.
  std::function<void()> connected;
  std::function<void(const std::string& topic, std::string payload)> message;
};

inline constexpr std::chrono::seconds kFirstReconnectPause{1};
inline constexpr std::chrono::seconds kLongestReconnectPause{60};

class MqttLink {
 public:
  // Sets libmosquitto up (the will, TLS, credentials); connects only in Run.
  static Result<std::unique_ptr<MqttLink>> Create(asio::any_io_executor executor,
                                                  const LinkSettings& settings,
                                                  LinkHandlers handlers);
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Connects, and connects again whenever the link is lost, until Stop. With
  // `once`, returns after the first connection ends or fails instead.
  asio::awaitable<void> Run(bool once = false);
  // Ends the link with a DISCONNECT (the will is not sent) and ends Run.
  void Stop();

  bool connected() const { return connected_; }
  // Fails when the broker is not connected: the message is not kept.
  Result<void> Publish(const std::string& topic, std::string_view payload, int qos, bool retain);
  Result<void> Subscribe(const std::string& topic, int qos);
  // Whether libmosquitto has messages waiting to be written, or unacknowledged.
  bool Idle() const;

 private:
  MqttLink(asio::any_io_executor executor, LinkSettings settings, LinkHandlers handlers);

  // Serves one connection until it is lost; true when the broker had accepted it.
  asio::awaitable<bool> Serve();
  void Release();

  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnPublish(mosquitto*, void* self, int mid);

  asio::any_io_executor executor_;
  LinkSettings settings_;
  LinkHandlers handlers_;
  mosquitto* mosq_ = nullptr;
  std::optional<asio::posix::stream_descriptor> socket_;
  bool connected_ = false;
  bool accepted_ = false;  // this connection was accepted by the broker
  bool stopping_ = false;
  bool started_ = false;
  std::set<int> unacknowledged_;  // message ids of QoS 1 publications
};

}  // namespace vorn::mqtt
