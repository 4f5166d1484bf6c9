// SPDX-License-Identifier: Apache-2.0
#pragma once
// The completion token of every awaited Asio operation here: the operation's error
// comes back as the first element of a tuple instead of being thrown, so errors stay
// values.

// Debian 12's Asio (1.22) has as_tuple only in asio::experimental; Debian 13's (1.30)
// has it in asio, and with deprecated names off (ASIO_NO_DEPRECATED) only there. The
// experimental header exists in both (in 1.30 it brings in the new one), and a lookup
// through both namespaces finds whichever the installed Asio has: one spelling for
// both releases. Name lookup is the only thing that differs, so nothing here depends on
// a version number.
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace vorn {

namespace asio_as_tuple {
using namespace asio;
using namespace asio::experimental;
}  // namespace asio_as_tuple

inline constexpr auto kNoThrow = asio_as_tuple::as_tuple(asio::use_awaitable);

}  // namespace vorn
