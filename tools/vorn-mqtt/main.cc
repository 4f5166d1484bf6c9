// SPDX-License-Identifier: Apache-2.0
// vorn-mqtt: a bridge between an MQTT broker and vornd, which Home Assistant finds by
// itself. Options are read here over the configuration file; bridge.h does the work.

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include "common/no_throw.h"
#include "common/wakeup.h"
#include "client/connection.h"
#include "raster/image_source.h"
#include "tools/vorn-mqtt/bridge.h"
#include "tools/vorn-mqtt/printer_lookup.h"

namespace {

using namespace vorn;
using namespace vorn::mqtt;

// Turns the command line and the configuration file into one checked Config, then runs either the
// bridge or the one-time removal of the discovery configs. The work happens on a single io_context
// in the main thread: one coroutine finds the printer's id, since topics and client id depend on
// it, and then starts the chosen task. A signal handler shares `bridge` and the loop with that
// coroutine. The coroutine leaves its result in `status`, which main returns after the loop has
// stopped.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// How long --remove-discovery waits for the broker to take the removals.
constexpr std::chrono::seconds kRemovalLimit{30};

// Prints and returns the failure status together, so that a caller can report and leave in one
// statement. Usage errors do not go through here, as they end with kExitUsage.
int Fault(const std::string& text) {
  std::fprintf(stderr, "vorn-mqtt: %s\n", text.c_str());
  return kExitFailure;
}

// Publishes the empty retained configs that remove the entities, and leaves.
asio::awaitable<int> RemoveDiscovery(const Config& config, const std::string& printer_id,
                                     LinkSettings link) {
  auto executor = co_await asio::this_coro::executor;
  const Topics topics(config.base_topic, printer_id);
  const DeviceInfo device{printer_id, config.address, VORN_MQTT_VERSION};
  bool sent = false;
  std::unique_ptr<MqttLink> broker;
  Wakeup done(executor);
  LinkHandlers handlers;
  // Runs inside broker->Run, once the broker has accepted the login, so `broker` is set by then.
  // When a publish fails, `sent` stays false, and the wait below ends at the deadline or with the
  // connection. QoS 1 gives Idle acknowledgements to wait for, and an empty retained payload makes
  // the broker drop the config it holds.
  handlers.connected = [&] {
    for (const DiscoveryMessage& message : RemovalMessages(config.discovery_prefix, topics, device)) {
      if (auto published = broker->Publish(message.topic, "", 1, true); !published) {
        std::fprintf(stderr, "vorn-mqtt: %s\n", published.error().text().c_str());
        return;
      }
    }
    sent = true;
    done.Notify();
  };
  // A client of its own, so that a running bridge keeps its session.
  link.will_topic.clear();
  // A broker closes the older connection when a second client comes with the same id, so the
  // suffix keeps the running bridge connected. With `persistent` off, the broker keeps no session
  // for this short-lived id.
  link.client_id += "-removal";
  link.persistent = false;
  auto created = MqttLink::Create(executor, link, std::move(handlers));
  if (!created) co_return Fault(created.error().text());
  broker = std::move(*created);
  bool run_ended = false;
  // The coroutine uses `broker`, `run_ended` and `done` by reference, so this function must not
  // return before `run_ended` is true. Run(true) makes a single attempt: a refused or lost
  // connection ends it without a retry.
  asio::co_spawn(executor, [&]() -> asio::awaitable<void> {
    co_await broker->Run(true);
    run_ended = true;
    done.Notify();
  }, asio::detached);
  const ClockTime deadline = Now(executor) + kRemovalLimit;
  // Idle also holds before anything has been published, so it counts only together with `sent`.
  // Acknowledgements do not notify `done`, which is why the loop looks again after 50 ms at the
  // latest.
  while (!run_ended && Now(executor) < deadline && !(sent && broker->Idle())) {
    (void)co_await done.WaitFor(std::chrono::milliseconds(50));
  }
  const bool idle = sent && broker->Idle();
  // Stop only asks Run to end. The loop after it waits until Run has returned, because the locals
  // it refers to go away with this function.
  broker->Stop();
  while (!run_ended) (void)co_await done.WaitFor(std::chrono::milliseconds(50));
  if (!idle) co_return Fault("the broker did not take the removal of the discovery configs");
  std::fprintf(stderr, "vorn-mqtt: removed the Home Assistant discovery configs of %s\n",
               printer_id.c_str());
  co_return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "vorn-mqtt: a bridge between an MQTT broker and vornd. Messages on vorn/ID/print/text, "
      "print/markup, print/image, print (JSON), eject and retract print on the MXW01 or move "
      "its paper; results go to vorn/ID/job, the printer's state to vorn/ID/state, and Home "
      "Assistant finds the printer by MQTT discovery. Settings come from the configuration "
      "file; the options override it."};
  std::string config_path = kDefaultConfigPath;
  // An empty optional means the option was not given. Filling in defaults here would overwrite
  // what the configuration file says.
  std::optional<std::string> host, ca_file, username, password_file, client_id, base_topic,
      printer_name, address, socket, discovery_prefix;
  std::optional<int> port, keepalive, state_minutes, queue_limit, button_lines, max_payload_kib,
      cool_minutes;
  // Plain flags can only switch something on: without --tls, a file that turns TLS on still has
  // its way.
  bool tls = false, no_discovery = false, remove_discovery = false;
  // Kept for its count() after parsing, which tells a path the user named from the default one,
  // even when both are the same text.
  CLI::Option* config_option =
      app.add_option("--config", config_path, "The configuration file (key = value lines)")
          ->capture_default_str();
  app.add_option("--host", host, "The broker's host name or address (default: localhost)");
  app.add_option("--port", port, "The broker's port (default: 1883, or 8883 with TLS)")
      ->check(CLI::Range(1, 65535));
  app.add_flag("--tls", tls, "Speak TLS to the broker, checking its certificate");
  app.add_option("--ca-file", ca_file,
                 "The certificate authority that signed the broker's certificate, in PEM "
                 "(default: the system's store)");
  app.add_option("--username", username, "The user name the broker knows the bridge by");
  app.add_option("--password-file", password_file,
                 "A file whose first line is the password (never on the command line)");
  app.add_option("--client-id", client_id, "The MQTT client id (default: vorn-mqtt-ID)");
  app.add_option("--keepalive", keepalive, "Seconds between keep-alive pings (default: 60)")
      ->check(CLI::Range(5, 3600));
  app.add_option("--base-topic", base_topic, "The first levels of every topic (default: vorn)");
  app.add_option("--printer-name", printer_name,
                 "The printer's ID in topics (default: its address without colons)");
  app.add_option("--address", address,
                 "The printer's Bluetooth address (default: the first printer vornd finds)");
  app.add_option("--socket", socket,
                 "vornd's socket (default: $XDG_RUNTIME_DIR/vorn/vornd.sock, else "
                 "/run/vorn/vornd.sock); a name beginning with @ is an abstract socket");
  app.add_flag("--no-discovery", no_discovery, "Send no Home Assistant discovery configs");
  app.add_option("--discovery-prefix", discovery_prefix,
                 "Home Assistant's discovery prefix (default: homeassistant)");
  app.add_option("--state-minutes", state_minutes,
                 "Minutes between readings of the printer's state; each is a radio "
                 "connection (default: 30)")
      ->check(CLI::Range(1, 24 * 60));
  app.add_option("--max-payload-kib", max_payload_kib,
                 "The largest request taken, in KiB (default: 4096)")
      ->check(CLI::Range(1, 256 * 1024));
  app.add_option("--queue-limit", queue_limit,
                 "Requests that may wait behind the one at the printer (default: 16)")
      ->check(CLI::Range(0, 1000));
  app.add_option("--button-lines", button_lines,
                 "Lines the eject and retract buttons move (default: 120)")
      ->check(CLI::Range(1, 65535));
  app.add_option("--cool-minutes", cool_minutes,
                 "How long a print waits for an overheated printer to cool; 0 refuses it at "
                 "once (default: 10)")
      ->check(CLI::Range(0, 120));
  app.add_flag("--remove-discovery", remove_discovery,
               "Clear the retained Home Assistant discovery configs, and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help as well as for errors. exit() prints the matching text and returns 0
    // for help, and its various error codes become kExitUsage.
    const int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }

  // A missing file at the default path is accepted and leaves the built-in defaults, but a file
  // named with --config must exist.
  auto loaded = LoadConfigFile(config_path, config_option->count() > 0);
  if (!loaded) return Fault(loaded.error().text());
  Config config = std::move(*loaded);
  if (host) config.host = *host;
  if (port) config.port = *port;
  if (tls) config.tls = true;
  if (ca_file) config.ca_file = *ca_file;
  if (username) config.username = *username;
  // A password read here replaces one from the configuration file. It is read before CheckConfig,
  // which looks at user name and password together.
  if (password_file) {
    auto password = ReadSecretFile(*password_file);
    if (!password) return Fault(password.error().text());
    config.password = std::move(*password);
  }
  if (client_id) config.client_id = *client_id;
  if (keepalive) config.keepalive_seconds = *keepalive;
  if (base_topic) config.base_topic = *base_topic;
  if (printer_name) config.printer_name = *printer_name;
  if (address) config.address = *address;
  if (socket) config.socket = *socket;
  if (no_discovery) config.discovery = false;
  if (discovery_prefix) config.discovery_prefix = *discovery_prefix;
  if (state_minutes) config.state_minutes = *state_minutes;
  // 4096 KiB becomes 4194304 bytes, the same as Config's default. The largest value the option
  // takes, 262144 KiB, becomes 268435456 bytes.
  if (max_payload_kib) config.max_payload_bytes = static_cast<std::size_t>(*max_payload_kib) * 1024;
  if (queue_limit) config.queue_limit = *queue_limit;
  if (button_lines) config.button_lines = *button_lines;
  if (cool_minutes) config.cool_minutes = *cool_minutes;
  // Runs after the options are laid over the file, because its rules join settings that may come
  // from either. A conflict ends with the usage status even when the value stood in the file.
  if (auto checked = CheckConfig(config); !checked) {
    std::fprintf(stderr, "vorn-mqtt: %s\n", checked.error().text().c_str());
    return kExitUsage;
  }
  if (auto started = raster::InitImaging("vorn-mqtt"); !started) return Fault(started.error().text());
  // A peer that goes away mid-write is an error to handle, not a signal that ends us.
  std::signal(SIGPIPE, SIG_IGN);

  // vornctl's rule: the socket named, else the daemon's own path for this environment.
  const std::string socket_path = client::DaemonSocketPath(config.socket);
  asio::io_context loop;
  int status = kExitOk;
  // Declared after `loop`, so it is destroyed before the loop whose executor it was given. While
  // it is null, the signal handler knows that there is no bridge to take down.
  std::unique_ptr<Bridge> bridge;
  asio::signal_set signals(loop, SIGINT, SIGTERM);
  asio::steady_timer last_chance(loop);
  // Waits for one signal only. The set stays registered, so a second SIGINT during the shutdown is
  // caught and changes nothing.
  signals.async_wait([&](const std::error_code& error, int) {
    if (error) return;
    // True during the printer lookup and during --remove-discovery, where the loop is simply
    // stopped.
    if (!bridge) {
      loop.stop();
      return;
    }
    // The bridge says "offline" and leaves the broker; its coroutines then end and
    // stop the loop, or, should one hang, the loop stops a little later.
    bridge->Stop();
    // If Run returns within the five seconds, the coroutine below stops the loop first and this
    // timer no longer matters.
    last_chance.expires_after(std::chrono::seconds(5));
    last_chance.async_wait([&](const std::error_code&) { loop.stop(); });
  });
  // Each way out sets `status` where needed and then stops the loop. Without that stop, the
  // pending signal wait would keep loop.run() from returning.
  asio::co_spawn(loop, [&]() -> asio::awaitable<void> {
    auto id = co_await FindPrinterId(config, socket_path);
    if (!id) {
      status = Fault(id.error().text());
      loop.stop();
      co_return;
    }
    if (remove_discovery) {
      status = co_await RemoveDiscovery(config, *id, BrokerSettings(config, *id));
      loop.stop();
      co_return;
    }
    // From this assignment on, a signal takes the orderly path through Bridge::Stop.
    bridge = std::make_unique<Bridge>(loop.get_executor(), config, *id, socket_path, VORN_MQTT_VERSION);
    if (auto started = bridge->Start(); !started) {
      status = Fault(started.error().text());
      loop.stop();
      co_return;
    }
    std::fprintf(stderr, "vorn-mqtt: bridging %s/%s to vornd at %s\n", config.base_topic.c_str(),
                 id->c_str(), socket_path.c_str());
    co_await bridge->Run();
    loop.stop();
  }, asio::detached);
  // Handlers and coroutines run inside this call, on this thread, so `status` and `bridge` need no
  // lock.
  loop.run();
  return status;
}
