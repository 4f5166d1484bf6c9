// SPDX-License-Identifier: Apache-2.0
#pragma once
// The printer's attribute table: the GAP service, then the primary service AE30 with
// its command (AE01), notification (AE02, with its CCCD) and raster data (AE03)
// characteristics. The fault options reshape it: AE02 or AE03 left out, a second AE01,
// AE30 declared in its 128-bit form.
//
// Threading: built once, then only read, from the event-loop thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "ble/uuid.h"
#include "common/bytes.h"
#include "tools/mxw01-sim/sim_options.h"

namespace vorn::sim {

// GATT attribute types and characteristic properties (Core Vol 3, Part G, 3).
inline constexpr std::uint16_t kPrimaryServiceType = 0x2800;
inline constexpr std::uint16_t kSecondaryServiceType = 0x2801;
inline constexpr std::uint16_t kCharacteristicType = 0x2803;
inline constexpr std::uint16_t kCccdType = 0x2902;
inline constexpr std::uint16_t kGapService = 0x1800;
inline constexpr std::uint16_t kDeviceNameType = 0x2A00;
inline constexpr std::uint16_t kAppearanceType = 0x2A01;
inline constexpr std::uint8_t kPropRead = 0x02;
inline constexpr std::uint8_t kPropWriteWithoutResponse = 0x04;
inline constexpr std::uint8_t kPropNotify = 0x10;

// What an attribute means to the printer behind the table.
enum class Role {
  kOther,
  kCommand,       // AE01 value: command frames
  kCommandDecoy,  // the lower AE01 of the two-AE01 fault: takes writes, acts on nothing
  kNotify,        // AE02 value
  kNotifyCccd,    // AE02's client characteristic configuration
  kData,          // AE03 value: raster bytes
};

struct Attribute {
  std::uint16_t handle = 0;
  ble::Uuid type;
  Bytes value;
  bool readable = false;
  bool writable = false;                // by Write Request
  bool writable_without_response = false;
  // For a service declaration, the last handle of its group.
  std::uint16_t group_end = 0;
  Role role = Role::kOther;
};

class GattDatabase {
 public:
  static GattDatabase Build(const SimOptions& options);

  const std::vector<Attribute>& attributes() const { return attributes_; }
  const Attribute* Find(std::uint16_t handle) const;
  // The value handle of the (last) attribute in that role.
  std::optional<std::uint16_t> HandleOf(Role role) const;

 private:
  void AddService(const ble::Uuid& uuid);
  // Declaration, value and (for notify) the CCCD.
  void AddCharacteristic(const ble::Uuid& uuid, std::uint8_t properties, Role role,
                         Bytes value = {});
  void CloseService();

  std::vector<Attribute> attributes_;
  std::size_t open_service_ = 0;
};

// The 128-bit form of a 16-bit UUID on the Bluetooth base UUID (Core Vol 3, Part B, 2.5.1).
ble::Uuid Expand16(std::uint16_t value);

}  // namespace vorn::sim
