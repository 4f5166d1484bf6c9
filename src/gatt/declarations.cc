// SPDX-License-Identifier: Apache-2.0
#include "gatt/declarations.h"

namespace vorn::gatt {

// Converts a characteristic declaration to and from its bytes, with Build and Read keeping the
// same field order.
Bytes CharacteristicDeclaration::Build() const {
  return ByteWriter().U8(properties).U16(value_handle).Append(uuid).Take();
}

std::optional<CharacteristicDeclaration> CharacteristicDeclaration::Read(ByteView value) {
  // Three bytes of properties and handle plus a UUID of 2 or 16; this makes the unchecked reads
  // below valid.
  if (value.size() != 5 && value.size() != 19) return std::nullopt;
  ByteReader reader(value);
  CharacteristicDeclaration declaration;
  declaration.properties = *reader.U8();
  declaration.value_handle = *reader.U16();
  ByteView uuid = reader.Rest();
  declaration.uuid.assign(uuid.begin(), uuid.end());
  return declaration;
}

Bytes Uuid16Bytes(std::uint16_t uuid) { return ByteWriter().U16(uuid).Take(); }

}  // namespace vorn::gatt
