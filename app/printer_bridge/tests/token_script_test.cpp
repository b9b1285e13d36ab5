/*
 * Checks the URL-safe base64 encoder against fixed pairs, then the token a PrinterBridge draws and
 * the script that carries it. The fixture wires a bridge to an in-process messenger over a manual
 * task runner. Its tests only read the token and script.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/printer_bridge.h"
#include "base64url.h"
#include "engine/manual_task_runner.h"

namespace app {
namespace {

TEST(Base64UrlTest, EncodesWithTheUrlAlphabetAndPadding) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
      // 0xfb 0xff is "+/8=" in standard base64.
      {{0xfb, 0xff}, "-_8="},
      {{0x00, 0x00, 0x00}, "AAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeBase64Url(c.bytes.data(), c.bytes.size()), c.text);
  }
}

class TokenScriptTest : public ::testing::Test {
 protected:
  // Declaration order matters: each member is built from the one before it and destroyed first.
  engine::ManualTaskRunner runner;
  engine::InProcessMessenger messenger{runner};
  PrinterBridge bridge{messenger, []() -> Task<bool> { co_return true; }};
};

TEST_F(TokenScriptTest, TokenIs32RandomBytesInBase64Url) {
  // 32 bytes are ten groups of 3, giving 40 characters, plus 2 bytes giving 3 characters and one
  // "=".
  const std::regex shape("[A-Za-z0-9_-]{43}=");
  EXPECT_TRUE(std::regex_match(bridge.token(), shape)) << "token of " << bridge.token().size() << " characters";
  // A new run draws a new token.
  PrinterBridge other(messenger, []() -> Task<bool> { co_return true; });
  EXPECT_TRUE(std::regex_match(other.token(), shape));
  EXPECT_NE(other.token(), bridge.token());
}

// What the script does in a page is tested by running it: tests/page-scripts.
TEST_F(TokenScriptTest, ScriptHoldsTheTokenQuotedOnceAndIsStable) {
  const std::string script = bridge.script();
  const std::string quoted = "\"" + bridge.token() + "\"";
  const size_t first = script.find(quoted);
  // Must stop here on failure: npos plus the length would wrap to a small offset below.
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(script.find(bridge.token(), first + quoted.size()), std::string::npos);
  EXPECT_EQ(bridge.script(), script);
}

}  // namespace
}  // namespace app
