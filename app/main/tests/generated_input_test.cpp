// Properties that must hold for every text, checked over texts from a seeded
// generator: well-formed URIs, near sign-in links and damaged texts of both.
#include <gtest/gtest.h>

#include <string>

#include "address_rules.h"
#include "uri.h"
#include "uri_generator.h"

namespace app {
namespace {

constexpr int kTexts = 30000;

TEST(GeneratedInputTest, TextFormParsesBackToItself) {
  testing::UriGenerator generator(20261215);
  int parsed = 0;
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = i % 2 == 0 ? generator.wellFormed() : generator.damaged();
    const auto uri = Uri::parse(text);
    if (i % 2 == 0) {
  ASSERT_TRUE(uri) << "well-formed text refused: " << text;
    }
    if (!uri) continue;
    ++parsed;
    const std::string form = uri->toString();
    const auto again = Uri::parse(form);
    ASSERT_TRUE(again) << text << " -> " << form;
    ASSERT_EQ(*again, *uri) << text << " -> " << form;
    ASSERT_EQ(again->toString(), form) << text;
  }
  EXPECT_GT(parsed, kTexts * 6 / 10);
}

TEST(GeneratedInputTest, EditionNeverAcceptsWhatServerRefusesAndStoredFormsReload) {
  testing::UriGenerator generator(31);
  int editionAccepted = 0;
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = i % 3 == 0 ? generator.damaged() : generator.nearSignInLink();
    const auto server = validateServerAddress(text);
    const auto edition = validateEditionAddress(text);
    if (!edition) continue;
    ++editionAccepted;
    ASSERT_TRUE(server) << text;
    ASSERT_EQ(*edition, *server) << text;
    // The stored text form must pass again at the next start, as the same address.
    const auto reloaded = validateEditionAddress(edition->toString());
    ASSERT_TRUE(reloaded) << text;
    ASSERT_EQ(*reloaded, *edition) << text;
    ASSERT_TRUE(isSameOrigin(edition, edition->toString())) << text;
  }
  EXPECT_GT(editionAccepted, kTexts / 20);
}

TEST(GeneratedInputTest, HugeTextsAreAnsweredWithoutCrashing) {
  const std::string shop(1 << 20, 'a');
  EXPECT_TRUE(validateEditionAddress("https://h/boutiques/" + shop + "/connexion"));

  std::string dots = "https://h";
  for (int i = 0; i < (1 << 18); ++i) dots += "/a/..";
  const auto collapsed = Uri::parse(dots + "/boutiques/nord/connexion");
  ASSERT_TRUE(collapsed);
  EXPECT_EQ(collapsed->path, "/boutiques/nord/connexion");

  EXPECT_FALSE(validateServerAddress(std::string(1 << 20, '[')));
  EXPECT_FALSE(validateServerAddress(std::string(1 << 20, ' ')));
  // Any HTTPS host name passes; bytes beyond ASCII must make an international
  // name, which these do not, and a label longer than DNS allows makes none.
  EXPECT_TRUE(validateServerAddress("https://" + std::string(1 << 20, 'a') + "/"));
  EXPECT_FALSE(validateServerAddress("https://" + std::string(1 << 20, '\xff') + "/"));
  std::string accents;
  for (int i = 0; i < (1 << 19); ++i) accents += "\xC3\xA9";
  EXPECT_FALSE(validateServerAddress("https://" + accents + "/"));
  EXPECT_FALSE(validateServerAddress("http://h:" + std::string(1 << 20, '0') + "1/"));
  EXPECT_TRUE(Uri::parse("http://h:" + std::string(1 << 20, '0') + "1/"));
  std::string allBytes;
  for (int round = 0; round < 1000; ++round) {
    for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
  }
  EXPECT_FALSE(validateServerAddress(allBytes));
  EXPECT_FALSE(validateServerAddress("https://h/" + allBytes));  // "#" among the bytes
}

}  // namespace
}  // namespace app
