// SPDX-License-Identifier: Apache-2.0
#pragma once
// H4 over a Unix stream socket: the byte stream of BlueZ's emulated controllers
// (btvirt) and of a controller proxied from elsewhere (btproxy).
//
// Threading: one event-loop thread, as Transport says.

#include <asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "hci/transport.h"

namespace vorn::hci {

// Connects to the socket at `path`; fails with "can't connect to PATH: reason".
asio::awaitable<Result<std::unique_ptr<Transport>>> ConnectH4Socket(asio::any_io_executor executor,
                                                                    std::string path);

// An H4 transport over an already connected stream socket (a socketpair in tests, or
// an accepted connection). Takes the descriptor over.
std::unique_ptr<Transport> MakeH4StreamTransport(asio::any_io_executor executor, int fd);

}  // namespace vorn::hci
