// SPDX-License-Identifier: Apache-2.0
#include "mxw01/profile.h"

#include <cstdio>
#include <cstdlib>

namespace vorn::mxw01 {
namespace {

// Runs during static initialization, where no caller could take an error, so it prints the reason
// and leaves through _Exit, which runs no static destructors or atexit handlers.
ble::Uuid ParseOrExit(std::string_view text) {
  auto uuid = ble::Uuid::Parse(text);
  if (!uuid) {
    std::fprintf(stderr, "mxw01 profile: %s\n", uuid.error().text().c_str());
    std::_Exit(1);
  }
  return *std::move(uuid);
}

}  // namespace

const ble::Uuid MainServiceUUID = ParseOrExit("ae30");
const ble::Uuid PrintCharacteristic = ParseOrExit("ae01");
const ble::Uuid NotifyCharacteristic = ParseOrExit("ae02");
const ble::Uuid DatCharacteristic = ParseOrExit("ae03");

}  // namespace vorn::mxw01
