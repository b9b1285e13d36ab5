// Where the shell keeps its files on Linux, and the console line of a
// registration that fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "platform_components.h"

namespace app {
namespace {

// Sets (or, with nullptr, removes) an environment variable for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedVariable() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PlatformPaths, FollowTheXdgFoldersWithTheirDefaults) {
  ScopedVariable home("HOME", "/home/marie");
  {
    ScopedVariable config("XDG_CONFIG_HOME", nullptr), data("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(platform::preferenceFolder().text, "/home/marie/.config/tillbrio");
    EXPECT_EQ(platform::webViewUserDataFolder().text, "/home/marie/.local/share/Tillbrio/administration/WebView");
  }
  ScopedVariable config("XDG_CONFIG_HOME", "/srv/c"), data("XDG_DATA_HOME", "/srv/d");
  EXPECT_EQ(platform::preferenceFolder().text, "/srv/c/tillbrio");
  EXPECT_EQ(platform::webViewUserDataFolder().text, "/srv/d/Tillbrio/administration/WebView");
}

TEST(PlatformPaths, AFailingRegistrationWritesOneLineAndTheOthersGoOn) {
  ScopedVariable home("HOME", nullptr), config("XDG_CONFIG_HOME", nullptr), data("XDG_DATA_HOME", "/srv/d");
  std::ostringstream console;
  PlatformComponents components = registerPlatformComponents(console);
  // No host registered the web view plug-in in this test program.
  EXPECT_EQ(console.str(),
            "Tillbrio: web view registration failed: le module d’affichage web n’a pas été enregistré par le programme\n"
            "Tillbrio: preference store registration failed: ni XDG_CONFIG_HOME ni HOME ne désignent un dossier\n");
  EXPECT_FALSE(components.preferences);
  EXPECT_TRUE(components.paths);
  EXPECT_FALSE(components.webViews);
}

}  // namespace
}  // namespace app
