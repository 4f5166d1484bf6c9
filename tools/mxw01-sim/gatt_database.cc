// SPDX-License-Identifier: Apache-2.0
#include "tools/mxw01-sim/gatt_database.h"

namespace vorn::sim {
namespace {

// Builds the attribute table from the simulator's options and looks attributes up by handle or
// role. Build works in handle order: AddService opens a group, AddCharacteristic appends to it,
// and CloseService records where it ended. A handle is the vector index plus one, so attributes
// may only be appended; Find and the handles stored inside declarations rely on it.
constexpr std::uint16_t kServiceUuid = 0xAE30;
constexpr std::uint16_t kCommandUuid = 0xAE01;
constexpr std::uint16_t kNotifyUuid = 0xAE02;
constexpr std::uint16_t kDataUuid = 0xAE03;

}  // namespace

ble::Uuid Expand16(std::uint16_t value) {
  // 0000xxxx-0000-1000-8000-00805F9B34FB, least significant byte first.
  Bytes bytes{0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
              0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The 16-bit value sits in bytes 12 and 13, low byte first: 0xAE30 puts 0x30 in byte 12 and 0xAE
  // in byte 13.
  bytes[12] = static_cast<std::uint8_t>(value);
  bytes[13] = static_cast<std::uint8_t>(value >> 8);
  return ble::Uuid(std::move(bytes));
}

GattDatabase GattDatabase::Build(const SimOptions& options) {
  const Faults& faults = options.faults;
  GattDatabase db;
  db.AddService(ble::Uuid::From16(kGapService));
  db.AddCharacteristic(ble::Uuid::From16(kDeviceNameType), kPropRead, Role::kOther,
                       Bytes(options.name.begin(), options.name.end()));
  db.AddCharacteristic(ble::Uuid::From16(kAppearanceType), kPropRead, Role::kOther,
                       Bytes{0x00, 0x00});
  db.CloseService();
  // Extra services come before AE30 and have no characteristics, so each takes one handle and
  // moves the printer's own handles up by one. Without extras the GAP service takes handles 1 to 5
  // and AE30 is declared at 6.
  for (std::uint32_t i = 0; i < options.att_faults.extra_services; ++i) {
    db.AddService(ExtraServiceUuid(i));
    db.CloseService();
  }

  db.AddService(faults.service_uuid_128 ? Expand16(kServiceUuid) : ble::Uuid::From16(kServiceUuid));
  db.AddCharacteristic(ble::Uuid::From16(kCommandUuid), kPropWriteWithoutResponse,
                       faults.two_command_chars ? Role::kCommandDecoy : Role::kCommand);
  if (!faults.omit_notify) {
    db.AddCharacteristic(ble::Uuid::From16(kNotifyUuid), kPropNotify, Role::kNotify);
  }
  if (!faults.omit_data) {
    db.AddCharacteristic(ble::Uuid::From16(kDataUuid), kPropWriteWithoutResponse, Role::kData);
  }
  // The working AE01 is added last, so its handle is higher than the decoy's.
  if (faults.two_command_chars) {
    db.AddCharacteristic(ble::Uuid::From16(kCommandUuid), kPropWriteWithoutResponse,
                         Role::kCommand);
  }
  db.CloseService();
  return db;
}

void GattDatabase::AddService(const ble::Uuid& uuid) {
  // The index is kept because the group's last handle is unknown until its characteristics are in.
  // One index means one open service at a time.
  open_service_ = attributes_.size();
  Attribute declaration;
  declaration.handle = static_cast<std::uint16_t>(attributes_.size() + 1);
  declaration.type = ble::Uuid::From16(kPrimaryServiceType);
  declaration.value = uuid.bytes();
  declaration.readable = true;
  attributes_.push_back(std::move(declaration));
}

void GattDatabase::AddCharacteristic(const ble::Uuid& uuid, std::uint8_t properties, Role role,
                                     Bytes value) {
  auto declaration_handle = static_cast<std::uint16_t>(attributes_.size() + 1);
  // The declaration carries the handle of the value that follows it, so both are worked out before
  // either is appended.
  auto value_handle = static_cast<std::uint16_t>(declaration_handle + 1);

  Attribute declaration;
  declaration.handle = declaration_handle;
  declaration.type = ble::Uuid::From16(kCharacteristicType);
  ByteWriter declared;
  declared.U8(properties).U16(value_handle).Append(uuid.bytes());
  declaration.value = declared.Take();
  declaration.readable = true;
  attributes_.push_back(std::move(declaration));

  Attribute characteristic;
  characteristic.handle = value_handle;
  characteristic.type = uuid;
  characteristic.value = std::move(value);
  characteristic.readable = (properties & kPropRead) != 0;
  characteristic.writable_without_response = (properties & kPropWriteWithoutResponse) != 0;
  characteristic.role = role;
  attributes_.push_back(std::move(characteristic));

  if ((properties & kPropNotify) != 0) {
    Attribute cccd;
    // The CCCD directly follows the value and starts as 00 00, notifications off. It is the one
    // attribute here that takes a Write Request. The subscription itself is kept per link in
    // AttServer, which holds this table as const.
    cccd.handle = static_cast<std::uint16_t>(value_handle + 1);
    cccd.type = ble::Uuid::From16(kCccdType);
    cccd.value = Bytes{0x00, 0x00};
    cccd.readable = true;
    cccd.writable = true;
    cccd.role = Role::kNotifyCccd;
    attributes_.push_back(std::move(cccd));
  }
}

void GattDatabase::CloseService() {
  // The last attribute's handle equals the table's size. A service without characteristics ends at
  // its own handle.
  attributes_[open_service_].group_end = static_cast<std::uint16_t>(attributes_.size());
}

const Attribute* GattDatabase::Find(std::uint16_t handle) const {
  // Handle 0 is not valid in ATT. In a table of 13 attributes, 13 maps to index 12 and 14 gives
  // null.
  if (handle == 0 || handle > attributes_.size()) return nullptr;
  return &attributes_[handle - 1];
}

std::optional<std::uint16_t> GattDatabase::HandleOf(Role role) const {
  std::optional<std::uint16_t> found;
  for (const Attribute& attribute : attributes_) {
    // The search goes on after a match, so the highest handle wins. The result is empty when the
    // role was left out, as with the notify fault.
    if (attribute.role == role) found = attribute.handle;
  }
  return found;
}

}  // namespace vorn::sim
