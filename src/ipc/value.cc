// SPDX-License-Identifier: Apache-2.0
#include "ipc/value.h"

#include <utility>

namespace vorn::ipc {

// Copies, moves, releases and compares value trees and gives typed access to their nodes. Copying,
// releasing and comparing keep their pending nodes in a heap vector, so depth costs memory and not
// call stack. Copy assignment runs the copy constructor and then move assignment, which hands an
// old tree to a local whose destructor ends in ReleaseChildren. Accessors answer a kind mismatch
// with an empty optional or a null pointer.
Value::Value(const Value& other) {
  // Each entry is a source node and the node of the copy that still has to be filled.
  std::vector<std::pair<const Value*, Value*>> work{{&other, this}};
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    // kind() is the variant's index cast to Kind, so the enumerators and the alternatives of Data
    // must stay in the same order for the std::get calls below to match.
    switch (from->kind()) {
      case Kind::kArray: {
        const Array& source = std::get<Array>(from->data_);
        // The copy gets its full size, all nulls, before any element's address is taken; growing
        // it later would move the elements and leave dangling pointers in `work`.
        Array& copy = to->data_.emplace<Array>(source.size());
        for (std::size_t i = 0; i < source.size(); ++i) work.emplace_back(&source[i], &copy[i]);
        break;
      }
      case Kind::kObject: {
        const Object& source = std::get<Object>(from->data_);
        Object& copy = to->data_.emplace<Object>();
        for (const auto& [key, member] : source) {
          // The source is walked in key order, so each key belongs at the end and the hint spares
          // a search. Map nodes do not move on insertion, so the slot's address stays valid.
          auto slot = copy.emplace_hint(copy.end(), key, Value());
          work.emplace_back(&member, &slot->second);
        }
        break;
      }
      case Kind::kRecord: {
        const Record& source = std::get<Record>(from->data_);
        Record& copy = to->data_.emplace<Record>();
        copy.members.resize(source.members.size());
        for (std::size_t i = 0; i < source.members.size(); ++i) {
          copy.members[i].first = source.members[i].first;
          work.emplace_back(&source.members[i].second, &copy.members[i].second);
        }
        break;
      }
      case Kind::kString:
        to->data_.emplace<std::string>(std::get<std::string>(from->data_));
        break;
      case Kind::kNull:
        to->data_.emplace<std::monostate>();
        break;
      case Kind::kBool:
        to->data_.emplace<bool>(std::get<bool>(from->data_));
        break;
      case Kind::kNumber:
        to->data_.emplace<double>(std::get<double>(from->data_));
        break;
      case Kind::kInteger:
        to->data_.emplace<std::int64_t>(std::get<std::int64_t>(from->data_));
        break;
    }
  }
}

// Being noexcept lets std::vector move values, not deep copy them, when it grows. A moved-from
// container keeps its kind but has no children left.
Value::Value(Value&& other) noexcept : data_(std::move(other.data_)) {}

Value& Value::operator=(const Value& other) {
  // The copy is finished before this value changes, so a failed allocation leaves it as it was,
  // and `other` may be this value or a node inside it.
  Value copy(other);
  *this = std::move(copy);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  // Without this check a self-move would give the children to `old` and lose them.
  if (this == &other) return *this;
  if (!HasChildren()) {
    data_ = std::move(other.data_);
    return *this;
  }
  // `other` may live inside this value: keep the old tree alive until the move is done.
  Value old(std::move(*this));
  // Moving the container into `old` hands over its storage without relocating the elements, so an
  // `other` inside the old tree is still the same node here. The rest of that tree is released on
  // return.
  data_ = std::move(other.data_);
  return *this;
}

// Each node gives its children to `pending` before it is destroyed, so its own destructor finds
// none and does not call back here. For [[1,2],3], `pending` first holds [1,2] and 3; 3 goes, then
// [1,2] is popped and puts 1 and 2 in its place.
void Value::ReleaseChildren() {
  std::vector<Value> pending;
  MoveChildrenTo(pending);
  while (!pending.empty()) {
    Value node = std::move(pending.back());
    pending.pop_back();
    node.MoveChildrenTo(pending);
  }
}

void Value::MoveChildrenTo(std::vector<Value>& out) {
  if (Array* array = std::get_if<Array>(&data_)) {
    for (Value& child : *array) out.push_back(std::move(child));
    // The elements destroyed here are already moved from and childless, so clearing does not
    // recurse.
    array->clear();
  } else if (Object* object = std::get_if<Object>(&data_)) {
    for (auto& member : *object) out.push_back(std::move(member.second));
    object->clear();
  } else if (Record* record = std::get_if<Record>(&data_)) {
    for (auto& member : record->members) out.push_back(std::move(member.second));
    record->members.clear();
  }
}

std::optional<bool> Value::AsBool() const {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<double> Value::AsNumber() const {
  if (const double* number = std::get_if<double>(&data_)) return *number;
  if (const std::int64_t* integer = std::get_if<std::int64_t>(&data_)) {
    // Beyond 2^53 the conversion may round: 9007199254740993 becomes 9007199254740992.
    return static_cast<double>(*integer);
  }
  return std::nullopt;
}

std::optional<std::int64_t> Value::AsInteger() const {
  if (const std::int64_t* integer = std::get_if<std::int64_t>(&data_)) return *integer;
  return std::nullopt;
}

const std::string* Value::AsString() const { return std::get_if<std::string>(&data_); }
const Array* Value::AsArray() const { return std::get_if<Array>(&data_); }
Array* Value::AsArray() { return std::get_if<Array>(&data_); }
const Object* Value::AsObject() const { return std::get_if<Object>(&data_); }
Object* Value::AsObject() { return std::get_if<Object>(&data_); }
const Record* Value::AsRecord() const { return std::get_if<Record>(&data_); }

const Value* Value::Find(std::string_view key) const {
  if (const Record* record = AsRecord()) {
    // Members are scanned in their own order, so of two with the same name the first is found.
    for (const auto& [name, member] : record->members) {
      if (name == key) return &member;
    }
    return nullptr;
  }
  const Object* object = AsObject();
  if (object == nullptr) return nullptr;
  // Object uses the default string comparison, which cannot look up a string_view, hence the
  // temporary string.
  auto it = object->find(std::string(key));
  return it == object->end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [left, right] = work.back();
    work.pop_back();
    // Once the kinds agree, each std::get below names the alternative that both sides hold.
    if (left->kind() != right->kind()) return false;
    switch (left->kind()) {
      case Value::Kind::kArray: {
        const Array& l = std::get<Array>(left->data_);
        const Array& r = std::get<Array>(right->data_);
        if (l.size() != r.size()) return false;
        for (std::size_t i = 0; i < l.size(); ++i) work.emplace_back(&l[i], &r[i]);
        break;
      }
      case Value::Kind::kObject: {
        const Object& l = std::get<Object>(left->data_);
        const Object& r = std::get<Object>(right->data_);
        if (l.size() != r.size()) return false;
        // Equal sizes let `ri` advance without an end check of its own, and since both maps are
        // sorted, equal objects have equal keys at each position.
        for (auto li = l.begin(), ri = r.begin(); li != l.end(); ++li, ++ri) {
          if (li->first != ri->first) return false;
          work.emplace_back(&li->second, &ri->second);
        }
        break;
      }
      case Value::Kind::kRecord: {
        const Record& l = std::get<Record>(left->data_);
        const Record& r = std::get<Record>(right->data_);
        if (l.members.size() != r.members.size()) return false;
        for (std::size_t i = 0; i < l.members.size(); ++i) {
          // Order counts for records: the same members in another order compare unequal.
          if (l.members[i].first != r.members[i].first) return false;
          work.emplace_back(&l.members[i].second, &r.members[i].second);
        }
        break;
      }
      case Value::Kind::kNull:
        break;
      case Value::Kind::kBool:
        if (std::get<bool>(left->data_) != std::get<bool>(right->data_)) return false;
        break;
      case Value::Kind::kNumber:
        // This is floating-point equality: 0.0 equals -0.0, and a value holding a NaN differs even
        // from its own copy.
        if (std::get<double>(left->data_) != std::get<double>(right->data_)) return false;
        break;
      case Value::Kind::kInteger:
        if (std::get<std::int64_t>(left->data_) != std::get<std::int64_t>(right->data_)) {
          return false;
        }
        break;
      case Value::Kind::kString:
        if (std::get<std::string>(left->data_) != std::get<std::string>(right->data_)) {
          return false;
        }
        break;
    }
  }
  return true;
}

}  // namespace vorn::ipc
