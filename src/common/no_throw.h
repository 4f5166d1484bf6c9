// SPDX-License-Identifier: Apache-2.0
#pragma once
// The completion token of every awaited Asio operation here: the operation's error
// comes back as the first element of a tuple instead of being thrown, so errors stay
// values.

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace vorn {

inline constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace vorn
