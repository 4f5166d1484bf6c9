// SPDX-License-Identifier: Apache-2.0
#pragma once
// A JSON value: the parameters of a request and the result of a method.
//
// Every number a request carries is decoded as a double; results the daemon builds
// may hold integers instead, which are written without fraction or exponent.
// Members of an object are kept in ascending byte order of their keys, which is also
// the order in which they are written. A record (the status and version answers) keeps
// its members in the order given, and is written in that order.
//
// Copying, comparing and destroying a value walk it with an explicit stack, so a value
// nested 10000 levels deep (the most a request line may carry) cannot overflow the
// call stack.
//
// Threading: a plain value type; no shared state.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vorn::ipc {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;
// Members in a fixed order of their own, as a record's fields stand.
struct Record {
  std::vector<std::pair<std::string, Value>> members;
};

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kInteger, kString, kArray, kObject, kRecord };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(double number) : data_(number) {}
  // Any integer but bool is held as an integer; an unsigned one beyond the int64_t
  // range, as a double.
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Value(T integer) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (integer > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
        data_ = static_cast<double>(integer);
        return;
      }
    }
    data_ = static_cast<std::int64_t>(integer);
  }
  Value(std::string text) : data_(std::move(text)) {}
  Value(std::string_view text) : data_(std::string(text)) {}
  Value(const char* text) : data_(std::string(text)) {}
  Value(Array array) : data_(std::move(array)) {}
  Value(Object object) : data_(std::move(object)) {}
  Value(Record record) : data_(std::move(record)) {}

  static Value Null() { return Value(); }
  static Value Bool(bool b) { return Value(b); }
  static Value Number(double number) { return Value(number); }
  static Value Integer(std::int64_t integer) { return Value(integer); }
  static Value String(std::string text) { return Value(std::move(text)); }
  static Value MakeArray(Array array = {}) { return Value(std::move(array)); }
  static Value MakeObject(Object object = {}) { return Value(std::move(object)); }

  Value(const Value& other);
  // Out of line: inlined moves of the variant draw false "may be used uninitialized"
  // warnings from g++ 12 in callers.
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (HasChildren()) ReleaseChildren();
  }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  // True for both numbers and integers.
  bool is_number() const { return kind() == Kind::kNumber || kind() == Kind::kInteger; }
  bool is_integer() const { return kind() == Kind::kInteger; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }
  bool is_record() const { return kind() == Kind::kRecord; }

  std::optional<bool> AsBool() const;
  // The number as a double; an integer converts.
  std::optional<double> AsNumber() const;
  // Only for integers the daemon built; decoded numbers are doubles.
  std::optional<std::int64_t> AsInteger() const;
  const std::string* AsString() const;
  const Array* AsArray() const;
  Array* AsArray();
  const Object* AsObject() const;
  Object* AsObject();
  const Record* AsRecord() const;

  // The member `key` of an object or record; null when this is neither or has no such
  // member.
  const Value* Find(std::string_view key) const;

  // Deep equality. Kinds must agree: the integer 3 differs from the double 3.
  friend bool operator==(const Value& a, const Value& b);

 private:
  using Data =
      std::variant<std::monostate, bool, double, std::int64_t, std::string, Array, Object, Record>;

  bool HasChildren() const {
    if (const Array* array = std::get_if<Array>(&data_)) return !array->empty();
    if (const Object* object = std::get_if<Object>(&data_)) return !object->empty();
    if (const Record* record = std::get_if<Record>(&data_)) return !record->members.empty();
    return false;
  }
  // Destroys the children one level at a time, never recursing.
  void ReleaseChildren();
  // Moves every child onto `out` and leaves this container empty.
  void MoveChildrenTo(std::vector<Value>& out);

  Data data_;
};

}  // namespace vorn::ipc
