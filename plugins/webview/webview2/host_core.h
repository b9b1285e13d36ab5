// The host core: what one web view holds of the runtime, and its life.
//
// The widget is a window of our own (the host window) that hosts the runtime's
// controller and keeps its bounds equal to its client area; the engine parents,
// places and shows it. The core makes the environment, the controller and the
// web view, adds the document scripts, subscribes to the runtime's events, and
// makes them again when the runtime's processes fail. Its parts live in:
//   host_core.cpp         the host window, creation, recreation after failures;
//   host_core_events.cpp  the runtime's events: navigation, progress, errors,
//                         processes, downloads, page messages, keyboard focus;
//   app_controller.cpp    what the app drives (WebViewController) over the core.
//
// Everything here runs on the UI thread, the thread that made the environment:
// the runtime calls back on it through its message loop. The runtime's
// callbacks hold the core weakly and do nothing once it is gone.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "WebView2.h"
#include "com_support.h"
#include "engine/platform_view.h"
#include "engine/task_runner.h"
#include "page_calls.h"
#include "shown_document_replies.h"
#include "webview/webview.h"
#include "webview2_loader.h"

namespace webview {

struct HostCore : std::enable_shared_from_this<HostCore> {
  HostCore(engine::TaskRunner& ui, std::shared_ptr<WebView2Loader> loader, WebViewConfiguration configuration,
           WebViewEvents events)
      : ui(ui), loader(std::move(loader)), configuration(std::move(configuration)), events(std::move(events)),
        dispatcher(MakePageNonce()), replies([this](const std::string& json) {
          if (webview) webview->PostWebMessageAsJson(Utf8ToWide(json).c_str());
        }) {}
  ~HostCore();

  void Start();
  void CreateEnvironment();
  void OnEnvironment(ICoreWebView2Environment* environment);
  void OnController(ICoreWebView2Controller* created);
  void ApplySettings();
  void AddDocumentScripts();
  void OnDocumentScriptsReady();
  void Subscribe();
  void SubscribeNavigationStarting();
  void SubscribeProgress();
  void SubscribeCompletion();
  void SubscribeProcessFailed();
  void SubscribeDownloads();
  void SubscribePageEvents();
  // The runtime's processes could not start: make them again after a pause
  // that grows with each attempt, or tell the app once the attempts are used up.
  void Recreate();
  // The browser process exited: the web view is closed already. A new one is
  // made once the old process has let the user data folder go.
  void BrowserExited();
  // Starts the next attempt after |pause|, unless another was asked for since.
  void ScheduleAttempt(std::chrono::milliseconds pause);
  // Whether the attempts are used up (and the app told so).
  bool AttemptsUsedUp();
  void StopWaitingForExit();
  void ReleaseRuntime();
  void SubscribeFocus();
  void ReportProgress(int value);
  void Resize();
  void FollowTopLevelWindow();
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK TopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                             UINT_PTR id, DWORD_PTR data);

  // Recreations in a row without a page loaded in between.
  static constexpr int kMaxRecreations = 3;
  // The pause before the first new attempt; it doubles with each one after.
  static constexpr std::chrono::milliseconds kFirstPause{250};
  // How long a browser process that exited is given to let its user data
  // folder go before a new one is tried there anyway.
  static constexpr std::chrono::milliseconds kExitWait{5000};
  // How long a navigation that ended as a download might would wait for its
  // DownloadStarting before it counts as a failure to reach the server.
  static constexpr std::chrono::milliseconds kDownloadWait{400};

  engine::TaskRunner& ui;
  std::shared_ptr<WebView2Loader> loader;
  WebViewConfiguration configuration;
  WebViewEvents events;
  PageCallDispatcher dispatcher;
  // Answers go to the document shown when they come, so they are dropped once
  // that is no longer the document that asked.
  ShownDocumentReplies replies;
  HWND window = nullptr;
  // The top-level window whose moves the controller is told of.
  HWND top_level = nullptr;
  // The environment made here: the default one, or one that replaces the app's
  // after its browser process exited.
  ComPtr<ICoreWebView2Environment> own_environment;
  // The environment that the web view was made with.
  ComPtr<ICoreWebView2Environment> environment_in_use;
  // While a browser process that exited is being waited for: its environment
  // and the subscription to its BrowserProcessExited.
  ComPtr<ICoreWebView2Environment5> exiting_environment;
  EventRegistrationToken exit_token{};
  // Counts the attempts asked for; an attempt that is no longer the latest
  // does nothing.
  uint64_t attempt_serial = 0;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  std::shared_ptr<WebViewController> app_controller;
  int last_progress = -1;
  // The navigation of the top document that the progress and errors follow,
  // and the address it is at (redirects followed).
  UINT64 current_navigation = 0;
  std::string current_url;
  // The navigation that turned into a download: its failure is not a load error.
  std::optional<UINT64> download_navigation;
  int scripts_pending = 0;
  bool reported_created = false;
  int recreations = 0;
  // The page to show again after a recreation: the first address, then each
  // page that the navigation events showed. Never read back from the runtime,
  // whose web view is already closed when its browser process has exited.
  std::string resume_url;
  // Tells the engine what the page did with the keyboard focus (see
  // engine::PlatformView::FocusChange); set by the web view while it lives.
  std::function<void(engine::PlatformView::FocusChange)> focus_changed;
};

// Runs |task| on the core from the UI loop, if the core still lives then.
template <typename F>
void PostIfAlive(engine::TaskRunner& ui, const std::weak_ptr<HostCore>& weak, F task) {
  ui.Post([weak, task = std::move(task)]() mutable {
    if (auto core = weak.lock()) task(*core);
  });
}

// Moves the keyboard into the page: at its first element (Tab from the
// toolbar), its last (Shift+Tab) or where it was (a closed dialog gives back).
bool MovePageFocus(ICoreWebView2Controller* controller, engine::PlatformView::FocusEntry entry);

// What the app drives: the page's navigation, printing, scripts and handlers,
// over |core| while it lives. Answers come through |ui|, never inside the call.
std::shared_ptr<WebViewController> MakeAppController(std::weak_ptr<HostCore> core, engine::TaskRunner& ui);

// The engine's widget for one web view: the host window over a new host core.
std::unique_ptr<WebView> CreateWebView2WebView(engine::TaskRunner& ui, std::shared_ptr<WebView2Loader> loader,
                                               WebViewConfiguration configuration, WebViewEvents events);

}  // namespace webview
