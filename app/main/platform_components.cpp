// The registration of the platform components.
#include <exception>
#include <memory>
#include <string>

#include "platform_components.h"
#include "preference_store.h"

namespace app {
namespace {

// Keeps no folder: each call asks the platform again, so a failure can still appear after
// registration succeeded.
class SystemPathProvider final : public PathProvider {
 public:
  TextOrFailure webViewUserDataFolder() const override { return platform::webViewUserDataFolder(); }
};

// Holds no copy of the policy; each read goes back to the registry or the file.
class MachinePolicySource final : public PolicySource {
 public:
  ManagedPolicy read() const override { return platform::readMachinePolicy(); }
};

// Runs one registration; a failure is one line on the console.
template <typename Register>
void registerComponent(std::ostream& console, const char* name, Register&& registration) {
  std::string failure;
  try {
    // An empty text means success. A returned text and a caught exception end in the same console
    // line, and the next registration still runs.
    failure = registration();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) console << "Tillbrio: " << name << " registration failed: " << failure << std::endl;
}

}  // namespace

PlatformComponents registerPlatformComponents(std::ostream& console) {
  PlatformComponents components;
  registerComponent(console, "web view", [&]() -> std::string {
    components.webViews = webview::RegisteredPlatform();
    // The pointer stays null here, which is how the home controller sees that the component is
    // missing.
    if (!components.webViews) return "le module d’affichage web n’a pas été enregistré par le programme";
    return {};
  });
  registerComponent(console, "path provider", [&]() -> std::string {
    // Looked up only to find a failure at start; the text is dropped, since the provider fetches
    // it again itself.
    auto folder = platform::webViewUserDataFolder();
    if (folder.failed()) return folder.failure;
    components.paths = std::make_unique<SystemPathProvider>();
    return {};
  });
  registerComponent(console, "preference store", [&]() -> std::string {
    auto folder = platform::preferenceFolder();
    if (folder.failed()) return folder.failure;
    // Reached only after the failure check, so the folder text can be dereferenced.
    components.preferences = std::make_unique<JsonFilePreferenceStore>(platform::pathFromUtf8(*folder.text));
    return {};
  });
  // Nothing to fail here: a machine without a policy simply has none.
  components.policy = std::make_unique<MachinePolicySource>();
  return components;
}

}  // namespace app

