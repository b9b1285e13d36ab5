// The host core's life: its host window, the environment, controller and web
// view it makes in turn, the document scripts that must be in place before the
// first page, and the recreation of all of it when the runtime's processes
// fail (see host_core.h).
//
// The runtime lives in processes of its own: when its browser process exits, or
// an environment or controller cannot be made, the web view makes them again a
// few times before it tells the app that the runtime failed.
#include "host_core.h"

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "page_object.h"

namespace webview {
namespace {

constexpr wchar_t kHostWindowClass[] = L"TillbrioWebViewHost";

class WebView2WebView final : public WebView {
 public:
  WebView2WebView(engine::TaskRunner& ui, std::shared_ptr<WebView2Loader> loader, WebViewConfiguration configuration,
                  WebViewEvents events)
      : core_(std::make_shared<HostCore>(ui, std::move(loader), std::move(configuration), std::move(events))) {
    core_->focus_changed = [this](FocusChange change) { ReportFocusChange(change); };
    core_->Start();
  }
  ~WebView2WebView() override { core_->focus_changed = nullptr; }
  void* NativeHandle() override { return core_->window; }
  // Before the runtime's controller exists, the host window takes the focus
  // the platform's usual way.
  bool TakeFocus(FocusEntry entry) override { return MovePageFocus(core_->controller.get(), entry); }
  WebViewController& controller() override { return *core_->app_controller; }

 private:
  std::shared_ptr<HostCore> core_;
};

}  // namespace

HostCore::~HostCore() {
  StopWaitingForExit();
  if (top_level) RemoveWindowSubclass(top_level, TopLevelWindowProc, reinterpret_cast<UINT_PTR>(this));
  if (controller) controller->Close();
  if (window) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
}

LRESULT CALLBACK HostCore::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* core = reinterpret_cast<HostCore*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (core) {
    switch (message) {
      case WM_SIZE:
        core->Resize();
        break;
      case WM_WINDOWPOSCHANGED:
        // The engine parents and places this window; its top-level window is
        // known from then on.
        core->FollowTopLevelWindow();
        break;
      case WM_SETFOCUS:
        // The page's own window lives in the runtime's process: hand the
        // keyboard on to it, to the element that had it before. Not while the
        // engine has disabled the view under a sheet or a dialog.
        if (core->controller && IsWindowEnabled(window)) {
          core->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
        return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void HostCore::Resize() {
  if (!controller || !window) return;
  RECT bounds;
  GetClientRect(window, &bounds);
  controller->put_Bounds(bounds);
}

void HostCore::FollowTopLevelWindow() {
  HWND root = GetAncestor(window, GA_ROOT);
  if (root == window) root = nullptr;
  if (root == top_level) return;
  const auto id = reinterpret_cast<UINT_PTR>(this);
  if (top_level) RemoveWindowSubclass(top_level, TopLevelWindowProc, id);
  top_level = root;
  if (top_level) SetWindowSubclass(top_level, TopLevelWindowProc, id, reinterpret_cast<DWORD_PTR>(this));
}

LRESULT CALLBACK HostCore::TopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                              DWORD_PTR data) {
  // The runtime places its pop-ups (drop-down lists, pickers) from where it
  // last heard the window was.
  if (message == WM_MOVE) {
    auto* core = reinterpret_cast<HostCore*>(data);
    if (core->controller) core->controller->NotifyParentWindowPositionChanged();
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

void HostCore::Start() {
  app_controller = MakeAppController(weak_from_this(), ui);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kHostWindowClass;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  RegisterClassExW(&window_class);  // fails harmlessly once registered
  // A pop-up until the engine makes it its child.
  window = CreateWindowExW(0, kHostWindowClass, L"", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 0, 0, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  resume_url = configuration.initial_url;

  auto* given = dynamic_cast<WebView2Environment*>(configuration.environment.get());
  if (given && given->get()) {
    OnEnvironment(given->get());
    return;
  }
  CreateEnvironment();
}

// A new environment: in the app's user data folder when the app gave one, else
// the runtime's default profile.
void HostCore::CreateEnvironment() {
  if (!loader || !window) return;  // no runtime: the web view stays empty
  std::weak_ptr<HostCore> weak = weak_from_this();
  auto callback = MakeCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                               ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [weak](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
        auto core = weak.lock();
        if (!core) return S_OK;
        if (FAILED(hr) || !environment) {
          core->Recreate();
          return S_OK;
        }
        core->own_environment = ComPtr<ICoreWebView2Environment>(environment);
        core->OnEnvironment(environment);
        return S_OK;
      });
  const std::wstring folder =
      configuration.environment ? Utf8ToWide(configuration.environment->user_data_folder()) : std::wstring();
  if (FAILED(loader->CreateEnvironment(folder.empty() ? nullptr : folder.c_str(), callback.get()))) {
    PostIfAlive(ui, weak, [](HostCore& core) { core.Recreate(); });
  }
}

void HostCore::OnEnvironment(ICoreWebView2Environment* environment) {
  environment_in_use = ComPtr<ICoreWebView2Environment>(environment);
  std::weak_ptr<HostCore> weak = weak_from_this();
  auto callback =
      MakeCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [weak](HRESULT hr, ICoreWebView2Controller* created) -> HRESULT {
            auto core = weak.lock();
            if (!core) {
              // The web view went meanwhile: the controller it asked for goes too.
              if (SUCCEEDED(hr) && created) created->Close();
              return S_OK;
            }
            if (FAILED(hr) || !created) core->Recreate();
            else core->OnController(created);
            return S_OK;
          });
  if (FAILED(environment->CreateCoreWebView2Controller(window, callback.get()))) {
    PostIfAlive(ui, weak, [](HostCore& core) { core.Recreate(); });
  }
}

void HostCore::OnController(ICoreWebView2Controller* created) {
  controller = ComPtr<ICoreWebView2Controller>(created);
  controller->get_CoreWebView2(webview.put());
  if (!webview) {
    Recreate();
    return;
  }
  Resize();
  ApplySettings();
  Subscribe();
  SubscribeFocus();
  AddDocumentScripts();
}

void HostCore::ApplySettings() {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(webview->get_Settings(settings.put())) || !settings) return;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreDefaultScriptDialogsEnabled(TRUE);
  settings->put_AreDefaultContextMenusEnabled(TRUE);
  settings->put_IsZoomControlEnabled(TRUE);
  settings->put_AreDevToolsEnabled(FALSE);
}

// The page object, then the app's script, as one script: the app's script takes
// the page object's call function when the document starts, so the two must run
// in this order and in the same documents. WebView2 injects into inner frames
// too, so each part is guarded to run in the top frame only. A script is sure to
// run in a document only once its addition has completed, so the first page
// waits for it.
void HostCore::AddDocumentScripts() {
  std::string document_script = WebView2PageObjectScript(dispatcher.nonce());
  if (!configuration.user_script.empty()) {
    document_script += "if (window.top === window.self) {\n" + configuration.user_script + "\n}\n";
  }
  const std::vector<std::string> scripts{std::move(document_script)};
  scripts_pending = static_cast<int>(scripts.size());
  ComPtr<ICoreWebView2> target = webview;
  std::weak_ptr<HostCore> weak = weak_from_this();
  for (const std::string& script : scripts) {
    auto added = MakeCallback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [weak, target](HRESULT hr, LPCWSTR) -> HRESULT {
          auto core = weak.lock();
          // An answer for a web view that was replaced meanwhile changes nothing.
          if (!core || core->webview.get() != target.get() || core->scripts_pending <= 0) return S_OK;
          if (FAILED(hr)) {
            core->scripts_pending = 0;
            core->Recreate();
          } else if (--core->scripts_pending == 0) {
            core->OnDocumentScriptsReady();
          }
          return S_OK;
        });
    if (FAILED(webview->AddScriptToExecuteOnDocumentCreated(Utf8ToWide(script).c_str(), added.get()))) {
      scripts_pending = 0;
      PostIfAlive(ui, weak, [](HostCore& core) { core.Recreate(); });
      return;
    }
  }
}

void HostCore::OnDocumentScriptsReady() {
  if (!reported_created) {
    reported_created = true;
    std::shared_ptr<WebViewController> handle = app_controller;
    if (events.created) events.created(handle);
  }
  if (webview && !resume_url.empty()) webview->Navigate(Utf8ToWide(resume_url).c_str());
}

void HostCore::ReleaseRuntime() {
  // The runtime's documents go with it: answers still owed to them are dropped.
  replies.AllDocumentsGone();
  if (controller) controller->Close();
  controller = {};
  webview = {};
  scripts_pending = 0;
  current_navigation = 0;
  download_navigation.reset();
}

bool HostCore::AttemptsUsedUp() {
  if (++recreations <= kMaxRecreations) return false;
  if (events.runtime_failed) events.runtime_failed(*app_controller);
  return true;
}

void HostCore::ScheduleAttempt(std::chrono::milliseconds pause) {
  const uint64_t serial = ++attempt_serial;
  std::weak_ptr<HostCore> weak = weak_from_this();
  // From the UI loop: this may run inside one of the runtime's own callbacks.
  ui.PostDelayed(pause, [weak, serial] {
    auto core = weak.lock();
    if (!core || core->attempt_serial != serial) return;
    core->StopWaitingForExit();
    core->CreateEnvironment();
  });
}

void HostCore::Recreate() {
  ReleaseRuntime();
  own_environment = {};
  if (AttemptsUsedUp()) return;
  // Not at once: a runtime that has just failed to start is given a moment,
  // longer each time.
  ScheduleAttempt(kFirstPause * (1 << (recreations - 1)));
}

void HostCore::BrowserExited() {
  ReleaseRuntime();
  ComPtr<ICoreWebView2Environment> exited = std::move(environment_in_use);
  own_environment = {};
  if (AttemptsUsedUp()) return;
  // The reference's moment to start again in the same user data folder is the
  // environment's BrowserProcessExited: the old processes are gone and the
  // folder is free. A runtime too old to say so is tried after a pause.
  StopWaitingForExit();
  auto tells = exited ? exited.As<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5)
                      : ComPtr<ICoreWebView2Environment5>();
  if (!tells) {
    ScheduleAttempt(kFirstPause * (1 << (recreations - 1)));
    return;
  }
  std::weak_ptr<HostCore> weak = weak_from_this();
  const HRESULT hr = tells->add_BrowserProcessExited(
      MakeCallback<ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
                   ICoreWebView2BrowserProcessExitedEventArgs*>(
          IID_ICoreWebView2BrowserProcessExitedEventHandler,
          [weak](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
            if (auto core = weak.lock(); core && core->exiting_environment) {
              core->ScheduleAttempt(std::chrono::milliseconds(0));
            }
            return S_OK;
          }).get(),
      &exit_token);
  if (FAILED(hr)) {
    ScheduleAttempt(kFirstPause * (1 << (recreations - 1)));
    return;
  }
  exiting_environment = std::move(tells);
  // Should the event never come, the folder is tried anyway.
  ScheduleAttempt(kExitWait);
}

void HostCore::StopWaitingForExit() {
  if (!exiting_environment) return;
  exiting_environment->remove_BrowserProcessExited(exit_token);
  exiting_environment = {};
}

void HostCore::ReportProgress(int value) {
  if (value == last_progress) return;
  last_progress = value;
  if (events.progress_changed) events.progress_changed(*app_controller, value);
}

std::unique_ptr<WebView> CreateWebView2WebView(engine::TaskRunner& ui, std::shared_ptr<WebView2Loader> loader,
                                               WebViewConfiguration configuration, WebViewEvents events) {
  return std::make_unique<WebView2WebView>(ui, std::move(loader), std::move(configuration), std::move(events));
}

}  // namespace webview
