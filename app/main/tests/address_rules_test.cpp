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
  EXPECT_FALSE(isSameOrigin(ipv6, "https://[2001:db8::1]/"));
}

}  // namespace
}  // namespace app
