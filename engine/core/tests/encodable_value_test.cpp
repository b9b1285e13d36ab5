/*
 * Pins down which type an EncodableValue takes from its C++ argument and how EncodableMap finds
 * and compares entries. The codec's tag bytes and entry order depend on both.
 */
#include "engine/encodable_value.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(EncodableValue, TextLiteralsAreTextsAndIntegersKeepTheirWidth) {
  EXPECT_TRUE(EncodableValue("x").Is<std::string>());
  EXPECT_TRUE(EncodableValue(int32_t{1}).Is<int32_t>());
  EXPECT_TRUE(EncodableValue(int64_t{1}).Is<int64_t>());
  // Equality compares the stored type as well as the number.
  EXPECT_NE(EncodableValue(int32_t{1}), EncodableValue(int64_t{1}));
  int64_t n = 0;
  EXPECT_TRUE(EncodableValue(int32_t{-4}).GetInteger(&n));
  EXPECT_EQ(n, -4);
  // A double is refused even when it holds a whole number.
  EXPECT_FALSE(EncodableValue(4.0).GetInteger(&n));
}

TEST(EncodableMap, FindSetAndOrderedEquality) {
  EncodableMap map{{EncodableValue("id"), EncodableValue("printer:A")}};
  map.Set("name", "A (imprimante Windows)");
  ASSERT_NE(map.Find("id"), nullptr);
  EXPECT_EQ(*map.Find("id"), EncodableValue("printer:A"));
  EXPECT_EQ(map.Find("transport"), nullptr);
  // A key that is not a text takes the same lookup and misses.
  EXPECT_EQ(map.Find(EncodableValue(1)), nullptr);

  EncodableMap reversed{{EncodableValue("name"), EncodableValue("A (imprimante Windows)")},
                        {EncodableValue("id"), EncodableValue("printer:A")}};
  EXPECT_NE(map, reversed);  // order is part of the value
}

}  // namespace
}  // namespace engine
