// SPDX-License-Identifier: Apache-2.0
#pragma once
// The printer the bridge serves, which names its topics: the name configured, else
// the address configured, else the first printer that vornd finds ("printer.list"),
// whose address is then used for every request, so that the topics always lead to
// the same printer. Until vornd finds one, it asks again at growing pauses, up to a
// minute apart.
//
// Threading: the event loop's thread.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "common/error.h"
#include "ipc/value.h"
#include "tools/vorn-mqtt/config.h"

namespace vorn::mqtt {

// The printer's id in topics; sets `config.address` when it had to be found.
asio::awaitable<Result<std::string>> FindPrinterId(Config& config, const std::string& socket_path);

// The first printer's address in the result of "printer.list", if any.
std::optional<std::string> FirstPrinterAddress(const ipc::Value& list);

}  // namespace vorn::mqtt
