// A shell on the headless engine with the in-memory web view, a preference
// store in a fresh folder of its own and a user data folder beside it.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/headless/headless_view.h"
#include "fake_platform.h"
#include "preference_store.h"
#include "tillbrio_home.h"

namespace app::testing {

// A folder removed with everything in it when the test ends.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("tillbrio-shell-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TemporaryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class FolderPaths final : public PathProvider {
 public:
  explicit FolderPaths(std::filesystem::path folder) : folder_(std::move(folder)) {}
  TextOrFailure webViewUserDataFolder() const override { return {platform::pathToUtf8(folder_), {}}; }

 private:
  std::filesystem::path folder_;
};

// A machine policy fixed by the test.
class FixedPolicy final : public PolicySource {
 public:
  ManagedPolicy read() const override { return policy; }
  ManagedPolicy policy;
};

// Whether |text| is drawn, possibly wrapped over several lines.
inline bool Shows(const engine::headless::HeadlessView& view, const std::string& text) {
  std::string all;
  for (const auto& line : view.ShownTexts()) all += line + " ";
  return all.find(text) != std::string::npos;
}

inline constexpr char kSite[] = "https://caisse.example/boutiques/nord/connexion";

struct Shell {
  explicit Shell(engine::ui::Size size = {800, 600}) : view(size) {}

  // Shows the home screen; the start-up sequence waits for the next Pump.
  void Insert() {
    app = std::make_unique<TillbrioApp>(HomeServices{view.scene(), view.runner(), messenger, &platform, &paths,
                                                     withStore ? &store : nullptr,
                                                     withPolicy ? &policy : nullptr});
  }
  void Start() {
    Insert();
    view.Pump();
  }
  // Gives the machine a policy before Insert.
  void SetPolicy(std::optional<std::string> address, bool lock) {
    withPolicy = true;
    policy.policy = {std::move(address), lock};
  }
  void StoreAddress(const std::string& text) { ASSERT_FALSE(store.writeText(kAddressPreferenceKey, text)); }
  std::optional<std::string> Stored() { return store.readText(kAddressPreferenceKey).text; }

  TillbrioHomeState& home() { return app->home().state(); }
  webview::FakeWebView* web() { return platform.last_web_view(); }
  std::optional<engine::ui::WidgetInfo> field() { return view.FindByKey("address"); }
  // Presses a widget's action as the engine would, without pumping.
  void Press(const std::string& text) {
    auto info = view.FindByText(text);
    ASSERT_TRUE(info) << text;
    info->widget->on_pressed();
  }
  void PressAndPump(const std::string& text) {
    Press(text);
    view.Pump();
  }
  bool Shows(const std::string& text) const { return testing::Shows(view, text); }
  void TapField() { view.TapAt(field()->rect.center()); }
  bool Enabled(const std::string& text) {
    auto info = view.FindByText(text);
    return info && info->widget->enabled && info->widget->on_pressed;
  }

  TemporaryFolder folder;
  engine::headless::HeadlessView view;
  engine::InProcessMessenger messenger{view.runner()};
  webview::FakePlatform platform{view.runner()};
  JsonFilePreferenceStore store{folder.path() / "config" / "tillbrio"};
  FolderPaths paths{folder.path() / "data" / "Tillbrio" / "administration" / "WebView"};
  std::unique_ptr<TillbrioApp> app;
  FixedPolicy policy;
  bool withStore = true;    // false: no preference store was registered
  bool withPolicy = false;  // false: no policy source was registered
};

}  // namespace app::testing
