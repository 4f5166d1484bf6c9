// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ipc/protocol.h"
#include "tests/support/case_text.h"

namespace vorn::ipc {
namespace {

// Checks the exact JSON text that the encoders give for strings, numbers, containers and whole
// responses. Three tables pair an input with its expected text, and one parameterised test per
// table compares the two, while the plain tests cover key order, non-finite numbers and very deep
// nesting. EncodeValue and EncodeResponse return text directly; their Try forms return a result
// that can hold an error instead, so the non-finite cases exercise both behaviours.
struct StringCase {
  std::string text;
  std::string json;
};

// Names each case after the JSON it gives (see tests/support/case_text.h).
void PrintTo(const StringCase& c, std::ostream* out) { *out << vorn::test::CaseText(c.json); }

class EncodesString : public testing::TestWithParam<StringCase> {};

TEST_P(EncodesString, Escaped) {
  EXPECT_EQ(EncodeValue(Value(GetParam().text)), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodesString,
    testing::Values(
        StringCase{"", R"("")"},
        StringCase{"plain text 123 ~", R"("plain text 123 ~")"},
        StringCase{"\"\\", R"("\"\\")"},
        StringCase{"/", R"("/")"},
        StringCase{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        StringCase{std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
        StringCase{"<a&b>", R"("\u003ca\u0026b\u003e")"},
        StringCase{"\x7f", "\"\x7f\""},
        StringCase{"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        StringCase{"a\xe2\x80\xa8" "b\xe2\x80\xa9", R"("a\u2028b\u2029")"},
        StringCase{"\xff", R"("\ufffd")"},
        StringCase{"x\xe2\x82", R"("x\ufffd\ufffd")"},
        StringCase{"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        StringCase{"\xc0\xaf\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd")"}));

struct NumberCase {
  Value value;
  std::string json;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.json; }

class EncodesNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(EncodesNumber, Shortest) { EXPECT_EQ(EncodeValue(GetParam().value), GetParam().json); }

// Integers keep all their digits at both ends of the 64-bit range. Doubles use plain notation at
// 0.000001 and 1e20 but switch to an exponent at 1e-7 and 1e21. A whole double loses its fraction,
// so 3.0 gives 3, yet the sign of -0.0 is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodesNumber,
    testing::Values(
        NumberCase{Value::Integer(0), "0"}, NumberCase{Value::Integer(80), "80"},
        NumberCase{Value::Integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        NumberCase{Value::Integer(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        NumberCase{Value(3.0), "3"}, NumberCase{Value(-0.0), "-0"}, NumberCase{Value(0.5), "0.5"},
        NumberCase{Value(0.1), "0.1"}, NumberCase{Value(123456789.125), "123456789.125"},
        NumberCase{Value(1e20), "100000000000000000000"}, NumberCase{Value(1e21), "1e+21"},
        NumberCase{Value(0.000001), "0.000001"}, NumberCase{Value(1e-7), "1e-7"},
        NumberCase{Value(-2.5e-10), "-2.5e-10"}, NumberCase{Value(5e-324), "5e-324"},
        NumberCase{Value(1.7976931348623157e308), "1.7976931348623157e+308"},
        NumberCase{Value(true), "true"}, NumberCase{Value(false), "false"},
        NumberCase{Value(), "null"}));

// Keys are inserted out of order and must come out sorted by byte: the empty key, B (0x42), a
// (0x61), b (0x62), then the key starting with 0xc3. The nested object is sorted too, so y
// precedes z.
TEST(EncodesValue, ObjectMembersInByteOrderOfKeys) {
  Object members;
  members["b"] = 1;
  members["\xc3\xa9"] = 2;
  members["a"] = Array{1, "x", nullptr, Object{}};
  members["B"] = Object{{"z", true}, {"y", false}};
  members[""] = 0;
  EXPECT_EQ(EncodeValue(Value(members)),
            "{\"\":0,\"B\":{\"y\":false,\"z\":true},\"a\":[1,\"x\",null,{}],\"b\":1,\"\xc3\xa9\":2}");
}

// JSON has no text for NaN or infinity. EncodeValue writes null in their place, while the Try
// forms refuse the whole value and name the number that stopped them.
TEST(EncodesValue, NonFiniteNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(EncodeValue(Value(Array{nan, inf})), "[null,null]");
  EXPECT_EQ(TryEncodeValue(Value(Array{1, nan})).error().text(), "unsupported value: NaN");
  EXPECT_EQ(TryEncodeValue(Value(-inf)).error().text(), "unsupported value: -Inf");
  // The infinity sits one level down inside Result, so the error has to travel up from a member to
  // the response.
  Response response{.ID = "1", .OK = true, .Result = Value(Object{{"t", inf}})};
  EXPECT_EQ(TryEncodeResponse(response).error().text(), "unsupported value: +Inf");
}

// An encoder that called itself once per level could exhaust the stack at this depth.
TEST(EncodesValue, DeepValueWithoutOverflow) {
  constexpr int kDepth = 200000;
  Value value;
  // Each pass moves the tree built so far into a new one-element array, so no level is copied. The
  // innermost value stays null.
  for (int i = 0; i < kDepth; ++i) {
    Array wrapper;
    wrapper.push_back(std::move(value));
    value = Value(std::move(wrapper));
  }
  const std::string json = EncodeValue(value);
  EXPECT_EQ(json, std::string(kDepth, '[') + "null" + std::string(kDepth, ']'));
}

struct ResponseCase {
  std::string name;
  Response response;
  std::string line;
};

void PrintTo(const ResponseCase& c, std::ostream* out) { *out << c.name; }

class EncodesResponse : public testing::TestWithParam<ResponseCase> {};

// For a response that can be encoded, both forms must give the same line, including its closing
// LF.
TEST_P(EncodesResponse, Line) {
  EXPECT_EQ(EncodeResponse(GetParam().response), GetParam().line);
  auto checked = TryEncodeResponse(GetParam().response);
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(*checked, GetParam().line);
}

// An empty ID, an absent result and an absent error are left out, but ok is written even when
// false. Presence decides, not content: an Error with empty texts and a null Result are both
// written.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodesResponse,
    testing::Values(
        ResponseCase{"Result", {.ID = "7", .OK = true, .Result = Value(Object{{"battery", 80}})},
                     "{\"id\":\"7\",\"ok\":true,\"result\":{\"battery\":80}}\n"},
        ResponseCase{"Error",
                     {.ID = "-", .Error = Error{"EBADJSON", "unexpected end of JSON input"}},
                     "{\"id\":\"-\",\"ok\":false,\"error\":{\"code\":\"EBADJSON\",\"message\":"
                     "\"unexpected end of JSON input\"}}\n"},
        ResponseCase{"EmptyIdAndNoResultLeftOut", {}, "{\"ok\":false}\n"},
        ResponseCase{"EmptyErrorTextsWritten", {.Error = Error{}},
                     "{\"ok\":false,\"error\":{\"code\":\"\",\"message\":\"\"}}\n"},
        ResponseCase{"NullResultWritten", {.OK = true, .Result = Value()}, "{\"ok\":true,\"result\":null}\n"},
        ResponseCase{"IdEscaped", {.ID = "<a&b>", .OK = true}, "{\"id\":\"\\u003ca\\u0026b\\u003e\",\"ok\":true}\n"},
        ResponseCase{"EventLast", {.ID = "1", .OK = true, .Result = Value(1), .Event = "e"},
                     "{\"id\":\"1\",\"ok\":true,\"result\":1,\"event\":\"e\"}\n"}));

}  // namespace
}  // namespace vorn::ipc
