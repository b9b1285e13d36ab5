/*
 * Checks ParseJson and EncodeJson against tables of inputs and expected results, then runs one
 * value through both. The parsing tables cover the choice of number type, text escapes and the
 * refusals, with the depth limit tested on both sides. Accepted texts go through Parsed, which
 * turns an unexpected refusal into a test failure, while refused texts are checked directly on the
 * variant.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace engine {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// EncodableValue. page_calls_test.cpp declares the same function and relies on this definition
// when linking.
void PrintTo(const EncodableValue& value, std::ostream* out) { *out << DebugString(value); }
}  // namespace engine

namespace webview {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

// A refusal is recorded as a non-fatal failure and null is returned, so a table loop carries on
// with its next case.
EncodableValue Parsed(std::string_view text) {
  auto result = ParseJson(text);
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << text << ": " << *error;
    return EncodableValue();
  }
  return std::get<EncodableValue>(result);
}

// The type follows the value, not the spelling: 10.0 and 1.5e1 are whole and become int32 10 and
// 15. 2147483648 is one past int32 and becomes int64, and 9007199254740994 lies beyond 2^53 and
// becomes a double. 1e400 overflows to infinity, while 1e-400 underflows to zero, which is whole
// again. For a repeated key the last value wins, here 3 for "b".
TEST(JsonTest, ParsesValuesWithTheNumberRule) {
  const struct {
    const char* text;
    EncodableValue expected;
  } cases[] = {
      {"null", EncodableValue()},
      {" true ", EncodableValue(true)},
      {"false", EncodableValue(false)},
      {"0", EncodableValue(int32_t{0})},
      {"-0", EncodableValue(int32_t{0})},
      {"255", EncodableValue(int32_t{255})},
      {"-2147483648", EncodableValue(int32_t{INT32_MIN})},
      {"2147483647", EncodableValue(int32_t{INT32_MAX})},
      {"2147483648", EncodableValue(int64_t{2147483648LL})},
      {"-2147483649", EncodableValue(int64_t{-2147483649LL})},
      {"9007199254740992", EncodableValue(int64_t{9007199254740992LL})},
      {"9007199254740994", EncodableValue(9007199254740994.0)},
      {"1e3", EncodableValue(int32_t{1000})},
      {"10.0", EncodableValue(int32_t{10})},
      {"10.5", EncodableValue(10.5)},
      {"-1.5e-3", EncodableValue(-0.0015)},
      {"1.5", EncodableValue(1.5)},
      {"1.5e1", EncodableValue(int32_t{15})},
      {"1e400", EncodableValue(HUGE_VAL)},
      {"-1e400", EncodableValue(-HUGE_VAL)},
      {"0.0001e99999999999999999999", EncodableValue(HUGE_VAL)},
      {"1e-400", EncodableValue(int32_t{0})},
      {"-123456.789e-330", EncodableValue(int32_t{0})},
      {R"("a\"\\\/\b\f\n\r\t")", EncodableValue("a\"\\/\b\f\n\r\t")},
      {R"("\u00e9\u20ac\ud83d\ude00")", EncodableValue("é€😀")},
      {R"("\ud800x")", EncodableValue("\xEF\xBF\xBDx")},
      {"\"é€😀\"", EncodableValue("é€😀")},
      {"[]", EncodableValue(EncodableList{})},
      {"[1,[2,{}]]", EncodableValue(EncodableList{int32_t{1}, EncodableList{int32_t{2}, EncodableMap{}}})},
      {R"({"b":1,"a":2,"b":3})", EncodableValue(EncodableMap{{"b", int32_t{3}}, {"a", int32_t{2}}})},
  };
  for (const auto& c : cases) EXPECT_EQ(Parsed(c.text), c.expected) << c.text;
}

// The byte cases are a cut-off sequence, an overlong form, an encoded surrogate and a lead byte
// beyond U+10FFFF. The last two texts exceed the limits narrowly: 65 nested arrays, and
// kMaxJsonBytes characters plus two quotes.
TEST(JsonTest, RefusesMalformedOversizedAndDeepTexts) {
  const std::string refused[] = {
      "", " ", "nul", "tru", "01", "1.", ".5", "-", "1e", "+1", "NaN", "Infinity", "'a'", "\"abc", "\"a\nb\"",
      R"("\x")", R"("\u12")", R"("\u12g4")", "\"\xC3\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF5\x80\x80\x80\"",
      "[1,]", "[1 2]", "{\"a\"1}", "{a:1}", "{\"a\":1,}", "[", "{", "1 2", "[]]",
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
      "\"" + std::string(kMaxJsonBytes, 'x') + "\"",
  };
  for (const auto& text : refused) {
    // The printed text is cut to 40 bytes because one of the cases is over 1 MiB long.
    EXPECT_TRUE(std::holds_alternative<std::string>(ParseJson(text))) << text.substr(0, 40);
  }
  // The deepest nesting allowed still parses.
  const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(std::holds_alternative<EncodableValue>(ParseJson(deepest)));
}

// The literal "\xFF" "a" is written in two pieces because a hexadecimal escape would otherwise
// take in the letter a as another digit.
TEST(JsonTest, EncodesValuesForThePage) {
  const struct {
    EncodableValue value;
    const char* expected;
  } cases[] = {
      {EncodableValue(), "null"},
      {EncodableValue(true), "true"},
      {EncodableValue(int32_t{-7}), "-7"},
      {EncodableValue(int64_t{1} << 40), "1099511627776"},
      {EncodableValue(2.5), "2.5"},
      {EncodableValue(0.1), "0.1"},
      {EncodableValue(std::nan("")), "null"},
      {EncodableValue(HUGE_VAL), "null"},
      {EncodableValue("a\"\\\n\x01é"), R"("a\"\\\n\u0001é")"},
      {EncodableValue("\xFF" "a"), "\"\xEF\xBF\xBD" "a\""},
      {EncodableValue(std::vector<uint8_t>{0, 128, 255}), "[0,128,255]"},
      {EncodableValue(std::vector<int32_t>{-1, 2}), "[-1,2]"},
      {EncodableValue(std::vector<int64_t>{1LL << 40}), "[1099511627776]"},
      {EncodableValue(std::vector<double>{0.5}), "[0.5]"},
      {EncodableValue(EncodableMap{{"ok", false}, {"error", "x"}}), R"({"ok":false,"error":"x"})"},
      {EncodableValue(EncodableMap{{int32_t{1}, "one"}, {EncodableValue(), true}}), R"({"1":"one","null":true})"},
      {EncodableValue(EncodableList{EncodableList{}, EncodableMap{}}), "[[],{}]"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeJson(c.value), c.expected) << DebugString(c.value);

  EncodableValue deep = EncodableList{};
  // Starting from one empty list, 65 wraps give 66 levels, past the limit of 64.
  for (int i = 0; i < kMaxJsonDepth + 1; ++i) deep = EncodableList{deep};
  EXPECT_EQ(EncodeJson(deep), std::nullopt);
}

// The keys run ok, devices, platform, which is not alphabetical, so sorting them in either
// direction would change the order.
TEST(JsonTest, RoundTripKeepsKeyOrder) {
  const EncodableValue value = EncodableMap{{"ok", true},
                                            {"devices", EncodableList{EncodableMap{{"id", "printer:A"}, {"name", "A"}}}},
                                            {"platform", "windows"}};
  EXPECT_EQ(Parsed(*EncodeJson(value)), value);
}

}  // namespace
}  // namespace webview
