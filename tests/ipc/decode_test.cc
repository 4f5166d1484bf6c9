// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "ipc/protocol.h"
#include "tests/support/case_text.h"

namespace vorn::ipc {
namespace {

// Pins down how one line of JSON becomes a Request, and the exact error text when it does not. Two
// tables, one of faulty lines and one of good ones, feed parameterised tests, and each row is
// decoded twice: once in full and once with only the params named in kKeptKeys built. That holds
// both ways of decoding to the same verdicts and texts. Separate tests cover the nesting limit,
// stray bytes and DecodeValue, which reads a value that need not be a request.
struct FaultCase {
  std::string line;
  std::string text;
};

// Names each case after its line (see tests/support/case_text.h).
void PrintTo(const FaultCase& c, std::ostream* out) { *out << vorn::test::CaseText(c.line); }

// Both TEST_P bodies run for every row of both tables instantiated below, so a new row has to hold
// for full and partial decoding alike.
class RejectsLine : public testing::TestWithParam<FaultCase> {};

TEST_P(RejectsLine, WithReaderText) {
  const FaultCase& c = GetParam();
  auto request = DecodeRequestLine(c.line);
  // The assertion has to stop the test, since error() is read next and a decoded request has none.
  ASSERT_FALSE(request.has_value()) << c.line;
  EXPECT_EQ(request.error().text(), c.text) << c.line;
}

// The keys the partial decoder below keeps: some members of the cases are kept, others
// only checked.
constexpr std::string_view kKeptKeys[] = {"a", "b", "o"};

// Checking a member without building it refuses exactly the lines that building it
// refuses, with the same text.
TEST_P(RejectsLine, WithTheSameTextWhenOnlySomeParamsAreKept) {
  const FaultCase& c = GetParam();
  // The key list applies to the members inside params. A row such as {"params":{"x":1e400}}
  // matters most here: x is not kept, so its number is never stored, but its range must still be
  // checked.
  auto request = DecodeRequestLine(c.line, kKeptKeys);
  ASSERT_FALSE(request.has_value()) << c.line;
  EXPECT_EQ(request.error().text(), c.text) << c.line;
}

// A line that stops too early gives the end-of-input text whichever token was open, while a wrong
// byte is named together with what the reader was doing when it met it. In [01] the 0 is already a
// whole number, so the 1 is reported as coming after an array element, not as a bad digit. Control
// bytes, 0x7f and bytes above it appear as escapes such as \x01, and the quote ' as \'.
INSTANTIATE_TEST_SUITE_P(
    SyntaxFaults, RejectsLine,
    testing::Values(
        FaultCase{"", "unexpected end of JSON input"},
        FaultCase{"   \t\r ", "unexpected end of JSON input"},
        FaultCase{"{\"id\":\"1\"", "unexpected end of JSON input"},
        FaultCase{"{\"id\":\"1", "unexpected end of JSON input"},
        FaultCase{"{\"id\":tr", "unexpected end of JSON input"},
        FaultCase{"{\"params\":{\"a\":[1,", "unexpected end of JSON input"},
        FaultCase{"{\"params\":{\"a\":\"\\u12", "unexpected end of JSON input"},
        FaultCase{"{\"params\":{\"a\":-", "unexpected end of JSON input"},
        FaultCase{"{\"params\":{\"a\":1.", "unexpected end of JSON input"},
        FaultCase{"{\"params\":{\"a\":1e+", "unexpected end of JSON input"},
        FaultCase{"x", "invalid character 'x' looking for beginning of value"},
        FaultCase{"{\"id\":}", "invalid character '}' looking for beginning of value"},
        FaultCase{"{\"params\":{\"a\":[1,]}}", "invalid character ']' looking for beginning of value"},
        FaultCase{"{} {}", "invalid character '{' after top-level value"},
        FaultCase{"{\"id\":\"1\"}{\"id\":\"2\"}", "invalid character '{' after top-level value"},
        FaultCase{"null x", "invalid character 'x' after top-level value"},
        FaultCase{"{\"id\" \"1\"}", "invalid character '\"' after object key"},
        FaultCase{"{\"params\":{\"a\" 1}}", "invalid character '1' after object key"},
        FaultCase{"{\"id\":\"1\" \"method\":\"m\"}", "invalid character '\"' after object key:value pair"},
        FaultCase{"{\"params\":{\"a\":1 \"b\":2}}", "invalid character '\"' after object key:value pair"},
        FaultCase{"{\"params\":{\"a\":[1 2]}}", "invalid character '2' after array element"},
        FaultCase{"{\"params\":{\"a\":[01]}}", "invalid character '1' after array element"},
        FaultCase{"{id:1}", "invalid character 'i' looking for beginning of object key string"},
        FaultCase{"{\"id\":\"1\",}", "invalid character '}' looking for beginning of object key string"},
        FaultCase{"{\"params\":{'a':1}}", "invalid character '\\'' looking for beginning of object key string"},
        FaultCase{"{\"id\":\"a\x01\"}", "invalid character '\\x01' in string literal"},
        FaultCase{"{\"id\":\"a\tb\"}", "invalid character '\\t' in string literal"},
        FaultCase{"{\"id\":\"a\rb\"}", "invalid character '\\r' in string literal"},
        FaultCase{"{\"id\":\"\\x\"}", "invalid character 'x' in string escape code"},
        FaultCase{"{\"id\":\"\\'\"}", "invalid character '\\'' in string escape code"},
        FaultCase{"{\"id\":\"\\u12g4\"}", "invalid character 'g' in \\u hexadecimal character escape"},
        FaultCase{"{\"params\":{\"a\":-x}}", "invalid character 'x' in numeric literal"},
        FaultCase{"{\"params\":{\"a\":1.e5}}", "invalid character 'e' after decimal point in numeric literal"},
        FaultCase{"{\"params\":{\"a\":1e}}", "invalid character '}' in exponent of numeric literal"},
        FaultCase{"{\"params\":{\"a\":1e-x}}", "invalid character 'x' in exponent of numeric literal"},
        FaultCase{"{\"params\":{\"a\":+1}}", "invalid character '+' looking for beginning of value"},
        FaultCase{"{\"id\":trUe}", "invalid character 'U' in literal true (expecting 'u')"},
        FaultCase{"{\"id\":fals}", "invalid character '}' in literal false (expecting 'e')"},
        FaultCase{"nul\x7f", "invalid character '\\x7f' in literal null (expecting 'l')"},
        FaultCase{"\xef\xbb\xbf{}", "invalid character '\\xef' looking for beginning of value"},
        // A syntax fault anywhere outweighs a member of the wrong type before it.
        FaultCase{"{\"id\":1,\"method\":x}", "invalid character 'x' looking for beginning of value"},
        FaultCase{"{\"id\":1} x", "invalid character 'x' after top-level value"}));

// These lines are valid JSON, so the fault is in a member's type or in a number's range. The text
// uses the field's own name even when the key was written as Method. Range faults carry the prefix
// "field params:" and quote the literal, cut after 32 characters: 1 followed by 309 zeros is shown
// as 1, 31 zeros and three dots. In the row with both -1.5e309 and a numeric id, the number comes
// first on the line and is the one reported.
INSTANTIATE_TEST_SUITE_P(
    WrongTypes, RejectsLine,
    testing::Values(
        FaultCase{"[]", "cannot unmarshal array into request of type object"},
        FaultCase{"\"text\"", "cannot unmarshal string into request of type object"},
        FaultCase{"12", "cannot unmarshal number into request of type object"},
        FaultCase{"true", "cannot unmarshal boolean into request of type object"},
        FaultCase{"{\"id\":7,\"method\":\"m\"}", "cannot unmarshal number into field id of type string"},
        FaultCase{"{\"method\":{}}", "cannot unmarshal object into field method of type string"},
        FaultCase{"{\"Method\":false}", "cannot unmarshal boolean into field method of type string"},
        FaultCase{"{\"params\":[1]}", "cannot unmarshal array into field params of type object"},
        FaultCase{"{\"params\":\"a=1\"}", "cannot unmarshal string into field params of type object"},
        // The first fault on the line is the one reported.
        FaultCase{"{\"method\":1,\"id\":[]}", "cannot unmarshal number into field method of type string"},
        FaultCase{"{\"id\":\"ok\",\"id\":3}", "cannot unmarshal number into field id of type string"},
        FaultCase{"{\"params\":{\"x\":1e400}}",
                  "field params: number 1e400 is out of range of a double"},
        FaultCase{"{\"params\":{\"x\":[-1.5e309]},\"id\":1}",
                  "field params: number -1.5e309 is out of range of a double"},
        FaultCase{"{\"params\":{\"x\":1" + std::string(309, '0') + "}}",
                  "field params: number 1" + std::string(31, '0') + "... is out of range of a double"}));

TEST(RejectsLine, NestingBeyondLimit) {
  // The request object and params already take two levels, so 9998 arrays bring the depth to
  // exactly 10000, the deepest that is accepted.
  const std::string deep_ok = "{\"params\":{\"a\":" + std::string(9998, '[') + std::string(9998, ']') + "}}";
  EXPECT_TRUE(DecodeRequestLine(deep_ok).has_value());
  const std::string too_deep =
      "{\"params\":{\"a\":" + std::string(9999, '[') + std::string(9999, ']') + "}}";
  // One more array makes 10001 levels. The brackets are balanced, so depth is the only thing wrong
  // with the line.
  auto request = DecodeRequestLine(too_deep);
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error().text(), "invalid character '[' exceeded max depth");
}

TEST(RejectsLine, NestingBeyondLimitWhetherTheMemberIsKeptOrNot) {
  // The key "a" is in kKeptKeys and "unkept" is not, so the same depths go once through a member
  // that is kept and once through one that is only checked. Both must count the two outer objects
  // in the same way.
  for (const char* key : {"a", "unkept"}) {
    const std::string head = std::string("{\"params\":{\"") + key + "\":";
    EXPECT_TRUE(DecodeRequestLine(head + std::string(9998, '[') + std::string(9998, ']') + "}}",
                                  kKeptKeys)
                    .has_value())
        << key;
    auto request =
        DecodeRequestLine(head + std::string(9999, '[') + std::string(9999, ']') + "}}", kKeptKeys);
    ASSERT_FALSE(request.has_value()) << key;
    EXPECT_EQ(request.error().text(), "invalid character '[' exceeded max depth") << key;
  }
}

TEST(RejectsLine, DeepNestingInIgnoredMemberWithoutOverflow) {
  // Far past the limit: refused at the limit, never recursing into it.
  const std::string line = "{\"other\":" + std::string(500000, '[');
  // The brackets are never closed, so a reader that went through all of them would report the end
  // of input. Getting the depth text instead shows that it stopped at the limit.
  auto request = DecodeRequestLine(line);
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error().text(), "invalid character '[' exceeded max depth");
}

TEST(RejectsLine, ErrorTextIsOneNonEmptyLine) {
  // An int is needed for the counter: an unsigned char would wrap from 255 to 0 and the loop would
  // never end. With ten prefixes this makes 2560 lines, each putting an arbitrary byte at a
  // different place in the grammar.
  for (int byte = 0; byte < 256; ++byte) {
    for (const char* prefix : {"", "{", "{\"a\"", "{\"a\":1", "[", "[1", "\"\\", "1e", "t", "-"}) {
      const std::string line = std::string(prefix) + static_cast<char>(byte);
      auto request = DecodeRequestLine(line);
      // A few combinations are good requests, such as { followed by }, and have no error to look
      // at.
      if (request) continue;
      const std::string& text = request.error().text();
      EXPECT_FALSE(text.empty()) << line;
      EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
      // Requires printable ASCII throughout, so an offending byte may appear in the text only in
      // escaped form.
      for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << text;
    }
  }
}

// Gives the nested braces in the table a definite pair type, so that {"a", 1.0} converts to a key
// and a Value.
Object Params(std::initializer_list<std::pair<const std::string, Value>> members) {
  return Object(members);
}

struct RequestCase {
  std::string name;
  std::string line;
  // Filled in the order ID, Method, Params. An empty {} therefore expects two empty strings and no
  // params at all.
  Request want;
};

// Prints the name and not the line, which in some rows holds raw control bytes or invalid UTF-8.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class DecodesRequest : public testing::TestWithParam<RequestCase> {};

TEST_P(DecodesRequest, Fields) {
  const RequestCase& c = GetParam();
  auto request = DecodeRequestLine(c.line);
  ASSERT_TRUE(request.has_value()) << c.line << ": " << request.error().text();
  EXPECT_EQ(request->ID, c.want.ID);
  EXPECT_EQ(request->Method, c.want.Method);
  // Missing params and an empty params object are different results, so presence is compared
  // first. It is an assertion because the next step dereferences both optionals.
  ASSERT_EQ(request->Params.has_value(), c.want.Params.has_value());
  if (c.want.Params) {
    // Both sides are wrapped in Value so that they can be compared as values and the actual one
    // printed as JSON on a mismatch.
    EXPECT_EQ(Value(*request->Params), Value(*c.want.Params)) << EncodeValue(Value(*request->Params));
  }
}

// Only the kept members are built; an array or object among them is kept empty, so its
// kind still shows. Everything else about the request is as in full.
TEST_P(DecodesRequest, KeepingOnlySomeParams) {
  const RequestCase& c = GetParam();
  // Key selection must not affect the id, the method or whether params is present, so those are
  // checked against the same expectations as in the full decoding.
  auto request = DecodeRequestLine(c.line, kKeptKeys);
  ASSERT_TRUE(request.has_value()) << c.line << ": " << request.error().text();
  EXPECT_EQ(request->ID, c.want.ID);
  EXPECT_EQ(request->Method, c.want.Method);
  ASSERT_EQ(request->Params.has_value(), c.want.Params.has_value());
  if (!c.want.Params) return;
  // The expectation is derived from the row's full params, so the table needs no second column.
  // For ParamValueKinds only a and o survive, as an empty array and an empty object. For
  // DuplicateInsideParamsLastWins the result is a = 2 and b = [], and c is left out.
  Object kept;
  for (const auto& [key, member] : *c.want.Params) {
    if (std::find(std::begin(kKeptKeys), std::end(kKeptKeys), key) == std::end(kKeptKeys)) continue;
    if (member.is_array()) {
      kept.emplace(key, Array());
    } else if (member.is_object()) {
      kept.emplace(key, Object());
    } else {
      kept.emplace(key, member);
    }
  }
  // When no key matches, kept stays empty and the params must still be there as an empty object,
  // as for KeysFoldedToFields, whose only member is Lines.
  EXPECT_EQ(Value(*request->Params), Value(kept)) << EncodeValue(Value(*request->Params));
}

// Field names match regardless of case, but keys inside params keep theirs. For repeated fields a
// later string replaces the earlier one, a later null leaves strings alone but drops params, and a
// second params object is merged key by key. Inside params a repeated key takes its last value
// whole. An ignored member may hold 1e400, since only numbers in params are range-checked. Each
// byte of an invalid UTF-8 sequence becomes its own U+FFFD: the seven bad bytes between ( and z
// give seven of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodesRequest,
    testing::Values(
        RequestCase{"Plain", R"({"id":"7","method":"printer.battery.get"})",
                    {"7", "printer.battery.get", std::nullopt}},
        RequestCase{"TopLevelNull", " null ", {}},
        RequestCase{"EmptyObject", "{}", {}},
        RequestCase{"SurroundingWhiteSpace", " \t{ \"id\" : \"a\" , \"method\"\r:\"m\" }\r ", {"a", "m", std::nullopt}},
        RequestCase{"NullsLeaveFieldsEmpty", R"({"id":null,"method":null,"params":null})", {}},
        RequestCase{"EmptyParamsIsPresent", R"({"params":{}})", {"", "", Object{}}},
        RequestCase{"KeysFoldedToFields", R"({"ID":"1","Method":"m","PARAMS":{"Lines":3}})",
                    {"1", "m", Params({{"Lines", 3.0}})}},
        RequestCase{"LongSFoldsToS", "{\"param\xc5\xbf\":{\"a\":true}}", {"", "", Params({{"a", true}})}},
        RequestCase{"DotlessIDoesNotFold", "{\"\xc4\xb1" "d\":\"x\"}", {}},
        RequestCase{"EscapedKeyMatches", R"({"\u0069d":"e"})", {"e", "", std::nullopt}},
        RequestCase{"UnknownMembersIgnored", R"({"idx":1,"extra":[{"deep":1e400}],"id":"k"})",
                    {"k", "", std::nullopt}},
        RequestCase{"LaterStringReplaces", R"({"id":"1","id":"2","method":"a","METHOD":"b"})",
                    {"2", "b", std::nullopt}},
        RequestCase{"LaterNullKeepsString", R"({"id":"1","id":null,"method":"m","method":null})",
                    {"1", "m", std::nullopt}},
        RequestCase{"LaterNullDropsParams", R"({"params":{"a":1},"params":null})", {}},
        RequestCase{"ParamsMerged", R"({"params":{"a":1,"b":2},"Params":{"b":"x","c":null}})",
                    {"", "", Params({{"a", 1.0}, {"b", "x"}, {"c", nullptr}})}},
        RequestCase{"ParamsAfterNullStartAfresh", R"({"params":{"a":1},"params":null,"params":{"b":2}})",
                    {"", "", Params({{"b", 2.0}})}},
        RequestCase{"DuplicateInsideParamsLastWins", R"({"params":{"a":1,"a":2,"b":{"x":1},"b":[3],"c":[],"c":"s"}})",
                    {"", "", Params({{"a", 2.0}, {"b", Array{3.0}}, {"c", "s"}})}},
        RequestCase{"EscapedParamKeyDecoded", R"({"params":{"\u0041\n":1,"caf\u00e9":2}})",
                    {"", "", Params({{"A\n", 1.0}, {"caf\xc3\xa9", 2.0}})}},
        RequestCase{"ParamKeysKeepCase", R"({"params":{"Address":"x","address":"y"}})",
                    {"", "", Params({{"Address", "x"}, {"address", "y"}})}},
        RequestCase{"ParamValueKinds", R"({"params":{"n":-0.5e1,"i":3,"t":true,"f":false,"z":null,"s":"","a":[1,[],{}],"o":{"k":"v"}}})",
                    {"", "", Params({{"n", -5.0}, {"i", 3.0}, {"t", true}, {"f", false}, {"z", nullptr}, {"s", ""},
                                     {"a", Array{1.0, Array{}, Object{}}}, {"o", Params({{"k", "v"}})}})}},
        RequestCase{"TinyNumberReadsAsZero", R"({"params":{"a":1e-400,"b":-0.0000001e-999}})",
                    {"", "", Params({{"a", 0.0}, {"b", -0.0}})}},
        RequestCase{"LargestDoubles", R"({"params":{"a":1.7976931348623157e308,"b":5e-324}})",
                    {"", "", Params({{"a", 1.7976931348623157e308}, {"b", 5e-324}})}},
        RequestCase{"Escapes", R"({"id":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00"})",
                    {"\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "", std::nullopt}},
        RequestCase{"UnpairedSurrogatesReplaced", R"({"id":"\ud800x\udc00\ud800\ud800\udc00\ud83d\u0041"})",
                    {"\xef\xbf\xbdx\xef\xbf\xbd\xef\xbf\xbd\xf0\x90\x80\x80\xef\xbf\xbd" "A", "", std::nullopt}},
        RequestCase{"InvalidUtf8ReplacedPerByte", "{\"id\":\"a\xff\xc3(\xe2\x82\xed\xa0\x80\xc0\xafz\"}",
                    {"a\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                     "\xef\xbf\xbd\xef\xbf\xbdz",
                     "", std::nullopt}},
        RequestCase{"ValidUtf8Kept", "{\"method\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"}",
                    {"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f", std::nullopt}},
        RequestCase{"EscapedNulKept", R"({"id":"a\u0000b"})", {std::string("a\0b", 3), "", std::nullopt}}));

TEST(DecodesRequest, KelvinSignFoldsToK) {
  // No field holds a k, so fold the other way: the sign must not match anything else.
  auto request = DecodeRequestLine("{\"\xe2\x84\xaa\":1,\"id\":\"x\"}");
  // The unknown key holds a number, so if it were taken for one of the string fields the decoding
  // would fail here with a type error.
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->ID, "x");
}

TEST(DecodeValue, ReadsAnyValue) {
  auto value = DecodeValue(R"( {"ok":true,"result":{"battery":80,"list":[1,"a",null]}} )");
  ASSERT_TRUE(value.has_value()) << value.error().text();
  const Value* result = value->Find("result");
  // Find gives a pointer, which the following checks dereference, so a missing member has to end
  // the test.
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Find("battery")->AsNumber(), 80.0);
  EXPECT_EQ(*result->Find("list"), Value(Array{1.0, "a", nullptr}));
  EXPECT_EQ(DecodeValue("[1,2] 3").error().text(), "invalid character '3' after top-level value");
  // The range fault has no "field params:" prefix here because the value stands alone and belongs
  // to no request field.
  EXPECT_EQ(DecodeValue("[1e999]").error().text(), "number 1e999 is out of range of a double");
  EXPECT_EQ(DecodeValue(" ").error().text(), "unexpected end of JSON input");
}

TEST(DecodeValue, LongOutOfRangeLiteralIsShortenedInText) {
  // The literal has 401 digits, and the text keeps its first 32 characters, the same cut as for
  // numbers inside params, so a huge number cannot swell the message.
  auto value = DecodeValue("1" + std::string(400, '0'));
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().text(), "number 1" + std::string(31, '0') + "... is out of range of a double");
}

}  // namespace
}  // namespace vorn::ipc
