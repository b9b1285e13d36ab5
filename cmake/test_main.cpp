// The entry point of every GoogleTest program. The program under test runs
// under the user's locale (GTK sets it from the environment when it starts), so
// the tests do too: a conversion that follows the locale, such as a decimal
// point read or written through the C library, then fails here as it would on a
// French machine instead of passing only under "C".
#include <gmock/gmock.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (!std::setlocale(LC_ALL, "")) {
    const char* lang = std::getenv("LC_ALL");
    if (!lang || !*lang) lang = std::getenv("LANG");
    std::fprintf(stderr, "the locale of the environment (%s) is not installed; run scripts/setup\n",
                 lang ? lang : "unset");
    return 1;
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
