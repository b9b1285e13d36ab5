/*
 * Pins down what Uri::parse accepts and the normalised form it yields. The first test sends a
 * table of texts through parse and then toString and compares strings, so it sees both steps only
 * as a pair. The other two read the parsed fields and effectivePort directly, which shows what the
 * text form hides, such as a host held without its brackets. The tests share no state and can run
 * in any order.
 */
#include "uri.h"

#include <gtest/gtest.h>

#include <string>

namespace app {
namespace {

struct Normalised {
  const char* text;
  const char* expected;  // text form; nullptr when the text must not parse
};

// Each row names one normalisation or one refusal of the parser.
TEST(UriTest, NormalisesOrRefuses) {
  const Normalised cases[] = {
      // Scheme and host case, default ports, escapes in the host.
      {"HTTPS://Example.COM/A", "https://example.com/A"},
      {"http://a%2fB%41.fr:80/", "http://a%2Fba.fr/"},
      {"https://h:443", "https://h"},
      {"http://h:443/", "http://h:443/"},
      {"https://h:0080/", "https://h:80/"},
      {"http://h:/x", "http://h/x"},
      {"ftp://h:21/", "ftp://h:21/"},
      {"http://h:65535/", "http://h:65535/"},
      {"http://h:65536/", nullptr},
      {"http://h:99999999999999999999/", nullptr},
      {"http://h:8x/", nullptr},
      {"http://h:1:2/", nullptr},
      // IPv6 literals: held without brackets in the browsers' form, re-bracketed.
      {"http://[::FFFF:1.2.3.4]:8080/", "http://[::ffff:102:304]:8080/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]/"},
      {"http://[0000:0:0:0:0:0:0:0]/", "http://[::]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
      {"http://[::1.2.3.4]/", "http://[::102:304]/"},
      {"http://[ABCD:00EF::]/", "http://[abcd:ef::]/"},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"http://[1:2:3:4::5:6:7:8]/", nullptr},
      {"http://[1::2::3]/", nullptr},
      {"http://[::1.2.3.256]/", nullptr},
      {"http://[::01.2.3.4]/", nullptr},
      {"http://[12345::]/", nullptr},
      {"http://[::1%25eth0]/", nullptr},
      {"http://[v1.ab]/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[::1]x/", nullptr},
      {"http://x[::1]/", nullptr},
      // Hosts that a browser would read differently do not parse.
      {"https://good.fr\\.evil.fr/", nullptr},
      {"https://evil.fr\\@good.fr/", nullptr},
      {"http://a b/", nullptr},
      {"http://a%zz/", nullptr},
      {"http://a^b/", nullptr},
      {"https://caf\xC3\xA9.fr/", "https://caf%C3%A9.fr/"},
      // User information: empty is none; an "@" inside is encoded.
      {"http://@h/", "http://h/"},
      {"http://u:p@h/", "http://u:p@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      // Paths: dot segments, escapes, characters that may not stand.
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/%2e%2E/c", "http://h/c"},
      {"http://h/../../a", "http://h/a"},
      {"http://h/a/..", "http://h/"},
      {"http://h/%7e%41%2f%c3", "http://h/~A%2F%C3"},
      {"http://h/a b<>\"{}|\\^`[]", "http://h/a%20b%3C%3E%22%7B%7D%7C%5C%5E%60%5B%5D"},
      {"http://h/100%", "http://h/100%25"},
      {"http://h/%zz%4", "http://h/%25zz%254"},
      {"http://h/\xC3\xA9\n", "http://h/%C3%A9%0A"},
      {"x:a/../../b", "x:/b"},
      {"x:/.//a", "x:/.//a"},
      {"x:a/..//b", "x:/.//b"},
      {"x:..", "x:"},
      // Query and fragment: kept even when empty; "#" inside a fragment is encoded.
      {"http://h?", "http://h?"},
      {"http://h/p?a=1&b=/?:@#", "http://h/p?a=1&b=/?:@#"},
      {"http://h/p?q%3f%3D#f#g", "http://h/p?q%3F%3D#f%23g"},
      {"about:blank", "about:blank"},
      {"data:text/html,<b>", "data:text/html,%3Cb%3E"},
      // Schemes.
      {"a+b-c.d:x", "a+b-c.d:x"},
      {"1http://h/", nullptr},
      {"ht_tp://h/", nullptr},
      {":foo", nullptr},
      {"//h/p", nullptr},
      {"h/p:x", nullptr},
      {"localhost", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // All rows share the assertions below, so the trace is what tells which text failed.
    SCOPED_TRACE(c.text);
    const auto uri = Uri::parse(c.text);
    if (c.expected == nullptr) {
      // The message is evaluated only when the expectation fails, that is when uri holds a value,
      // so the dereference is valid.
      EXPECT_FALSE(uri.has_value()) << uri->toString();
    } else {
      // Must be an ASSERT, since the next line dereferences uri; a failure here leaves the test,
      // and the rows after it do not run.
      ASSERT_TRUE(uri.has_value());
      EXPECT_EQ(uri->toString(), c.expected);
    }
  }
}

TEST(UriTest, HoldsEveryComponentAndFlag) {
  const auto uri = Uri::parse("HTTP://User:Pw@[FE80::1]:8080/a/../b?q=1#Frag");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->scheme, "http");
  EXPECT_EQ(uri->userInfo, "User:Pw");
  EXPECT_EQ(uri->host, "fe80::1");
  // An empty optional never equals a number, so this also checks that a port is present.
  EXPECT_EQ(uri->port, 8080);
  EXPECT_EQ(uri->effectivePort(), 8080);
  EXPECT_EQ(uri->path, "/b");
  EXPECT_EQ(uri->query, "q=1");
  EXPECT_EQ(uri->fragment, "Frag");
  EXPECT_TRUE(uri->hasAuthority && uri->hasQuery && uri->hasFragment);

  // With a single slash after the scheme there is no authority: "/p" is all path.
  const auto bare = Uri::parse("https:/p");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->hasAuthority || bare->hasQuery || bare->hasFragment);
  EXPECT_EQ(bare->host, "");

  const auto emptyFragment = Uri::parse("https://h/#");
  ASSERT_TRUE(emptyFragment);
  EXPECT_TRUE(emptyFragment->hasFragment);
  EXPECT_EQ(emptyFragment->fragment, "");
}

TEST(UriTest, EffectivePortFallsBackOnTheSchemeDefault) {
  const struct {
    const char* text;
    int port;
  } cases[] = {{"http://h/", 80}, {"http://h:80/", 80}, {"https://h", 443}, {"HTTPS://h:443", 443},
               {"https://h:8443", 8443}, {"ftp://h/", 0}, {"ftp://h:21/", 21}, {"http://h:0/", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto uri = Uri::parse(c.text);
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->effectivePort(), c.port);
    if (c.port == 80 || c.port == 443) {
  EXPECT_FALSE(uri->port.has_value());
    }
  }
}

}  // namespace
}  // namespace app
