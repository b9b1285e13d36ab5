// Where the shell keeps its files on Windows, and the console line of a
// registration that fails.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>

#include "platform_components.h"

namespace app {
namespace {

// Sets (or, with nullptr, removes) LOCALAPPDATA for one scope.
class ScopedLocalAppData {
 public:
  explicit ScopedLocalAppData(const wchar_t* value) {
    wchar_t old[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", old, MAX_PATH);
    if (n > 0 && n < MAX_PATH) old_ = std::wstring(old, n);
    SetEnvironmentVariableW(L"LOCALAPPDATA", value);
  }
  ~ScopedLocalAppData() { SetEnvironmentVariableW(L"LOCALAPPDATA", old_ ? old_->c_str() : nullptr); }

 private:
  std::optional<std::wstring> old_;
};

TEST(PlatformPaths, BuildTheUserDataFolderFromLocalAppData) {
  ScopedLocalAppData local(L"C:\\Users\\Zo\u00e9\\AppData\\Local");
  EXPECT_EQ(platform::webViewUserDataFolder().text,
            "C:\\Users\\Zo\xc3\xa9\\AppData\\Local\\Tillbrio\\administration\\WebView");
  EXPECT_EQ(platform::preferenceFolder().text, "C:\\Users\\Zo\xc3\xa9\\AppData\\Local\\Tillbrio\\administration");
}

TEST(PlatformPaths, AFailingRegistrationWritesOneLineEachAndTheOthersGoOn) {
  ScopedLocalAppData local(nullptr);
  std::ostringstream console;
  PlatformComponents components = registerPlatformComponents(console);
  // No host registered the web view plug-in in this test program.
  EXPECT_EQ(console.str(),
            "Tillbrio: web view registration failed: le module d’affichage web n’a pas été enregistré par le programme\n"
            "Tillbrio: path provider registration failed: la variable LOCALAPPDATA n’est pas définie\n"
            "Tillbrio: preference store registration failed: la variable LOCALAPPDATA n’est pas définie\n");
  EXPECT_FALSE(components.preferences);
  EXPECT_FALSE(components.paths);
  EXPECT_FALSE(components.webViews);
}

}  // namespace
}  // namespace app
