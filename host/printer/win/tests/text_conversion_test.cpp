/*
 * Checks both directions of the text conversion with fixed byte sequences. Towards UTF-16, empty
 * or malformed input must throw PrinterError; towards UTF-8, the same kinds of input must still
 * give a text.
 */
#include "host/printer/win/text_conversion.h"

#include <gtest/gtest.h>

#include "host/printer/printer_error.h"

namespace host {
namespace {

TEST(Utf8ToWideTest, ConvertsValidTextUnitForUnit) {
  EXPECT_EQ(Utf8ToWide("EPSON TM-T20"), L"EPSON TM-T20");
  EXPECT_EQ(Utf8ToWide("Caisse_\xC3\x89picerie"), L"Caisse_\u00C9picerie");
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x96\xA8"), L"\xD83D\xDDA8");  // outside the BMP: a surrogate pair
  // The explicit length 3 keeps the zero byte and the b after it; built from the literal alone,
  // both strings would end at a.
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(Utf8ToWideTest, RefusesEmptyAndMalformedText) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"truncated", "Caisse \xC3"},
      {"overlong", "\xC0\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF5\x80\x80\x80"},
      {"lone continuation", "\x80"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    try {
      Utf8ToWide(text);
      // Reached only when the conversion did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const PrinterError& error) {
      EXPECT_STREQ(error.what(), "Nom d’imprimante invalide.");
    }
  }
}

TEST(WideToUtf8Test, ConvertsAndNeverFails) {
  EXPECT_EQ(WideToUtf8(L""), "");
  EXPECT_EQ(WideToUtf8(L"COM3"), "COM3");
  EXPECT_EQ(WideToUtf8(L"Caisse_\u00C9picerie"), "Caisse_\xC3\x89picerie");
  EXPECT_EQ(WideToUtf8(L"\xD83D\xDDA8"), "\xF0\x9F\x96\xA8");
  // A lone surrogate is not valid UTF-16; it becomes the replacement character.
  EXPECT_EQ(WideToUtf8(L"A\xD800Z"), "A\xEF\xBF\xBDZ");
}

}  // namespace
}  // namespace host
