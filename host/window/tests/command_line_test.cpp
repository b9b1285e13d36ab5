/*
 * Checks how a raw command line turns into UTF-8 arguments without the program path, and what
 * null, empty or malformed UTF-16 converts to.
 */
#include "host/window/command_line.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using Arguments = std::vector<std::string>;

TEST(CommandLine, ArgumentsAfterTheProgramPathInOrder) {
  struct Case {
    const wchar_t* command_line;
    Arguments expected;
  };
  const Case cases[] = {
      {L"tillbrio.exe", {}},
      {L"\"C:\\Program Files\\Tillbrio\\tillbrio.exe\" --one \"deux mots\"", {"--one", "deux mots"}},
      {L"tillbrio.exe caf\u00e9 \U0001F9FE", {"caf\xc3\xa9", "\xf0\x9f\xa7\xbe"}},
      // An unpaired surrogate empties its own argument only.
      {L"tillbrio.exe a \xD800z b", {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgumentsFromCommandLine(c.command_line), c.expected);
}

TEST(CommandLine, StrictConversion) {
  // Null, empty and malformed input all give the same empty string, so the result alone cannot
  // tell a caller that a conversion failed.
  EXPECT_EQ(Utf8FromUtf16(nullptr), "");
  EXPECT_EQ(Utf8FromUtf16(L""), "");
  EXPECT_EQ(Utf8FromUtf16(L"\xDC00"), "");
  EXPECT_EQ(Utf8FromUtf16(L"Caisse \u00c9picerie"), "Caisse \xc3\x89picerie");
}

}  // namespace
}  // namespace host
