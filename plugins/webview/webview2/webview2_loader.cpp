// The runtime's entry: WebView2Loader.dll's two functions, the environments that
// the app asks for ahead of its web views, and the platform that makes them.
// The web views themselves are the host core's (host_core.h).
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "WebView2.h"
#include "com_support.h"
#include "host_core.h"
#include "system_platform.h"
#include "webview/webview.h"
#include "webview2_loader.h"

namespace webview {

// Binds the DLL's two exports by name at run time and builds a platform on top of them.
// CreateSystemPlatform loads the DLL and hands the loader, which may be null, to WebView2Platform,
// which shares it with the web views it makes. Version queries and environment requests are
// answered through a task posted to the UI loop, so the app's callback does not run inside its own
// call.
std::shared_ptr<WebView2Loader> WebView2Loader::Load(const wchar_t* path) {
  HMODULE module = LoadLibraryW(path);
  if (!module) return nullptr;
  std::shared_ptr<WebView2Loader> loader(new WebView2Loader());
  loader->module_ = module;
  loader->create_environment_ = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader->version_ = reinterpret_cast<VersionFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  // Returning here destroys the loader, and its destructor frees the DLL; that works because
  // module_ was set before the lookups.
  if (!loader->create_environment_ || !loader->version_) return nullptr;
  return loader;
}

// Both function pointers point into this module, so they are dead once it is freed; whoever may
// still call them must hold the shared loader.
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
  // The first null selects the installed runtime, the second the default environment options.
  return create_environment_(nullptr, user_data_folder, nullptr, done);
}

namespace {

class WebView2Platform final : public Platform {
 public:
  WebView2Platform(engine::TaskRunner& ui, std::shared_ptr<WebView2Loader> loader)
      : ui_(ui), loader_(std::move(loader)) {}

  void GetRuntimeVersion(std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> version = loader_ ? loader_->RuntimeVersion() : std::nullopt;
    ui_.Post([done = std::move(done), version] { done(version); });
  }

  // Two handlers are chained: the runtime gets the deferred one, which only posts to the UI loop,
  // and the posted task invokes the other, which builds the app's answer.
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
          // A success code that comes without an environment counts as a failure too.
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
          // The runtime lends the pointer for the length of this call only, so a reference is held
          // until the posted task has run.
          ComPtr<ICoreWebView2Environment> held(environment);
          ui.Post([callback, hr, held] { callback->Invoke(hr, held.get()); });
          return S_OK;
        });
    const HRESULT hr = loader_->CreateEnvironment(Utf8ToWide(user_data_folder).c_str(), deferred.get());
    // A failing call may or may not have run the handler. If it did, the answer is already posted
    // and a second one would call done twice; if not, the failure is posted here.
    if (FAILED(hr) && !*answered) {
      ui_.Post([callback, hr] { callback->Invoke(hr, nullptr); });
    }
  }

  std::unique_ptr<WebView> CreateWebView(WebViewConfiguration configuration, WebViewEvents events) override {
    // The loader is not moved, as the platform needs it for later calls; the configuration and
    // events belong to this one web view.
    return CreateWebView2WebView(ui_, loader_, std::move(configuration), std::move(events));
  }

 private:
  // A reference that pending answers also capture, so the task runner must outlive the platform
  // and those answers.
  engine::TaskRunner& ui_;
  std::shared_ptr<WebView2Loader> loader_;
};

}  // namespace

std::unique_ptr<Platform> CreateWebView2Platform(engine::TaskRunner& ui, std::shared_ptr<WebView2Loader> loader) {
  return std::make_unique<WebView2Platform>(ui, std::move(loader));
}

// Still returns a platform when the DLL cannot be loaded: its version query then answers nullopt
// and CreateEnvironment answers with a Failure.
std::unique_ptr<Platform> CreateSystemPlatform(engine::TaskRunner& ui) {
  return CreateWebView2Platform(ui, WebView2Loader::Load(L"WebView2Loader.dll"));
}

}  // namespace webview
