/*
 * Holds the binary codec to its wire format in both directions: values, method calls and reply
 * envelopes. Round trips show that nothing is lost, fixed byte strings pin the layout itself, and
 * broken inputs show that the decoder refuses instead of guessing. A value is a tag byte followed
 * by its payload; calls and envelopes are built from such values placed one after another.
 */
#include "engine/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;

// A failed decode is recorded here and a marker text returned, so the caller's comparison fails
// too and the remaining cases still run.
EncodableValue RoundTrip(const EncodableValue& value) {
  auto decoded = DecodeValue(EncodeValue(value));
  EXPECT_TRUE(decoded.has_value()) << DebugString(value);
  return decoded.value_or(EncodableValue("<decode failed>"));
}

TEST(StandardCodec, EveryTypeRoundTrips) {
  std::vector<uint8_t> all_bytes(65536);
  // Since 7 is odd, each run of 256 elements contains every byte value once. The length of 65536
  // also forces the four-byte size form.
  for (size_t i = 0; i < all_bytes.size(); ++i) all_bytes[i] = static_cast<uint8_t>(i * 7);
  const EncodableValue cases[] = {
      EncodableValue(),
      EncodableValue(true),
      EncodableValue(false),
      EncodableValue(int32_t{0}),
      EncodableValue(std::numeric_limits<int32_t>::min()),
      EncodableValue(std::numeric_limits<int32_t>::max()),
      EncodableValue(std::numeric_limits<int64_t>::min()),
      EncodableValue(std::numeric_limits<int64_t>::max()),
      EncodableValue(-0.5),
      EncodableValue(std::numeric_limits<double>::infinity()),
      EncodableValue(""),
      EncodableValue("Caisse Épicerie – n’1"),
      EncodableValue(std::string(300, 'x')),     // two-byte size
      EncodableValue(std::string(70000, 'y')),   // four-byte size
      EncodableValue(Bytes{}),
      EncodableValue(all_bytes),
      EncodableValue(std::vector<int32_t>{-1, 0, 1 << 30}),
      EncodableValue(std::vector<int64_t>{std::numeric_limits<int64_t>::min(), 5}),
      EncodableValue(std::vector<double>{1.5, -2.25}),
      EncodableValue(EncodableList{EncodableValue(1), EncodableValue("a"), EncodableValue(EncodableList{})}),
      EncodableValue(EncodableMap{{EncodableValue("ok"), EncodableValue(true)},
                                  {EncodableValue("devices"), EncodableValue(EncodableList{})},
                                  {EncodableValue(7), EncodableValue()},
                                  {EncodableValue(EncodableList{EncodableValue(1)}), EncodableValue(2.0)}}),
  };
  for (const auto& value : cases) EXPECT_EQ(RoundTrip(value), value) << DebugString(value);

  // NaN differs from itself, so it cannot go through the equality check above.
  auto nan = RoundTrip(EncodableValue(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(nan.Is<double>());
  EXPECT_TRUE(std::isnan(*nan.GetIf<double>()));
}

TEST(StandardCodec, MapKeepsInsertionOrder) {
  EncodableMap map;
  map.Set("ok", false);
  map.Set("error", "Action imprimante inconnue.");
  map.Set("ok", true);  // replaced in place, not moved to the end
  auto decoded = RoundTrip(EncodableValue(map));
  // This refers into decoded, which must stay alive while out is used.
  const auto& out = *decoded.GetIf<EncodableMap>();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.begin()->first, EncodableValue("ok"));
  EXPECT_EQ(out.begin()->second, EncodableValue(true));
  EXPECT_EQ((out.begin() + 1)->first, EncodableValue("error"));
}

// A round trip would still pass if encoder and decoder shared a mistake; literal bytes catch that.
// Numbers are little-endian and follow the tag or count without padding: 0x01020304 becomes 3,
// then 4 3 2 1.
TEST(StandardCodec, ReferenceEncodings) {
  struct Case {
    EncodableValue value;
    Bytes bytes;
  };
  const Case cases[] = {
      {EncodableValue(), {0}},
      {EncodableValue(true), {1}},
      {EncodableValue(false), {2}},
      {EncodableValue(int32_t{0x01020304}), {3, 4, 3, 2, 1}},
      {EncodableValue(int64_t{-2}), {4, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {EncodableValue(1.0), {6, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {EncodableValue("é"), {7, 2, 0xC3, 0xA9}},
      {EncodableValue(Bytes{0, 255}), {8, 2, 0, 255}},
      {EncodableValue(std::vector<int32_t>{1}), {9, 1, 1, 0, 0, 0}},
      {EncodableValue(EncodableList{EncodableValue(), EncodableValue(true)}), {12, 2, 0, 1}},
      {EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue()}}), {13, 1, 7, 1, 'a', 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeValue(c.value), c.bytes) << DebugString(c.value);

  // Size forms: below 254 in one byte, then 254 + uint16, then 255 + uint32.
  Bytes text253 = EncodeValue(EncodableValue(std::string(253, 'a')));
  EXPECT_EQ(Bytes(text253.begin(), text253.begin() + 2), (Bytes{7, 253}));
  // 254 is the first length that cannot stand in a single byte, because that byte value announces
  // the uint16 form: marker 254, then 254 0.
  Bytes text254 = EncodeValue(EncodableValue(std::string(254, 'a')));
  EXPECT_EQ(Bytes(text254.begin(), text254.begin() + 4), (Bytes{7, 254, 254, 0}));
  // 65536 is one more than a uint16 holds, so the marker is 255 and the size follows as 0 0 1 0.
  Bytes big = EncodeValue(EncodableValue(Bytes(65536)));
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 6), (Bytes{8, 255, 0, 0, 1, 0}));
}

TEST(StandardCodec, MalformedInputIsRejected) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Sizes must use their shortest form, so a length of 3 written as 254 3 0 is refused although
  // its text is complete. Claimed counts are checked against the input: two int64 items need 16
  // bytes and only 8 follow, and the huge list claims 2147483647 items with no bytes behind them.
  // The repeated map key is null, given once with true and once with false.
  const Case cases[] = {
      {"empty", {}},
      {"unknown tag", {5}},
      {"tag past the table", {200}},
      {"truncated int32", {3, 1, 2}},
      {"truncated double", {6, 0, 0, 0}},
      {"text longer than input", {7, 5, 'a'}},
      {"size form cut", {7, 254, 1}},
      {"four-byte size past the end", {8, 255, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"non-minimal two-byte size", {7, 254, 3, 0, 'a', 'b', 'c'}},
      {"non-minimal four-byte size", {8, 255, 1, 0, 0, 0, 9}},
      {"int64 list longer than input", {10, 2, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"list claims more items", {12, 3, 0, 0}},
      {"huge list of nothing", {12, 255, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"map missing a value", {13, 1, 7, 1, 'k'}},
      {"map with a repeated key", {13, 2, 0, 1, 0, 2}},
      {"trailing byte", {0, 0}},
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeValue(c.bytes).has_value()) << c.what;
}

TEST(StandardCodec, NestingIsBounded) {
  // Each level is a list of one item (12 1) and the innermost item is null, so depth 2 gives 12 1
  // 12 1 0.
  auto nested = [](int depth) {
    Bytes bytes;
    for (int i = 0; i < depth; ++i) {
      bytes.push_back(12);
      bytes.push_back(1);
    }
    bytes.push_back(0);
    return bytes;
  };
  // The limit is inclusive: kMaxNesting lists inside each other decode, one more does not.
  EXPECT_TRUE(DecodeValue(nested(kMaxNesting)).has_value());
  EXPECT_FALSE(DecodeValue(nested(kMaxNesting + 1)).has_value());
  EXPECT_FALSE(DecodeValue(nested(100000)).has_value());  // no stack overflow
}

TEST(StandardCodec, MethodCallsRoundTripAndRejectBadNames) {
  EncodableMap args;
  args.Set("device", "printer:Caisse");
  args.Set("bytes", Bytes{0x1B, 0x40});
  MethodCall call{"print", EncodableValue(args)};
  // A call is the name as a text value followed directly by the arguments value, with nothing
  // after it.
  auto decoded = DecodeMethodCall(EncodeMethodCall(call));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->method, "print");
  EXPECT_EQ(decoded->arguments, EncodableValue(args));

  EXPECT_FALSE(DecodeMethodCall(Bytes{3, 1, 0, 0, 0, 0}));  // name is not a text
  EXPECT_FALSE(DecodeMethodCall(Bytes{7, 4, 'l', 'i', 's', 't'}));  // no arguments value
  EXPECT_FALSE(DecodeMethodCall(Bytes{7, 4, 'l', 'i', 's', 't', 0, 0}));  // trailing
}

TEST(StandardCodec, Envelopes) {
  auto success = DecodeEnvelope(EncodeSuccessEnvelope(EncodableValue(EncodableList{})));
  EXPECT_EQ(success.kind, MethodResponse::Kind::kSuccess);
  EXPECT_EQ(success.value, EncodableValue(EncodableList{}));

  // The empty braces leave details null, and that null is still there after decoding.
  auto error = DecodeEnvelope(EncodeErrorEnvelope({"busy", "Une operation imprimante est deja en cours.", {}}));
  EXPECT_EQ(error.kind, MethodResponse::Kind::kError);
  EXPECT_EQ(error.error.code, "busy");
  EXPECT_EQ(error.error.message, "Une operation imprimante est deja en cours.");
  EXPECT_TRUE(error.error.details.IsNull());

  auto no_message = DecodeEnvelope(EncodeErrorEnvelope({"printer", std::nullopt, EncodableValue(3)}));
  EXPECT_EQ(no_message.kind, MethodResponse::Kind::kError);
  EXPECT_FALSE(no_message.error.message.has_value());
  EXPECT_EQ(no_message.error.details, EncodableValue(3));

  // No bytes at all is a valid reply with its own meaning, not a malformed one.
  EXPECT_EQ(DecodeEnvelope(Bytes{}).kind, MethodResponse::Kind::kNotImplemented);
  // In order: an unknown leading byte, a success without its value, a success with a byte left
  // over, and an error whose code is an int32 instead of a text.
  for (const Bytes& bad : {Bytes{2, 0}, Bytes{0}, Bytes{0, 0, 0}, Bytes{1, 3, 0, 0, 0, 0, 0, 0}}) {
    EXPECT_EQ(DecodeEnvelope(bad).kind, MethodResponse::Kind::kMalformedReply);
  }
}

}  // namespace
}  // namespace engine
