// SPDX-License-Identifier: Apache-2.0
#pragma once
// GATT discovery procedures over an ATT client (Bluetooth Core Specification, Vol 3,
// Part G, 4.4 to 4.7). Each procedure walks the handle space with one request after
// another, ends at Attribute Not Found or the end of its range, and fails with the
// text of any other ATT error, or "invalid response" for an answer of the wrong form.
// Every answer must move forward through the range (handles in order, inside the
// range asked for); one that does not is an invalid response, so no peer can keep a
// procedure going round in circles.
//
// Threading: one event-loop thread; the caller serialises procedures on a link.

#include <asio/awaitable.hpp>
#include <vector>

#include "att/client.h"
#include "ble/central.h"

namespace vorn::gatt {

// Primary services whose UUID has the same length and bytes as one of `uuids`, in
// handle order (Read By Group Type for 0x2800 over 0x0001 to 0xFFFF).
asio::awaitable<Result<std::vector<ble::Service>>> DiscoverPrimaryServices(
    att::Client& client, const std::vector<ble::Uuid>& uuids);

// Every characteristic of `service`, in handle order, with end handles (Read By Type
// for 0x2803 over the service's range).
asio::awaitable<Result<std::vector<ble::Characteristic>>> DiscoverCharacteristics(
    att::Client& client, const ble::Service& service);

// The descriptors after the characteristic's value up to its end handle (Find
// Information). The first 16-bit 0x2902 among them is the CCCD.
asio::awaitable<Result<std::vector<ble::Descriptor>>> DiscoverDescriptors(
    att::Client& client, const ble::Characteristic& characteristic);

}  // namespace vorn::gatt
