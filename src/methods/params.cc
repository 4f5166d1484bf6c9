// SPDX-License-Identifier: Apache-2.0
#include "methods/params.h"

#include <cmath>
#include <limits>

#include "common/failure_phrases.h"

namespace vorn::methods {
namespace {

// Yields null for an absent key, so each reader can tell that from a present value. The pointer
// reaches into params and holds only while that object is unchanged.
const ipc::Value* Lookup(const ipc::Object& params, std::string_view key) {
  auto it = params.find(std::string(key));
  return it == params.end() ? nullptr : &it->second;
}

// 2^63, exactly representable; every double at or above it lies beyond int64.
constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

std::string getString(const ipc::Object& params, std::string_view key) {
  const ipc::Value* value = Lookup(params, key);
  if (value == nullptr) return {};
  const std::string* text = value->AsString();
  return text ? *text : std::string();
}

std::int64_t getInt(const ipc::Object& params, std::string_view key) {
  const ipc::Value* value = Lookup(params, key);
  if (value == nullptr || !value->is_number()) return 0;
  // An integer is returned directly; a detour through double would lose low digits above 2^53.
  if (auto integer = value->AsInteger()) return *integer;
  double number = *value->AsNumber();
  // NaN fails every comparison, so without this test it would pass both range checks and reach the
  // cast.
  if (std::isnan(number)) return 0;
  // Both ends are settled before the cast, because converting a double outside the int64 range is
  // undefined behaviour.
  if (number >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (number <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number);
}

Error Invalid(std::string_view key) {
  return Error(std::string(phrases::kInvalid) + " " + std::string(key), Cause::kInvalidRequest);
}

Result<bool> getFlag(const ipc::Object& params, std::string_view key) {
  const ipc::Value* value = Lookup(params, key);
  if (value == nullptr) return false;
  if (auto flag = value->AsBool()) return *flag;
  return Fail(Invalid(key));
}

}  // namespace vorn::methods
