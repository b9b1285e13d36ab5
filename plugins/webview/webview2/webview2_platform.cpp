// The web view on Windows: the Microsoft Edge WebView2 Runtime.
//
// The widget is a window of our own that hosts the runtime's controller and
// keeps its bounds equal to its client area; the engine parents, places and
// shows it. Page messages come through window.chrome.webview: the top frame's on
// the web view's own channel, inner frames' on their frame's channel (refused).
// WebView2 reports no load progress, so progress is derived from its navigation
// stages (10 started, 50 content loading, 80 DOM ready, 100 completed), counted
// only for the navigation that the page shown comes from (navigation ids).
//
// The runtime lives in processes of its own: when its browser process exits, or
// an environment or controller cannot be made, the web view makes them again a
// few times before it tells the app that the runtime failed.
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WebView2.h"
#include "com_support.h"
#include "json.h"
#include "page_calls.h"
#include "page_object.h"
#include "shown_document_replies.h"
#include "system_platform.h"
#include "webview/webview.h"
#include "webview2_loader.h"

namespace webview {

// ---------------------------------------------------------------------------
// Loader

std::shared_ptr<WebView2Loader> WebView2Loader::Load(const wchar_t* path) {
  HMODULE module = LoadLibraryW(path);
  if (!module) return nullptr;
  std::shared_ptr<WebView2Loader> loader(new WebView2Loader());
  loader->module_ = module;
  loader->create_environment_ = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader->version_ = reinterpret_cast<VersionFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!loader->create_environment_ || !loader->version_) return nullptr;
  return loader;
}

WebView2Loader::~WebView2Loader() {
  if (module_) FreeLibrary(module_);
}

std::optional<std::string> WebView2Loader::RuntimeVersion() const {
  wchar_t* version = nullptr;
  const HRESULT hr = version_(nullptr, &version);
  std::string text = TakeCoTaskString(version);
  if (FAILED(hr) || text.empty()) return std::nullopt;
  return text;
}

HRESULT WebView2Loader::CreateEnvironment(const wchar_t* user_data_folder,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
  return create_environment_(nullptr, user_data_folder, nullptr, done);
}

namespace {

std::string HresultText(HRESULT hr) {
  char text[32];
  wsprintfA(text, "HRESULT 0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

constexpr wchar_t kHostWindowClass[] = L"TillbrioWebViewHost";

// ExecuteScript gives a thrown error as null and a promise as {}, like plain
// values: the expression is run inside a wrapper that tells them apart.
std::string EvaluationScript(const std::string& expression) {
  return "(() => { try { const value = (\n" + expression +
         "\n); if (value instanceof Promise) return {tillbrioEvaluation: 'promise'};"
         " return {tillbrioEvaluation: 'value', value: value === undefined ? null : value}; }"
         " catch (error) { return {tillbrioEvaluation: 'error',"
         " message: String(error && error.message !== undefined ? error.message : error)}; } })()";
}

// The wrapper's answer: the value's JSON text, or why there is none.
std::variant<std::string, Failure> ReadEvaluation(const std::string& json) {
  auto parsed = ParseJson(json);
  const auto* value = std::get_if<engine::EncodableValue>(&parsed);
  const auto* answer = value ? value->GetIf<engine::EncodableMap>() : nullptr;
  const auto* kind = answer ? answer->Find("tillbrioEvaluation") : nullptr;
  const auto* kind_text = kind ? kind->GetIf<std::string>() : nullptr;
  if (!kind_text) return Failure{"le script n’a pas pu être évalué"};
  if (*kind_text == "promise") return Failure{"le script a rendu une promesse"};
  if (*kind_text == "error") {
    const auto* message = answer->Find("message");
    const auto* text = message ? message->GetIf<std::string>() : nullptr;
    return Failure{text ? *text : "erreur du script"};
  }
  const auto* result = answer->Find("value");
  auto encoded = result ? EncodeJson(*result) : std::optional<std::string>("null");
  if (!encoded) return Failure{"résultat du script illisible"};
  return *encoded;
}

class WebView2Environment final : public Environment {
 public:
  WebView2Environment(std::string folder, ComPtr<ICoreWebView2Environment> environment)
      : folder_(std::move(folder)), environment_(std::move(environment)) {}
  const std::string& user_data_folder() const override { return folder_; }
  void Dispose() override { environment_ = {}; }
  ICoreWebView2Environment* get() const { return environment_.get(); }

 private:
  std::string folder_;
  ComPtr<ICoreWebView2Environment> environment_;
};

class WebView2Controller;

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
  std::shared_ptr<WebView2Controller> app_controller;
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

// --- Keyboard focus between the engine and the page --------------------------

// Moves the keyboard into the page: at its first element (Tab from the
// toolbar), its last (Shift+Tab) or where it was (a closed dialog gives back).
bool MovePageFocus(ICoreWebView2Controller* controller, engine::PlatformView::FocusEntry entry) {
  if (!controller) return false;
  COREWEBVIEW2_MOVE_FOCUS_REASON reason = COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC;
  if (entry == engine::PlatformView::FocusEntry::kFirst) reason = COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT;
  if (entry == engine::PlatformView::FocusEntry::kLast) reason = COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS;
  return SUCCEEDED(controller->MoveFocus(reason));
}

void HostCore::SubscribeFocus() {
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;
  auto report = [weak](engine::PlatformView::FocusChange change) {
    auto core = weak.lock();
    if (core && core->focus_changed) core->focus_changed(change);
  };
  // Tab past the page's last element (Shift+Tab before its first): the runtime
  // asks its host to take the focus on; the engine's next control takes it.
  controller->add_MoveFocusRequested(
      MakeCallback<ICoreWebView2MoveFocusRequestedEventHandler, ICoreWebView2Controller*,
                   ICoreWebView2MoveFocusRequestedEventArgs*>(
          IID_ICoreWebView2MoveFocusRequestedEventHandler,
          [report](ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_MOVE_FOCUS_REASON reason = COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT;
            args->get_Reason(&reason);
            args->put_Handled(TRUE);
            report(reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS ? engine::PlatformView::FocusChange::kLeftBackward
                                                                    : engine::PlatformView::FocusChange::kLeftForward);
            return S_OK;
          }).get(),
      &token);
  // A click into the page.
  controller->add_GotFocus(
      MakeCallback<ICoreWebView2FocusChangedEventHandler, ICoreWebView2Controller*, IUnknown*>(
          IID_ICoreWebView2FocusChangedEventHandler, [report](ICoreWebView2Controller*, IUnknown*) -> HRESULT {
            report(engine::PlatformView::FocusChange::kEntered);
            return S_OK;
          }).get(),
      &token);
  // F6 in the page goes to the engine's controls: the page's keys never
  // reach the engine's window, the runtime offers them here first.
  controller->add_AcceleratorKeyPressed(
      MakeCallback<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                   ICoreWebView2AcceleratorKeyPressedEventArgs*>(
          IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [report](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
            UINT key = 0;
            args->get_KeyEventKind(&kind);
            args->get_VirtualKey(&key);
            if (kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && key == VK_F6) {
              args->put_Handled(TRUE);
              report(engine::PlatformView::FocusChange::kLeftToEngine);
            }
            return S_OK;
          }).get(),
      &token);
}

template <typename F>
void PostIfAlive(engine::TaskRunner& ui, const std::weak_ptr<HostCore>& weak, F task) {
  ui.Post([weak, task = std::move(task)]() mutable {
    if (auto core = weak.lock()) task(*core);
  });
}

class WebView2Controller final : public WebViewController {
 public:
  WebView2Controller(std::weak_ptr<HostCore> core, engine::TaskRunner& ui) : core_(std::move(core)), ui_(ui) {}

  ICoreWebView2* view() const {
    auto core = core_.lock();
    return core ? core->webview.get() : nullptr;
  }

  void GoBack() override {
    if (auto* v = view()) v->GoBack();
  }
  void CanGoBack(std::function<void(bool)> done) override {
    BOOL can = FALSE;
    if (auto* v = view()) v->get_CanGoBack(&can);
    ui_.Post([done = std::move(done), can] { done(can != FALSE); });
  }
  void LoadRequest(const std::string& url, std::function<void()> done) override {
    if (auto* v = view()) v->Navigate(Utf8ToWide(url).c_str());
    if (done) ui_.Post(std::move(done));
  }
  void Reload() override {
    if (auto* v = view()) v->Reload();
  }
  void Print(std::function<void(std::optional<Failure>)> done) override {
    std::optional<Failure> failure = Failure{"la vue web n’est pas prête"};
    if (auto* v = view()) {
      auto printing = ComPtr<ICoreWebView2>(v).As<ICoreWebView2_16>(IID_ICoreWebView2_16);
      if (!printing) {
        failure = Failure{"impression non prise en charge par cette version du runtime"};
      } else if (HRESULT hr = printing->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER); FAILED(hr)) {
        failure = Failure{HresultText(hr)};
      } else {
        failure.reset();
      }
    }
    ui_.Post([done = std::move(done), failure] { done(failure); });
  }
  void PrintToPdf(const std::string& path, std::function<void(std::optional<Failure>)> done) override {
    auto* v = view();
    auto printing = v ? ComPtr<ICoreWebView2>(v).As<ICoreWebView2_7>(IID_ICoreWebView2_7) : ComPtr<ICoreWebView2_7>();
    if (!printing) {
      ui_.Post([done = std::move(done)] { done(Failure{"impression en PDF indisponible"}); });
      return;
    }
    auto callback = MakeCallback<ICoreWebView2PrintToPdfCompletedHandler, HRESULT, BOOL>(
        IID_ICoreWebView2PrintToPdfCompletedHandler, [done](HRESULT hr, BOOL ok) -> HRESULT {
          if (FAILED(hr) || !ok) done(Failure{FAILED(hr) ? HresultText(hr) : "échec de l’impression en PDF"});
          else done(std::nullopt);
          return S_OK;
        });
    if (HRESULT hr = printing->PrintToPdf(Utf8ToWide(path).c_str(), nullptr, callback.get()); FAILED(hr)) {
      ui_.Post([done, hr] { done(Failure{HresultText(hr)}); });
    }
  }
  void GetUrl(std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> url;
    if (auto* v = view()) {
      wchar_t* source = nullptr;
      if (SUCCEEDED(v->get_Source(&source))) {
        std::string text = TakeCoTaskString(source);
        if (!text.empty() && text != "about:blank") url = std::move(text);
      }
    }
    ui_.Post([done = std::move(done), url] { done(url); });
  }
  void EvaluateJavascript(const std::string& script,
                          std::function<void(std::variant<std::string, Failure>)> done) override {
    auto* v = view();
    if (!v) {
      ui_.Post([done = std::move(done)] { done(Failure{"la vue web n’est pas prête"}); });
      return;
    }
    auto callback = MakeCallback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, [done](HRESULT hr, LPCWSTR json) -> HRESULT {
          if (FAILED(hr)) done(Failure{HresultText(hr)});
          else done(ReadEvaluation(WideToUtf8(json)));
          return S_OK;
        });
    if (HRESULT hr = v->ExecuteScript(Utf8ToWide(EvaluationScript(script)).c_str(), callback.get()); FAILED(hr)) {
      ui_.Post([done, hr] { done(Failure{HresultText(hr)}); });
    }
  }
  void AddJavaScriptHandler(const std::string& name, Handler handler) override {
    if (auto core = core_.lock()) core->dispatcher.Add(name, std::move(handler));
  }
  void RemoveJavaScriptHandler(const std::string& name) override {
    if (auto core = core_.lock()) core->dispatcher.Remove(name);
  }

 private:
  std::weak_ptr<HostCore> core_;
  engine::TaskRunner& ui_;
};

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
  app_controller = std::make_shared<WebView2Controller>(weak_from_this(), ui);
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

void HostCore::Subscribe() {
  SubscribeNavigationStarting();
  SubscribeProgress();
  SubscribeCompletion();
  SubscribeProcessFailed();
  SubscribeDownloads();
  SubscribePageEvents();
}

// The app's policy is asked inside the event and answered there: the runtime
// offers no deferral for it. An answer that comes later finds the navigation
// cancelled, and it stays so: starting it again would lose its method, body and
// redirects.
void HostCore::SubscribeNavigationStarting() {
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;
  webview->add_NavigationStarting(
      MakeCallback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            auto core = weak.lock();
            if (!core) return S_OK;
            wchar_t* uri = nullptr;
            args->get_Uri(&uri);
            BOOL gesture = FALSE, redirect = FALSE;
            args->get_IsUserInitiated(&gesture);
            args->get_IsRedirected(&redirect);
            UINT64 id = 0;
            args->get_NavigationId(&id);
            NavigationRequest request{TakeCoTaskString(uri), gesture != FALSE, redirect != FALSE};
            bool allow = true;
            if (core->events.navigation_requested) {
              auto decision = std::make_shared<std::optional<NavigationDecision>>();
              auto in_event = std::make_shared<bool>(true);
              core->events.navigation_requested(
                  *core->app_controller, request,
                  MakeNavigationAnswer([decision, in_event](NavigationDecision answer) {
                    if (*in_event) *decision = answer;
                  }));
              *in_event = false;
              allow = decision->has_value() && **decision == NavigationDecision::kAllow;
            }
            args->put_Cancel(allow ? FALSE : TRUE);
            if (!allow) return S_OK;
            // A redirect goes on with the navigation already followed.
            if (redirect && id == core->current_navigation) {
              core->current_url = request.url;
              return S_OK;
            }
            core->current_navigation = id;
            core->current_url = request.url;
            core->replies.NavigationStarted();
            core->last_progress = -1;
            if (core->events.load_started) core->events.load_started(*core->app_controller, request.url);
            core->ReportProgress(10);
            return S_OK;
          }).get(),
      &token);
}

void HostCore::SubscribeProgress() {
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;
  // ContentLoading marks a new top-level document (an error page included; not a
  // same-document navigation, nor a download that leaves the page as it was),
  // whichever navigation brought it. The runtime raises it before the new
  // document runs any script, so every message that arrives after it comes from
  // the new document or is answered with a key that no longer matches.
  webview->add_ContentLoading(
      MakeCallback<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) -> HRESULT {
            auto core = weak.lock();
            if (!core) return S_OK;
            core->replies.DocumentReplaced();
            UINT64 id = 0;
            args->get_NavigationId(&id);
            BOOL error_page = FALSE;
            args->get_IsErrorPage(&error_page);
            if (id != core->current_navigation) return S_OK;
            // The page to come back to after the runtime is made again.
            if (!error_page && !core->current_url.empty()) core->resume_url = core->current_url;
            core->ReportProgress(50);
            return S_OK;
          }).get(),
      &token);

  if (auto webview2 = webview.As<ICoreWebView2_2>(IID_ICoreWebView2_2)) {
    webview2->add_DOMContentLoaded(
        MakeCallback<ICoreWebView2DOMContentLoadedEventHandler, ICoreWebView2*, ICoreWebView2DOMContentLoadedEventArgs*>(
            IID_ICoreWebView2DOMContentLoadedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2DOMContentLoadedEventArgs* args) -> HRESULT {
              auto core = weak.lock();
              UINT64 id = 0;
              args->get_NavigationId(&id);
              if (core && id == core->current_navigation) core->ReportProgress(80);
              return S_OK;
            }).get(),
        &token);
  }
}

void HostCore::SubscribeCompletion() {
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;
  // One handler for the top frame's completions and one for inner frames'.
  const auto completed = [weak](bool main_frame) {
    return [weak, main_frame](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
      auto core = weak.lock();
      if (!core) return S_OK;
      UINT64 id = 0;
      args->get_NavigationId(&id);
      // A navigation that another replaced, or that the policy cancelled, is
      // not the page shown: its end says nothing about it.
      if (main_frame && id != core->current_navigation) return S_OK;
      BOOL success = FALSE;
      args->get_IsSuccess(&success);
      COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
      args->get_WebErrorStatus(&error);
      int status = 0;
      ComPtr<ICoreWebView2NavigationCompletedEventArgs> held(args);
      if (auto args2 = held.As<ICoreWebView2NavigationCompletedEventArgs2>(IID_ICoreWebView2NavigationCompletedEventArgs2)) {
        args2->get_HttpStatusCode(&status);
      }
      std::string url;
      if (main_frame) {
        wchar_t* source = nullptr;
        if (sender && SUCCEEDED(sender->get_Source(&source))) url = TakeCoTaskString(source);
      }
      if (main_frame) {
        // A navigation that brought no document leaves the page shown as it was.
        core->replies.NavigationEnded();
        if (success && !url.empty() && url != "about:blank") core->resume_url = url;
      }
      // A download keeps the page and is no failure to reach the server.
      const bool download = main_frame && core->download_navigation == id;
      if (download) core->download_navigation.reset();
      const LoadError load_error{url, main_frame, "WebView2 web error " + std::to_string(error)};
      if (status >= 400) {
        if (core->events.http_error) core->events.http_error(*core->app_controller, HttpError{url, main_frame, status});
      } else if (!success && !download && main_frame && error == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED) {
        // How a download ends; its DownloadStarting may still be on its way, as
        // the two are not ordered. Told a moment later unless it came.
        std::weak_ptr<HostCore> later = core;
        core->ui.PostDelayed(kDownloadWait, [later, id, load_error] {
          auto c = later.lock();
          if (!c) return;
          if (c->download_navigation == id) {
            c->download_navigation.reset();
          } else if (c->current_navigation == id && c->events.load_error) {
            c->events.load_error(*c->app_controller, load_error);
          }
        });
      } else if (!success && !download && error != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
        if (core->events.load_error) core->events.load_error(*core->app_controller, load_error);
      }
      if (!main_frame) return S_OK;
      if (success) core->recreations = 0;
      core->ReportProgress(100);
      return S_OK;
    };
  };
  using CompletedHandler = ICoreWebView2NavigationCompletedEventHandler;
  webview->add_NavigationCompleted(
      MakeCallback<CompletedHandler, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>(
          IID_ICoreWebView2NavigationCompletedEventHandler, completed(true)).get(),
      &token);
  webview->add_FrameNavigationCompleted(
      MakeCallback<CompletedHandler, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>(
          IID_ICoreWebView2NavigationCompletedEventHandler, completed(false)).get(),
      &token);
}

// A renderer that exits leaves the runtime's own error page: the app shows its
// connection overlay, whose reload brings the page back. A browser process that
// exits takes the web view with it: it is made again.
void HostCore::SubscribeProcessFailed() {
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;
  webview->add_ProcessFailed(
      MakeCallback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [weak](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            auto core = weak.lock();
            if (!core || sender != core->webview.get()) return S_OK;
            COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
            args->get_ProcessFailedKind(&kind);
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              core->BrowserExited();
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
              // The page is gone, and with it the calls it was waiting on.
              core->current_navigation = 0;
              core->replies.AllDocumentsGone();
              if (core->events.load_error) {
                core->events.load_error(*core->app_controller,
                                        LoadError{core->resume_url, true, "le moteur de la page s’est arrêté"});
              }
              core->ReportProgress(100);
            }
            // A renderer that does not answer for a while (a long script on a
            // slow till) is still the page, with the cashier's sale in it: it is
            // waited for, never covered. Other processes' ends leave the page.
            return S_OK;
          }).get(),
      &token);
}

// A download (a report's export) starts from a navigation that then ends as
// failed; the runtime's own download handling is left to proceed.
void HostCore::SubscribeDownloads() {
  auto webview4 = webview.As<ICoreWebView2_4>(IID_ICoreWebView2_4);
  if (!webview4) return;
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;
  webview4->add_DownloadStarting(
      MakeCallback<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>(
          IID_ICoreWebView2DownloadStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*) -> HRESULT {
            if (auto core = weak.lock()) core->download_navigation = core->current_navigation;
            return S_OK;
          }).get(),
      &token);
}

// New windows, page messages and inner frames' messages.
void HostCore::SubscribePageEvents() {
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;

  webview->add_NewWindowRequested(
      MakeCallback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Handled at once: the runtime never opens a window of its own.
            args->put_Handled(TRUE);
            auto core = weak.lock();
            if (!core || !core->events.new_window_requested) return S_OK;
            wchar_t* uri = nullptr;
            args->get_Uri(&uri);
            BOOL gesture = FALSE;
            args->get_IsUserInitiated(&gesture);
            core->events.new_window_requested(*core->app_controller,
                                              NavigationRequest{TakeCoTaskString(uri), gesture != FALSE, false},
                                              MakeNewWindowAnswer([](bool) {}));
            return S_OK;
          }).get(),
      &token);

  webview->add_WebMessageReceived(
      MakeCallback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            auto core = weak.lock();
            if (!core) return S_OK;
            wchar_t* text = nullptr;
            // Fails for a message that is not text; it is then refused as malformed.
            std::string message = SUCCEEDED(args->TryGetWebMessageAsString(&text)) ? TakeCoTaskString(text) : "";
            // This event comes for the top-level document only: that is what
            // makes the message the top frame's.
            core->dispatcher.Dispatch(message, true, core->replies.ForMessage(message));
            return S_OK;
          }).get(),
      &token);

  // Inner frames reach the runtime through their own frame object: refused.
  if (auto webview4 = webview.As<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    webview4->add_FrameCreated(
        MakeCallback<ICoreWebView2FrameCreatedEventHandler, ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs*>(
            IID_ICoreWebView2FrameCreatedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
              ComPtr<ICoreWebView2Frame> frame;
              args->get_Frame(frame.put());
              auto frame2 = frame.As<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
              if (!frame2) return S_OK;
              EventRegistrationToken frame_token;
              frame2->add_WebMessageReceived(
                  MakeCallback<ICoreWebView2FrameWebMessageReceivedEventHandler, ICoreWebView2Frame*,
                               ICoreWebView2WebMessageReceivedEventArgs*>(
                      IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
                      [weak](ICoreWebView2Frame* sender, ICoreWebView2WebMessageReceivedEventArgs*) -> HRESULT {
                        auto core = weak.lock();
                        if (!core) return S_OK;
                        ComPtr<ICoreWebView2Frame2> target = ComPtr<ICoreWebView2Frame>(sender).As<ICoreWebView2Frame2>(
                            IID_ICoreWebView2Frame2);
                        core->dispatcher.Dispatch(
                            "", false, [target](const PageCallAddress& to, bool ok, std::string payload) {
                              if (target) target->PostWebMessageAsJson(Utf8ToWide(ReplyJson(to, ok, payload)).c_str());
                            });
                        return S_OK;
                      }).get(),
                  &frame_token);
              return S_OK;
            }).get(),
        &token);
  }
}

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

class WebView2Platform final : public Platform {
 public:
  WebView2Platform(engine::TaskRunner& ui, std::shared_ptr<WebView2Loader> loader)
      : ui_(ui), loader_(std::move(loader)) {}

  void GetRuntimeVersion(std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> version = loader_ ? loader_->RuntimeVersion() : std::nullopt;
    ui_.Post([done = std::move(done), version] { done(version); });
  }

  void CreateEnvironment(const std::string& user_data_folder,
                         std::function<void(std::variant<std::shared_ptr<Environment>, Failure>)> done) override {
    if (!loader_) {
      ui_.Post([done = std::move(done)] { done(Failure{"WebView2Loader.dll introuvable"}); });
      return;
    }
    auto callback = MakeCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                 ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [done, user_data_folder](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
          if (FAILED(hr) || !environment) {
            done(Failure{"création de l’environnement WebView2 impossible (" + HresultText(hr) + ")"});
          } else {
            done(std::shared_ptr<Environment>(std::make_shared<WebView2Environment>(
                user_data_folder, ComPtr<ICoreWebView2Environment>(environment))));
          }
          return S_OK;
        });
    // The loader may call back inside this call when it fails at once; the
    // answer then waits for the UI loop like every other.
    auto answered = std::make_shared<bool>(false);
    auto deferred = MakeCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                 ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        // The UI loop, not the platform: the app may let the platform go
        // (quitting during start-up) before the runtime answers.
        [&ui = ui_, callback, answered](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
          *answered = true;
          ComPtr<ICoreWebView2Environment> held(environment);
          ui.Post([callback, hr, held] { callback->Invoke(hr, held.get()); });
          return S_OK;
        });
    const HRESULT hr = loader_->CreateEnvironment(Utf8ToWide(user_data_folder).c_str(), deferred.get());
    if (FAILED(hr) && !*answered) {
      ui_.Post([callback, hr] { callback->Invoke(hr, nullptr); });
    }
  }

  std::unique_ptr<WebView> CreateWebView(WebViewConfiguration configuration, WebViewEvents events) override {
    return std::make_unique<WebView2WebView>(ui_, loader_, std::move(configuration), std::move(events));
  }

 private:
  engine::TaskRunner& ui_;
  std::shared_ptr<WebView2Loader> loader_;
};

}  // namespace

std::unique_ptr<Platform> CreateWebView2Platform(engine::TaskRunner& ui, std::shared_ptr<WebView2Loader> loader) {
  return std::make_unique<WebView2Platform>(ui, std::move(loader));
}

std::unique_ptr<Platform> CreateSystemPlatform(engine::TaskRunner& ui) {
  return CreateWebView2Platform(ui, WebView2Loader::Load(L"WebView2Loader.dll"));
}

}  // namespace webview
