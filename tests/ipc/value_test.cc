// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "ipc/protocol.h"
#include "ipc/value.h"

namespace vorn::ipc {
namespace {

// Tests the Value type by itself and together with EncodeValue and DecodeValue. The first tests
// cover kinds, accessors, integer conversion and assignment from inside the same tree; the deep
// trees check that copying, comparing and destroying do not use up the stack. The round trips then
// encode, decode and compare, with the decoder giving doubles for numbers, and the last test
// covers a Record, which keeps its members in the order given.
TEST(Value, KindsAndAccessors) {
  const Value null;
  const Value b(true);
  const Value number(2.5);
  const Value integer = Value::Integer(-4);
  const Value text("t");
  const Value array(Array{1, 2});
  const Value object(Object{{"k", "v"}});

  EXPECT_TRUE(null.is_null());
  EXPECT_EQ(b.AsBool(), true);
  EXPECT_EQ(number.AsNumber(), 2.5);
  // An integer answers both number accessors, but a fractional double has no integer form.
  EXPECT_FALSE(number.AsInteger().has_value());
  EXPECT_TRUE(integer.is_number());
  EXPECT_EQ(integer.AsNumber(), -4.0);
  EXPECT_EQ(integer.AsInteger(), -4);
  ASSERT_NE(text.AsString(), nullptr);
  EXPECT_EQ(*text.AsString(), "t");
  ASSERT_NE(array.AsArray(), nullptr);
  EXPECT_EQ(array.AsArray()->size(), 2u);
  EXPECT_EQ(*object.Find("k"), Value("v"));
  EXPECT_EQ(object.Find("K"), nullptr);

  // Every accessor of another kind answers "not this kind".
  for (const Value* v : {&null, &b, &number, &text, &array, &object}) {
    // Comparing addresses picks out the one value that should answer. The integer is not in the
    // list because it answers AsNumber as well and would break the one-kind rule for number.
    EXPECT_EQ(v->AsBool().has_value(), v == &b);
    EXPECT_EQ(v->AsNumber().has_value(), v == &number);
    EXPECT_EQ(v->AsString() != nullptr, v == &text);
    EXPECT_EQ(v->AsArray() != nullptr, v == &array);
    EXPECT_EQ(v->AsObject() != nullptr, v == &object);
    if (v != &object) {
      EXPECT_EQ(v->Find("k"), nullptr);
    }
  }
  // Equality looks at the kind as well as the amount, although both encode as 3.
  EXPECT_NE(Value::Integer(3), Value(3.0));
}

TEST(Value, IntegersOfEveryWidth) {
  EXPECT_EQ(Value(std::uint8_t{80}).AsInteger(), 80);
  EXPECT_EQ(Value(std::size_t{5}).AsInteger(), 5);
  EXPECT_EQ(Value(-7L).AsInteger(), -7);
  // This is beyond the signed 64-bit range, so it is held as a double, which rounds it to 2^64.
  // The literal rounds the same way.
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).AsNumber(), 18446744073709551615.0);
  EXPECT_FALSE(Value(std::numeric_limits<std::uint64_t>::max()).is_integer());
  // A bool converts implicitly to integer types, so it must be kept from becoming the number 1.
  EXPECT_TRUE(Value(true).is_bool());
}

// Built by moves: a braced list would copy the whole tree at every level.
Value Nested(int depth, bool objects) {
  Value value("leaf");
  for (int i = 0; i < depth; ++i) {
    if (objects) {
      Object wrapper;
      wrapper.emplace("k", std::move(value));
      value = Value(std::move(wrapper));
    } else {
      Array wrapper;
      wrapper.push_back(std::move(value));
      // The extra element gives each array level a sibling beside the nested part, so a level is
      // more than a single link in a chain.
      wrapper.push_back(1);
      value = Value(std::move(wrapper));
    }
  }
  return value;
}

// Work that recursed once per level could overflow the stack here. Both container kinds are run
// through the same steps.
TEST(Value, DeepValuesCopyCompareAndDestroyWithoutOverflow) {
  constexpr int kDepth = 300000;
  for (bool objects : {false, true}) {
    Value deep = Nested(kDepth, objects);
    Value copy = deep;
    EXPECT_TRUE(copy == deep);
    Value other = Nested(kDepth, objects);
    EXPECT_TRUE(other == deep);
    // One level less makes the trees differ only at the bottom, so the comparison has to go all
    // the way down to find leaf against a container.
    other = Nested(kDepth - 1, objects);
    EXPECT_FALSE(other == deep);
    copy = Value();  // the old tree is released here
    EXPECT_TRUE(copy.is_null());
  }
}

// The source lives inside the tree being replaced, so it must be taken out before the old tree is
// released. The first step leaves the inner array, the second its element 1, the object with b.
TEST(Value, AssignFromOwnMember) {
  Value value(Object{{"inner", Array{"a", Object{{"b", 1}}}}});
  value = *value.Find("inner");  // copy out of itself
  EXPECT_EQ(value, Value(Array{"a", Object{{"b", 1}}}));
  value = std::move((*value.AsArray())[1]);  // move out of itself
  EXPECT_EQ(value, Value(Object{{"b", 1}}));
}

TEST(Value, RoundTripsThroughText) {
  // The leading NUL would end a plain C string at once, so the value is built from sizeof minus 1,
  // which keeps that byte and drops only the terminator.
  constexpr char kAwkward[] = "\0\x01\x1f\"\\/<>&\x7f \xc3\xa9\xe2\x80\xa8\xe2\x80\xa9\xf0\x9f\x98\x80";
  const Value values[] = {
      Value(),
      Value(Array{}),
      Value(Object{}),
      Value(Object{{"print", Object{{"height", 2.0}, {"pixels_b64", "AAAA"}}}, {"list", Array{true, false, nullptr}}}),
      Value(std::string(kAwkward, sizeof kAwkward - 1)),
      Value(Array{-0.0, 1e-7, 1e21, 0.1, 123.456, -1e308, 5e-324}),
  };
  for (const Value& value : values) {
    const std::string text = EncodeValue(value);
    auto decoded = DecodeValue(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, value) << text;
    // Encoding again must give the same text, which also shows a lost sign, since -0 and 0 are
    // written differently.
    EXPECT_EQ(EncodeValue(*decoded), text);
  }
}

// Random bit patterns reach tiny, huge and negative doubles alike. The fixed seed repeats the same
// sequence.
TEST(Value, EveryFiniteDoubleRoundTripsExactly) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    const double number = std::bit_cast<double>(random());
    // NaN and the infinities have no JSON number to read back.
    if (!std::isfinite(number)) continue;
    const std::string text = EncodeValue(Value(number));
    auto decoded = DecodeValue(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    // The bits are compared because == would take -0.0 and 0.0 as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*decoded->AsNumber()), std::bit_cast<std::uint64_t>(number))
        << text;
  }
}

// The text does not record that a number was an integer. 2^53 is 9007199254740992, which a double
// holds exactly, so the amount is unchanged.
TEST(Value, IntegersReadBackAsDoubles) {
  auto decoded = DecodeValue(EncodeValue(Value(Array{Value::Integer(3), Value::Integer(1LL << 53)})));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, Value(Array{3.0, 9007199254740992.0}));
}

}  // namespace
}  // namespace vorn::ipc

namespace vorn::ipc {
namespace {

// An Object would put battery first by key order; here ok stays in front in the copy and in the
// text. Lookup by key still works.
TEST(Record, KeepsItsMemberOrderThroughCopiesAndEncoding) {
  Value record = Record{{{"ok", true}, {"state", "Standby"}, {"battery", 80}, {"temp", 35}}};
  Value copy = record;
  EXPECT_EQ(copy, record);
  EXPECT_EQ(EncodeValue(copy), R"({"ok":true,"state":"Standby","battery":80,"temp":35})");
  ASSERT_NE(copy.Find("battery"), nullptr);
  EXPECT_EQ(copy.Find("battery")->AsInteger(), 80);
  EXPECT_EQ(copy.Find("missing"), nullptr);
  // Order is part of a record: the same members in another order are another record.
  Value reordered = Record{{{"state", "Standby"}, {"ok", true}, {"battery", 80}, {"temp", 35}}};
  EXPECT_FALSE(reordered == record);
}

}  // namespace
}  // namespace vorn::ipc
