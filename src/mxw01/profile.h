// SPDX-License-Identifier: Apache-2.0
#pragma once
// The MXW01's GATT profile: one primary service with a command characteristic (takes
// command frames), a notification characteristic (carries the printer's answers) and a
// raster data characteristic (takes raster bytes), and how the printer is recognised
// in a scan.
//
// The UUIDs are parsed from their texts before main runs; a text that does not parse
// ends the process with status 1.

#include <chrono>
#include <string_view>

#include "ble/uuid.h"

namespace vorn::mxw01 {

extern const ble::Uuid MainServiceUUID;       // "ae30"
extern const ble::Uuid PrintCharacteristic;   // "ae01": command frames
extern const ble::Uuid NotifyCharacteristic;  // "ae02": answers, as notifications
extern const ble::Uuid DatCharacteristic;     // "ae03": raster bytes

// The longest that one scan for the printer runs.
inline constexpr std::chrono::seconds ScanTimeout{10};
// The advertised local name that identifies the printer when no address is given.
inline constexpr std::string_view TargetPrinterName = "MXW01";

}  // namespace vorn::mxw01
