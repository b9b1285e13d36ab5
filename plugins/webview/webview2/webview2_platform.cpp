// The web view on Windows: the Microsoft Edge WebView2 Runtime.
//
// The widget is a window of our own that hosts the runtime's controller and
// keeps its bounds equal to its client area; the engine parents, places and
// shows it. Page messages come through window.chrome.webview: the top frame's on
// the web view's own channel, inner frames' on their frame's channel (refused).
// WebView2 reports no load progress, so progress is derived from its navigation
// stages (10 started, 50 content loading, 80 DOM ready, 100 completed).
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WebView2.h"
#include "com_support.h"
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
  void OnEnvironment(ICoreWebView2Environment* environment);
  void OnController(ICoreWebView2Controller* created);
  void Subscribe();
  void ReportProgress(int value);
  void Resize();
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  engine::TaskRunner& ui;
  std::shared_ptr<WebView2Loader> loader;
  WebViewConfiguration configuration;
  WebViewEvents events;
  PageCallDispatcher dispatcher;
  // Answers go to the document shown when they come, so they are dropped once
  // that is no longer the document that asked.
  ShownDocumentReplies replies;
  HWND window = nullptr;
  ComPtr<ICoreWebView2Environment> default_environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  std::shared_ptr<WebView2Controller> app_controller;
  int last_progress = -1;
  // The address of a navigation that the app allowed after it had been cancelled.
  std::optional<std::string> approved_url;
};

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
          else done(WideToUtf8(json));
          return S_OK;
        });
    if (HRESULT hr = v->ExecuteScript(Utf8ToWide(script).c_str(), callback.get()); FAILED(hr)) {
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
  if (controller) controller->Close();
  if (window) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
}

LRESULT CALLBACK HostCore::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* core = reinterpret_cast<HostCore*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (core && message == WM_SIZE) core->Resize();
  return DefWindowProcW(window, message, wparam, lparam);
}

void HostCore::Resize() {
  if (!controller || !window) return;
  RECT bounds;
  GetClientRect(window, &bounds);
  controller->put_Bounds(bounds);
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

  auto* given = dynamic_cast<WebView2Environment*>(configuration.environment.get());
  if (given && given->get()) {
    OnEnvironment(given->get());
    return;
  }
  if (!loader || !window) return;  // no runtime: the web view stays empty
  std::weak_ptr<HostCore> weak = weak_from_this();
  auto callback = MakeCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                               ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [weak](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
        auto core = weak.lock();
        if (!core || FAILED(hr) || !environment) return S_OK;
        core->default_environment = ComPtr<ICoreWebView2Environment>(environment);
        core->OnEnvironment(environment);
        return S_OK;
      });
  loader->CreateEnvironment(nullptr, callback.get());
}

void HostCore::OnEnvironment(ICoreWebView2Environment* environment) {
  std::weak_ptr<HostCore> weak = weak_from_this();
  auto callback =
      MakeCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [weak](HRESULT hr, ICoreWebView2Controller* created) -> HRESULT {
            auto core = weak.lock();
            if (core && SUCCEEDED(hr) && created) core->OnController(created);
            return S_OK;
          });
  environment->CreateCoreWebView2Controller(window, callback.get());
}

void HostCore::OnController(ICoreWebView2Controller* created) {
  controller = ComPtr<ICoreWebView2Controller>(created);
  controller->get_CoreWebView2(webview.put());
  if (!webview) return;
  Resize();

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    settings->put_AreDefaultContextMenusEnabled(TRUE);
    settings->put_IsZoomControlEnabled(TRUE);
    settings->put_AreDevToolsEnabled(FALSE);
  }

  // The page object, then the app's script, as one script: the app's script
  // takes the page object's call function when the document starts, so the two
  // must run in this order and in the same documents (a script added while a
  // navigation is under way may miss that document). WebView2 injects into inner
  // frames too, so each part is guarded to run in the top frame only.
  auto ignore = MakeCallback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
      [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
  std::string scripts = WebView2PageObjectScript(dispatcher.nonce());
  if (!configuration.user_script.empty()) {
    scripts += "if (window.top === window.self) {\n" + configuration.user_script + "\n}\n";
  }
  webview->AddScriptToExecuteOnDocumentCreated(Utf8ToWide(scripts).c_str(), ignore.get());
  Subscribe();

  PostIfAlive(ui, weak_from_this(), [](HostCore& core) {
    std::shared_ptr<WebViewController> handle = core.app_controller;
    if (core.events.created) core.events.created(handle);
    if (!core.configuration.initial_url.empty() && core.webview) {
      core.webview->Navigate(Utf8ToWide(core.configuration.initial_url).c_str());
    }
  });
}

void HostCore::ReportProgress(int value) {
  if (value == last_progress) return;
  last_progress = value;
  if (events.progress_changed) events.progress_changed(*app_controller, value);
}

void HostCore::Subscribe() {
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
            NavigationRequest request{TakeCoTaskString(uri), gesture != FALSE, redirect != FALSE};
            const auto started = [weak, url = request.url] {
              if (auto c = weak.lock()) {
                c->last_progress = -1;
                if (c->events.load_started) c->events.load_started(*c->app_controller, url);
                c->ReportProgress(10);
              }
            };
            // A navigation that the app allowed after the event had to be
            // cancelled (see below), now started again.
            if (!core->events.navigation_requested || (core->approved_url && *core->approved_url == request.url)) {
              core->approved_url.reset();
              started();
              return S_OK;
            }
            // This SDK's NavigationStarting offers no deferral: an answer given
            // during the event applies at once; a later one finds the navigation
            // cancelled and, when it allows, starts it again.
            auto early = std::make_shared<std::optional<NavigationDecision>>();
            auto in_event = std::make_shared<bool>(true);
            core->events.navigation_requested(
                *core->app_controller, request,
                MakeNavigationAnswer([weak, early, in_event, url = request.url](NavigationDecision decision) {
                  if (*in_event) {
                    *early = decision;
                    return;
                  }
                  auto c = weak.lock();
                  if (!c || !c->webview || decision != NavigationDecision::kAllow) return;
                  c->approved_url = url;
                  c->webview->Navigate(Utf8ToWide(url).c_str());
                }));
            *in_event = false;
            const bool allow = early->has_value() && **early == NavigationDecision::kAllow;
            args->put_Cancel(allow ? FALSE : TRUE);
            if (allow) started();
            return S_OK;
          }).get(),
      &token);

  // ContentLoading marks a new top-level document (an error page included; not a
  // same-document navigation, nor a download that leaves the page as it was).
  // The runtime raises it before the new document runs any script, so every
  // message that arrives after it comes from the new document or is answered
  // with a key that no longer matches.
  webview->add_ContentLoading(
      MakeCallback<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
            if (auto core = weak.lock()) {
              core->replies.DocumentReplaced();
              core->ReportProgress(50);
            }
            return S_OK;
          }).get(),
      &token);

  if (auto webview2 = webview.As<ICoreWebView2_2>(IID_ICoreWebView2_2)) {
    webview2->add_DOMContentLoaded(
        MakeCallback<ICoreWebView2DOMContentLoadedEventHandler, ICoreWebView2*, ICoreWebView2DOMContentLoadedEventArgs*>(
            IID_ICoreWebView2DOMContentLoadedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2DOMContentLoadedEventArgs*) -> HRESULT {
              if (auto core = weak.lock()) core->ReportProgress(80);
              return S_OK;
            }).get(),
        &token);
  }

  // One handler for the top frame's completions and one for inner frames'.
  const auto completed = [weak](bool main_frame) {
    return [weak, main_frame](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
      auto core = weak.lock();
      if (!core) return S_OK;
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
      if (status >= 400) {
        if (core->events.http_error) core->events.http_error(*core->app_controller, HttpError{url, main_frame, status});
      } else if (!success && error != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
        if (core->events.load_error) {
          core->events.load_error(*core->app_controller,
                                  LoadError{url, main_frame, "WebView2 web error " + std::to_string(error)});
        }
      }
      if (main_frame) core->ReportProgress(100);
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
            core->dispatcher.Dispatch(message, true, core->replies.ForShownDocument());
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
    core_->Start();
  }
  void* NativeHandle() override { return core_->window; }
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
        [this, callback, answered](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
          *answered = true;
          ComPtr<ICoreWebView2Environment> held(environment);
          ui_.Post([callback, hr, held] { callback->Invoke(hr, held.get()); });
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
