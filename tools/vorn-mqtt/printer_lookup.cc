// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-mqtt/printer_lookup.h"

#include <chrono>
#include <cstdio>

#include "common/clock.h"
#include "common/wakeup.h"
#include "raster/print_jobs.h"
#include "tools/vorn-mqtt/printer_talk.h"
#include "tools/vorn-mqtt/topics.h"
#include "tools/vorn-mqtt/vornd_link.h"

namespace vorn::mqtt {

// Gives nothing when the list is absent or empty, or when its first entry has no string for an
// address; later entries are not tried.
std::optional<std::string> FirstPrinterAddress(const ipc::Value& list) {
  const ipc::Value* printers = list.Find("printers");
  const ipc::Array* found = printers ? printers->AsArray() : nullptr;
  if (found == nullptr || found->empty()) return std::nullopt;
  const ipc::Value* address = found->front().Find("address");
  if (address == nullptr || !address->is_string()) return std::nullopt;
  return *address->AsString();
}

// Without a configured name or address this does not give up: each failure is logged and followed
// by another attempt. Both arguments are references held across suspensions, so they must outlive
// the coroutine.
asio::awaitable<Result<std::string>> FindPrinterId(Config& config, const std::string& socket_path) {
  // With only a name configured, config.address stays unset, and vornd is not asked.
  if (!config.printer_name.empty() || config.address) {
    co_return PrinterId(config.printer_name, config.address.value_or(""));
  }
  VorndLink vornd(co_await asio::this_coro::executor, socket_path, {});
  auto pause = std::chrono::seconds(5);
  for (unsigned id = 1;; ++id) {
    auto reply = co_await vornd.Exchange(raster::RequestLine(std::to_string(id), "printer.list", {}));
    std::string why;
    if (reply) {
      auto list = ReadAnswer(*reply);
      if (list) {
        if (auto address = FirstPrinterAddress(*list)) {
          std::fprintf(stderr, "vorn-mqtt: serving the printer at %s\n", address->c_str());
          // Stored before returning, so that the config names the same printer as the id built on
          // the next line.
          config.address = *address;
          co_return PrinterId("", *address);
        }
        // Reached when vornd answered successfully but the list yielded no address.
        why = "vornd finds no printer in range";
      } else {
        why = client::ExplainFailure(list.error(), std::nullopt);
      }
    } else {
      why = reply.error().text();
    }
    std::fprintf(stderr,
                 "vorn-mqtt: no printer to serve yet (%s); looking again in %lld s "
                 "(address or printer_name in the configuration names one)\n",
                 why.c_str(), static_cast<long long>(pause.count()));
    co_await Sleep(pause);
    // The pauses run 5, 10, 20, 40 and then 60 s, as the doubled 80 is cut to the limit.
    pause = std::min(pause * 2, std::chrono::seconds(60));
  }
}

}  // namespace vorn::mqtt
