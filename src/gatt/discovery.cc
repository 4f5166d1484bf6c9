// SPDX-License-Identifier: Apache-2.0
#include "gatt/discovery.h"

#include <algorithm>

#include "att/error_codes.h"
#include "gatt/declarations.h"

namespace vorn::gatt {
namespace {

// Turns ATT answers into lists of services, characteristics and descriptors. Each of the three
// procedures keeps a cursor, `start`, sends a request for the handles from there on through Step,
// checks the entries that come back and moves the cursor past each accepted one. They build on
// each other: a found service gives the range to search for characteristics, and a
// characteristic's value and end handles give the range for its descriptors. Nothing is kept
// between calls, and a failure drops the entries gathered so far.
constexpr std::uint16_t kLastHandle = 0xFFFF;

std::unexpected<Error> InvalidResponse() { return Fail("invalid response"); }

// One step of a procedure: the answer's PDU, or empty at Attribute Not Found.
asio::awaitable<Result<std::optional<Bytes>>> Step(att::Client& client, Bytes request) {
  // Two kinds of failure are kept apart: a request that got no answer passes on the client's
  // error, while an ATT error in the answer is either the normal end of the walk or a failure with
  // its own text.
  auto answer = co_await client.Request(std::move(request));
  if (!answer) co_return Fail(answer.error());
  if (answer->error) {
    if (*answer->error == att::error::kAttributeNotFound) co_return std::optional<Bytes>{};
    co_return Fail(att::ErrorText(*answer->error));
  }
  co_return std::optional<Bytes>(std::move(answer->pdu));
}

}  // namespace

asio::awaitable<Result<std::vector<ble::Service>>> DiscoverPrimaryServices(
    att::Client& client, const std::vector<ble::Uuid>& uuids) {
  std::vector<ble::Service> services;
  // Wider than a handle on purpose: after a group ending at 0xFFFF the cursor becomes 0x10000 and
  // the loop ends, where 16 bits would wrap to 0 and start again.
  std::uint32_t start = 0x0001;
  while (start <= kLastHandle) {
    // Built before the co_await: g++ 12 destroys a brace-initialised aggregate twice
    // inside a co_await expression (docs/reliability.md).
    Bytes request = att::ReadByGroupTypeRequest{static_cast<std::uint16_t>(start), kLastHandle,
                                                Uuid16Bytes(kPrimaryServiceType)}
                        .Build();
    auto step = co_await Step(client, std::move(request));
    if (!step) co_return Fail(step.error());
    if (!*step) break;
    auto response = att::ReadByGroupTypeResponse::Read(**step);
    if (!response) co_return InvalidResponse();
    for (const auto& entry : response->entries) {
      // `start` has already moved past the previous entry, so this also refuses overlaps within
      // one answer: after a group 0x0001 to 0x0005 it is 0x0006, and an entry at 0x0005 fails.
      if (entry.handle < start || entry.end_group_handle < entry.handle) co_return InvalidResponse();
      ble::Uuid uuid(entry.value);
      if (std::ranges::find(uuids, uuid) != uuids.end()) {
        services.push_back({uuid, entry.handle, entry.end_group_handle, {}});
      }
      // Moves on for services that were not asked for too; otherwise the next request would find
      // them again.
      start = std::uint32_t{entry.end_group_handle} + 1;
    }
  }
  co_return services;
}

asio::awaitable<Result<std::vector<ble::Characteristic>>> DiscoverCharacteristics(
    att::Client& client, const ble::Service& service) {
  std::vector<ble::Characteristic> characteristics;
  std::uint32_t start = service.start_handle;
  const std::uint16_t end = service.end_handle;
  // A service whose start handle is 0 gives an empty list without any request, as 0 is not a valid
  // attribute handle.
  while (start != 0 && start <= end) {
    Bytes request = att::ReadByTypeRequest{static_cast<std::uint16_t>(start), end,
                                           Uuid16Bytes(kCharacteristicType)}
                        .Build();
    auto step = co_await Step(client, std::move(request));
    if (!step) co_return Fail(step.error());
    if (!*step) break;
    auto response = att::ReadByTypeResponse::Read(**step);
    if (!response) co_return InvalidResponse();
    for (const auto& entry : response->entries) {
      auto declaration = CharacteristicDeclaration::Read(entry.value);
      // The value must lie after its declaration, which guarantees that the cursor set below ends
      // up beyond this entry.
      if (!declaration || entry.handle < start || entry.handle > end ||
          declaration->value_handle <= entry.handle) {
        co_return InvalidResponse();
      }
      ble::Characteristic characteristic;
      characteristic.uuid = ble::Uuid(declaration->uuid);
      characteristic.properties = declaration->properties;
      characteristic.declaration_handle = entry.handle;
      characteristic.value_handle = declaration->value_handle;
      characteristics.push_back(std::move(characteristic));
      start = std::uint32_t{declaration->value_handle} + 1;
    }
  }
  // An end handle depends on the next declaration, which may come in a later answer, so this runs
  // once all are known. With declarations at 0x0010 and 0x0015 in a service ending at 0x0020, the
  // ends are 0x0014 and 0x0020.
  for (std::size_t i = 0; i < characteristics.size(); ++i) {
    characteristics[i].end_handle =
        i + 1 < characteristics.size()
            ? static_cast<std::uint16_t>(characteristics[i + 1].declaration_handle - 1)
            : end;
  }
  co_return characteristics;
}

asio::awaitable<Result<std::vector<ble::Descriptor>>> DiscoverDescriptors(
    att::Client& client, const ble::Characteristic& characteristic) {
  std::vector<ble::Descriptor> descriptors;
  // When the value is the characteristic's last handle, `start` is already past `end` and the
  // result is empty without a request.
  std::uint32_t start = std::uint32_t{characteristic.value_handle} + 1;
  const std::uint16_t end = characteristic.end_handle;
  while (start <= end) {
    Bytes request = att::FindInformationRequest{static_cast<std::uint16_t>(start), end}.Build();
    auto step = co_await Step(client, std::move(request));
    if (!step) co_return Fail(step.error());
    if (!*step) break;
    auto response = att::FindInformationResponse::Read(**step);
    if (!response) co_return InvalidResponse();
    for (const auto& entry : response->entries) {
      if (entry.handle < start || entry.handle > end) co_return InvalidResponse();
      descriptors.push_back({entry.handle, ble::Uuid(entry.uuid)});
      start = std::uint32_t{entry.handle} + 1;
    }
  }
  co_return descriptors;
}

}  // namespace vorn::gatt
