#include "address_rules.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "uri_generator.h"

namespace app {
namespace {

constexpr const char* kLink = "/boutiques/nord/connexion";

struct Decision {
  std::string text;
  bool accepted;
};

void expectServerDecisions(std::initializer_list<Decision> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validateServerAddress(c.text).has_value(), c.accepted);
  }
}

TEST(AddressRulesTest, HttpOnlyForPrivateOrLocalHosts) {
  expectServerDecisions({
      {std::string("https://192.168.1.20") + kLink, true},
      {std::string("http://192.168.1.20") + kLink, true},
      {"http://10.1.2.3/", true},
      {"http://172.16.0.5/", true},
      {"http://172.31.255.254/", true},
      {"http://192.168.0.1/", true},
      {"http://localhost/", true},
      {"http://LocalHost:8080/", true},
      {"http://127.0.0.1/", true},
      {"http://10.0.2.2/", true},
      {"http://172.15.0.1/", false},
      {"http://172.32.0.1/", false},
      {"http://192.169.0.1/", false},
      {"http://11.0.0.1/", false},
      {"http://127.0.0.2/", false},
      {"http://[::1]/", false},
      {"http://192.168.1/", false},
      {"http://192.168.1.256/", false},
      {"http://192.168.1.1.1/", false},
      {"http://192.168.1.1./", false},
      {"http://example.com/", false},
      {"http://localhost.example.com/", false},
      // Browsers read a leading zero as octal: 010.0.0.1 is 8.0.0.1 to them.
      {"http://010.0.0.1/", false},
      {"http://10.0.0.01/", false},
      {"http://+10.0.0.1/", false},
      {"http://0x0a.0.0.1/", false},
      // Escapes of digits are decoded before the test, as a browser decodes them.
      {"http://%31%30.0.0.1/", true},
  });
}

// Each accepted address is stored in the form that the web view reports for the
// page it loads (the stored form below), so that the configured origin and the
// page's compare equal; a host that the web view would rewrite into another one
// or cannot load is refused.
TEST(AddressRulesTest, StoresTheHostAsTheWebViewReportsIt) {
  const struct {
    std::string host;    // as typed, between "https://" and the path
    const char* stored;  // the stored host, nullptr when refused
  } cases[] = {
      // International names: their A-label, whatever the letter case or escapes.
      {"caf\xC3\xA9.fr", "xn--caf-dma.fr"},
      {"CAF\xC3\x89.FR", "xn--caf-dma.fr"},
      {"caf%C3%A9.fr", "xn--caf-dma.fr"},
      {"xn--caf-dma.fr", "xn--caf-dma.fr"},
      // ß, ς and the zero-width joiners: hosts that differ between web views.
      {"stra\xC3\x9F" "e.de", nullptr},
      {"stra%C3%9F" "e.de", nullptr},
      // The capital sharp s: "ss" in older IDNA tables, "ß" in newer ones.
      {"STRA\xE1\xBA\x9E" "E.DE", nullptr},
      {"stra%E1%BA%9E" "e.de", nullptr},
      {"\xCF\x83\xCF\x82.gr", nullptr},
      {"a\xE2\x80\x8D" "b.example", nullptr},
      {"\xEF\xBC\xA1.com", "a.com"},                 // a full-width letter
      {"xn--zz.fr", nullptr},                           // not Punycode
      {"caf\xC3.fr", nullptr},                          // not UTF-8
      // IPv6 literals: as the web view writes them.
      {"[0:0:0:0:0:0:0:1]", "::1"},
      {"[2001:DB8:0:0:1:0:0:1]", "2001:db8::1:0:0:1"},
      {"[2001:db8:0:0:0:1:0:0]", "2001:db8::1:0:0"},
      {"[0:1:0:1:0:1:0:1]", "0:1:0:1:0:1:0:1"},
      {"[::ffff:192.168.1.1]", "::ffff:c0a8:101"},
      {"[fe80::0001]:8443", "fe80::1"},
      // Numbers: only four decimal parts pass, as the web view reports them.
      {"10.0.0.1", "10.0.0.1"},
      {"10.0.0.1.", nullptr},
      {"10.1", nullptr},
      {"167772161", nullptr},
      {"0x7f.0.0.1", nullptr},
      {"0x7F.0.0.1", nullptr},
      {"010.0.0.1", nullptr},
      {"1.2.3.0x", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.2.3.256", nullptr},
      {"a.1", nullptr},
      {"1.2.3.a", "1.2.3.a"},
      {"1a.example", "1a.example"},
      {"0x.example", "0x.example"},
      // Names: a trailing dot, empty labels, escaped delimiters and other
      // characters that a browser refuses or writes otherwise.
      {"shop.example.", nullptr},
      {".shop.example", nullptr},
      {"shop..example", nullptr},
      {"a%2Fb", nullptr},
      {"a%2fb.example", nullptr},
      {"a%40b", nullptr},
      {"a%25b", nullptr},
      {"a%00b", nullptr},
      {"a!b.example", nullptr},
      {"a%21b.example", nullptr},
      {"shop%2Eexample", "shop.example"},
      {"Shop-1_a.Example", "shop-1_a.example"},
      {"%53hop.example", "shop.example"},
  };
  for (const auto& c : cases) {
    const std::string text = "https://" + c.host + "/boutiques/nord/connexion";
    SCOPED_TRACE(text);
    const auto uri = validateEditionAddress(text);
    if (!c.stored) {
      EXPECT_FALSE(uri) << uri->toString();
      continue;
    }
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->host, c.stored);
    // The stored text passes again as itself, and the page the web view reports
    // for it is of the configured origin.
    const auto reloaded = validateEditionAddress(uri->toString());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(*reloaded, *uri);
    EXPECT_TRUE(isSameOrigin(uri, uri->toString()));
  }

  // The same rules apply over HTTP, before the private-network test.
  expectServerDecisions({
      {"http://10.1/", false},
      {"http://10.0.0.1./", false},
      {"http://0x0a.0.0.1/", false},
      {"http://%31%30.0.0.1/", true},
      {"http://\xEF\xBC\x91\xEF\xBC\x90.0.0.1/", true},  // full-width digits read as 10.0.0.1
      {"http://LOCALHOST./", false},
  });
}

TEST(AddressRulesTest, RefusesABackslashAnywhereInTheAuthority) {
  // A browser reads these as host evil.example, or as user information
  // followed by another host than the one this parser would see.
  for (const char* text : {"https://evil.example\\@shop.example/boutiques/nord/connexion",
                           "https://shop.example\\evil/boutiques/nord/connexion",
                           "https://u\\ser@shop.example/boutiques/nord/connexion",
                           "https://shop.example:44\\3/boutiques/nord/connexion",
                           "https://[::1\\]/boutiques/nord/connexion"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(validateEditionAddress(text));
    EXPECT_FALSE(Uri::parse(text));
  }
  // In the path a backslash is only a character, escaped.
  const auto inPath = validateServerAddress("https://shop.example/a\\b");
  ASSERT_TRUE(inPath);
  EXPECT_EQ(inPath->path, "/a%5Cb");
}

TEST(AddressRulesTest, HttpsForAnyHost) {
  expectServerDecisions({
      {"https://example.com/", true},
      {"https://8.8.8.8/", true},
      {"https://[2001:db8::1]:8443/", true},
      {"HTTPS://EXAMPLE.com", true},
      {"hTTp://localhost/", true},
  });
}

TEST(AddressRulesTest, RefusesOtherSchemesAndIncompleteAddresses) {
  expectServerDecisions({
      {"ftp://192.168.1.20/", false},
      {"file:///boutiques/nord/connexion", false},
      {"file://localhost/x", false},
      {"about:blank", false},
      {"192.168.1.20/boutiques/nord/connexion", false},
      {"localhost:8080/boutiques/nord/connexion", false},
      {"https:/example.com/x", false},
      {"https:///x", false},
      {"https://:443/x", false},
      {"https://user@example.com/", false},
      {"https://user:pw@example.com/", false},
      {"https://example.com/#", false},
      {"https://example.com/#x", false},
      {"https://example.com/ x", true},  // encoded, not refused
      {"https://exa mple.com/", false},
      {"", false},
      {" \n\t", false},
  });
}

TEST(AddressRulesTest, TrimsWhiteSpaceAndKeepsQueryAndPort) {
  const auto uri = validateEditionAddress(" \r\n\t\xC2\xA0https://Shop.example:8443/boutiques/nord/connexion?x=1 \n");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->toString(), "https://shop.example:8443/boutiques/nord/connexion?x=1");
  EXPECT_EQ(uri->query, "x=1");

  const auto http = validateEditionAddress("\nhttp://127.0.0.1:80/boutiques/nord/connexion\n");
  ASSERT_TRUE(http);
  EXPECT_EQ(http->toString(), "http://127.0.0.1/boutiques/nord/connexion");

  EXPECT_EQ(trimWhiteSpace("\xEF\xBB\xBF\xE2\x80\x83 a b\xE3\x80\x80\v"), "a b");
  // A lone byte of a white space sequence is no white space.
  EXPECT_EQ(trimWhiteSpace("\xC2" "a\xA0"), "\xC2" "a\xA0");
}

TEST(AddressRulesTest, EditionAcceptsOnlySignInPaths) {
  const struct {
    const char* path;
    bool accepted;
  } cases[] = {
      {"/boutiques/nord/connexion", true},
      {"/boutiques/nord/connexion/", true},
      {"/boutiques/nord/connexion?next=/x", true},
      {"/boutiques/x/../nord/./connexion", true},
      {"/boutiques/%6Eord/connexion", true},
      {"/boutiques/a%2Fb/connexion", true},
      {"/boutiques/nord/connexion//", false},
      {"/Boutiques/nord/connexion", false},
      {"/boutiques/nord/Connexion", false},
      {"/boutiques//connexion", false},
      {"/boutiques/a/b/connexion", false},
      {"/x/boutiques/nord/connexion", false},
      {"/boutiques/nord", false},
      {"/boutiques/nord/connexionx", false},
      {"/boutiques/nord/connexion#", false},
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    for (const char* origin : {"https://example.com", "http://192.168.1.20:8080"}) {
      const std::string text = std::string(origin) + c.path;
      SCOPED_TRACE(text);
      EXPECT_EQ(validateEditionAddress(text).has_value(), c.accepted);
    }
  }
  EXPECT_FALSE(validateEditionAddress("http://example.com/boutiques/nord/connexion"));
}

// The hand-written path test must decide exactly as the regular expression does.
TEST(AddressRulesTest, SignInPathTestAgreesWithTheRegularExpression) {
  const std::regex pattern("^/boutiques/[^/]+/connexion/?$", std::regex::ECMAScript);
  // Paths built from slots of near misses, so that both answers come up often.
  const std::vector<std::vector<std::string>> slots = {
      {"/boutiques/", "/Boutiques/", "/boutiques", "", "/x/boutiques/", "/boutiques//", "boutiques/"},
      {"nord", "", "a/b", "\n", "%2F", "x/", "/", "\xC3\xA9"},
      {"/connexion", "/Connexion", "connexion", "/connexion/", "//connexion", "", "/connexion\n"},
      {"", "", "/", "//", "x", "\n", "/connexion"},
  };
  testing::UriGenerator generator(7);
  int matches = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string path;
    for (const auto& slot : slots) path += slot[generator.pick(slot.size())];
    const bool expected = std::regex_search(path, pattern);
    ASSERT_EQ(isSignInPath(path), expected) << path;
    matches += expected;
  }
  EXPECT_GT(matches, 100);  // both answers came up often enough to mean something
}

TEST(AddressRulesTest, SameOriginComparesSchemeHostAndEffectivePort) {
  const auto https = validateEditionAddress("https://shop.example/boutiques/nord/connexion");
  const auto http = validateEditionAddress("http://192.168.1.20/boutiques/nord/connexion");
  ASSERT_TRUE(https && http);
  const struct {
    const std::optional<Uri>& configured;
    std::optional<std::string> address;
    bool same;
  } cases[] = {
      {https, "https://shop.example:443/autre/page?x#y", true},
      {https, "HTTPS://SHOP.example/", true},
      {https, "https://u:p@shop.example/", true},
      {https, "http://shop.example/", false},
      {https, "https://shop.example:8443/", false},
      {https, "https://www.shop.example/", false},
      {https, "https://shop.example./", false},
      {http, "http://192.168.1.20:80/x", true},
      {http, "http://192.168.1.20:8080/x", false},
      {http, "https://192.168.1.20/x", false},
      {https, "about:blank", false},
      {https, "data:text/html,<p>shop.example</p>", false},
      {https, "https:shop.example", false},
      {https, "https://shop.example\\@evil.example/", false},
      {https, "https://evil.example\\@shop.example/", false},
      {https, "not an address", false},
      {https, "", false},
      {https, std::nullopt, false},
      {std::nullopt, "https://shop.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.value_or("(nothing)"));
    EXPECT_EQ(isSameOrigin(c.configured, c.address), c.same);
  }

  const auto ipv6 = validateEditionAddress("https://[2001:DB8::1]:8443/boutiques/nord/connexion");
  ASSERT_TRUE(ipv6);
  EXPECT_TRUE(isSameOrigin(ipv6, "https://[2001:db8::1]:8443/"));
  EXPECT_TRUE(isSameOrigin(ipv6, "https://[2001:db8:0:0:0:0:0:1]:8443/"));
  EXPECT_FALSE(isSameOrigin(ipv6, "https://[2001:db8::1]/"));

  // An international name matches its A-label, which is what the web view reports.
  const auto international = validateEditionAddress("https://caf\xC3\xA9.fr/boutiques/nord/connexion");
  ASSERT_TRUE(international);
  EXPECT_TRUE(isSameOrigin(international, "https://xn--caf-dma.fr/boutiques/nord/tableau"));
  EXPECT_TRUE(isSameOrigin(international, "https://caf\xC3\xA9.fr/"));
  EXPECT_FALSE(isSameOrigin(international, "https://caf%C3%A9.fr./"));
  EXPECT_FALSE(isSameOrigin(international, "https://cafe.fr/"));
}

// The origin handed to the web view, which keeps the top-level page on it, is
// written as the web view writes addresses, and isSameOrigin agrees with it.
TEST(AddressRulesTest, WebViewOriginIsWrittenAsTheWebViewWritesAddresses) {
  const struct {
    const char* address;
    const char* origin;
  } cases[] = {
      {"https://Shop.Example:443/boutiques/nord/connexion", "https://shop.example"},
      {"http://192.168.1.20:8080/boutiques/nord/connexion?x=1", "http://192.168.1.20:8080"},
      {"http://localhost:80/boutiques/nord/connexion", "http://localhost"},
      {"https://[2001:DB8::1]:8443/boutiques/nord/connexion", "https://[2001:db8::1]:8443"},
      {"https://caf\xC3\xA9.fr/boutiques/nord/connexion", "https://xn--caf-dma.fr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto configured = validateEditionAddress(c.address);
    ASSERT_TRUE(configured);
    EXPECT_EQ(webViewOrigin(*configured), c.origin);
    EXPECT_TRUE(isSameOrigin(configured, std::string(c.origin) + "/boutiques/nord/tableau"));
  }
}

}  // namespace
}  // namespace app
