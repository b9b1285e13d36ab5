// The shell's root and its one screen: `TillbrioApp` frames the home screen,
// `TillbrioHome` holds its state, the home controller `TillbrioHomeState`, which
// knows everything the shell knows (stored address, web runtime environment, web
// view, load progress, error), runs the start-up sequence and chooses among the
// loading, configuration and browser screens.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "address_rules.h"
#include "app/printer_bridge.h"
#include "app/task.h"
#include "app/weak_handle.h"
#include "engine/binary_messenger.h"
#include "engine/task_runner.h"
#include "engine/ui/scene.h"
#include "platform_components.h"
#include "webview/webview.h"

namespace app {

inline constexpr char kAddressPreferenceKey[] = "tillbrio.administration.entry";

// What the home controller works with. |scene|, |runner|, |messenger| and the
// components must outlive the home screen.
struct HomeServices {
  engine::ui::Scene& scene;
  engine::TaskRunner& runner;
  engine::BinaryMessenger& messenger;
  webview::Platform* webViews = nullptr;         // nullptr: not registered
  const PathProvider* paths = nullptr;           // nullptr: not registered
  PreferenceStore* preferences = nullptr;        // nullptr: not registered
  const PolicySource* policy = nullptr;          // nullptr: no machine policy
};

// The home controller. Created when the home screen is inserted, destroyed when
// it is removed; every asynchronous routine checks its weak handle after each
// wait and changes nothing once it is gone. UI thread only.
class TillbrioHomeState {
 public:
  // Constructs the printer bridge and starts `_initialize`.
  explicit TillbrioHomeState(HomeServices services);
  // Releases the address field's text and disposes the environment.
  ~TillbrioHomeState();
  TillbrioHomeState(const TillbrioHomeState&) = delete;
  TillbrioHomeState& operator=(const TillbrioHomeState&) = delete;

  // The screen for the current fields (loading, configuration or browser).
  engine::ui::Widget build();
  // The platform's back action while the home screen is shown.
  void handleBack();

  // Read-only views for tests and tools.
  const std::optional<Uri>& address() const { return _address; }
  const std::optional<std::string>& error() const { return _error; }
  bool loading() const { return _loading; }
  bool runtimeAvailable() const { return _runtimeAvailable; }
  int64_t progress() const { return _progress; }
  const webview::Environment* environment() const { return _environment.get(); }
  const webview::WebViewController* webController() const { return _webController.get(); }
  const PrinterBridge& printerBridge() const { return *_printerBridge; }
  bool addressLocked() const { return lockedAddress_.has_value(); }

 private:
  Task<void> _initialize();
  Task<void> _save();
  engine::ui::Widget _configuration();
  engine::ui::Widget _browser();
  engine::ui::Widget _errorOverlay();
  std::unique_ptr<webview::WebView> _createWebView();
  Task<void> _print();
  Task<void> _settings();
  Task<void> _configureAddress();
  bool _sameOrigin(const std::optional<std::string>& address) const;
  static Task<bool> _pageIsOnSite(WeakHandle<TillbrioHomeState> home);
  void _setState();
  void _retry();
  // Clears `_webController` and makes the events of the web view that it
  // controlled stale.
  void _forgetWebView();

  HomeServices services_;

  // The home controller's fields, in their documented order.
  std::shared_ptr<engine::ui::TextEditingController> _addressInput;
  std::shared_ptr<engine::ui::FormKey> _formKey;
  std::shared_ptr<webview::WebViewController> _webController;
  std::shared_ptr<webview::Environment> _environment;
  std::optional<Uri> _address;
  bool _loading = true;
  int64_t _progress = 0;
  std::optional<std::string> _error;
  bool _runtimeAvailable = true;
  std::unique_ptr<PrinterBridge> _printerBridge;
  // Counts the web views that the runtime gave up on: the next "Réessayer" then
  // asks for a new one, which starts the runtime afresh.
  int webViewGeneration_ = 0;
  bool webViewFailed_ = false;
  // The address that the machine's policy set and locked, read once at
  // start-up: while it is set, the shell shows that address and no other.
  std::optional<Uri> lockedAddress_;

  // Counts the web views created: only the events of the latest one, while the
  // shell still holds it, reach the fields above.
  uint64_t webViewSerial_ = 0;

  // Last, so that handles report the home screen gone before its fields go.
  WeakFactory<TillbrioHomeState> weakFactory_{*this};
};

// The home screen: owns its state while it is shown.
class TillbrioHome {
 public:
  explicit TillbrioHome(HomeServices services) : state_(std::make_unique<TillbrioHomeState>(std::move(services))) {}
  TillbrioHomeState& state() { return *state_; }

 private:
  std::unique_ptr<TillbrioHomeState> state_;
};

// The app's root: the frame around the home screen.
struct TillbrioApp {
  static constexpr char kTitle[] = "Tillbrio Administration";
  static constexpr uint32_t kSeedColor = 0xFF149B7B;
  static constexpr uint32_t kBackground = 0xFFF4F7F8;
  static constexpr uint32_t kToolbar = 0xFF1D2B28;

  // The Material Design 3 theme: the scheme generated from kSeedColor, kBackground behind every screen.
  static engine::ui::Theme theme();

  // Gives |services.scene| the app's theme, then shows the home screen in it:
  // installs the root builder and the back handler.
  explicit TillbrioApp(HomeServices services);
  ~TillbrioApp();
  TillbrioHome& home() { return *home_; }

 private:
  engine::ui::Scene& scene_;
  std::unique_ptr<TillbrioHome> home_;
};

}  // namespace app
