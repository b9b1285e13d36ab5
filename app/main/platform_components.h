// The platform components that the shell uses besides the engine: the web view
// runtime, the folders of the user's data and the preference store. `main`
// registers them once at start; the home controller receives them and never
// looks them up itself, so tests hand it fakes or folders of their own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "webview/webview.h"

namespace app {

// A text, or the French text of why it could not be had.
struct TextOrFailure {
  std::optional<std::string> text;  // nullopt with an empty failure: nothing stored
  std::string failure;              // non-empty: the operation failed
  bool failed() const { return !failure.empty(); }
};

// Where the web runtime keeps the site's profile.
class PathProvider {
 public:
  virtual ~PathProvider() = default;
  // The web runtime's user data folder (not created here), or the failure.
  virtual TextOrFailure webViewUserDataFolder() const = 0;
};

// A small key-value store of texts that survives restarts. UI thread only.
class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;
  // The text last written under |key|, nothing when none was, or the failure
  // (unreadable or corrupted store, a value that is not a text).
  virtual TextOrFailure readText(const std::string& key) = 0;
  // Stores |value| under |key| so that a crash at any moment leaves either the
  // old or the new value. Returns the failure, or nothing once it is on disk.
  virtual std::optional<std::string> writeText(const std::string& key, const std::string& value) = 0;
};

// What the machine's administrator set for every user of the computer (Group
// Policy or the installer's properties on Windows, a file under /etc on Linux).
// The address is the text as it was set: the home controller applies the
// address rules to it.
struct ManagedPolicy {
  std::optional<std::string> shopAddress;  // nullopt: not set
  bool lockAddress = false;
  bool operator==(const ManagedPolicy&) const = default;
};

// The value names, the same on both platforms: registry values under
// HKLM\SOFTWARE\Policies\Tillbrio, members of /etc/tillbrio/policies.json.
inline constexpr char kPolicyShopAddress[] = "ShopAddress";
inline constexpr char kPolicyLockAddress[] = "LockAddress";

// Reads the machine's policy. Never fails: a policy that cannot be read, or a
// value of the wrong type, counts as not set, so that a broken policy leaves the
// program as it is without one. UI thread.
class PolicySource {
 public:
  virtual ~PolicySource() = default;
  virtual ManagedPolicy read() const = 0;
};

// The components as `main` registered them. A component whose registration
// failed is missing: the home controller then fails the start-up step that
// needs it.
struct PlatformComponents {
  // The web view runtime, which the host registered before the app's entry
  // point ran; nullptr when it did not.
  webview::Platform* webViews = nullptr;
  std::unique_ptr<PathProvider> paths;
  std::unique_ptr<PreferenceStore> preferences;
  std::unique_ptr<PolicySource> policy;
};

// Registers the three components of this platform. A registration that fails
// writes one line to |console|, naming the component and the error, and the
// others go on.
PlatformComponents registerPlatformComponents(std::ostream& console);

// The platform's part, one file per platform (platform/*_linux.cpp, *_win.cpp).
namespace platform {

// The folder of this user's preference file.
TextOrFailure preferenceFolder();
// The web runtime's user data folder.
TextOrFailure webViewUserDataFolder();
// The machine's policy, from where this platform keeps it.
ManagedPolicy readMachinePolicy();
// Writes |bytes| to |file| (created or truncated) and flushes them to the disk
// before returning. Returns the failure text.
std::optional<std::string> writeFileDurably(const std::filesystem::path& file, const std::string& bytes);
// Puts |from| in the place of |to| in one step: a reader sees either the old or
// the new file, never a mix. Both are in the same folder.
std::optional<std::string> replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
// A path from UTF-8 text, and back.
std::filesystem::path pathFromUtf8(const std::string& text);
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace platform
}  // namespace app
