// The embedded web view as the app sees it: the runtime, its environment, the
// web view widget with its fixed configuration, its events and its controller.
//
// Threads: every function here, every event and every completion callback runs
// on the UI thread. A completion callback never runs inside the call that was
// given it; it runs later from the UI loop, so callers may wrap it in their own
// awaitable without re-entrancy. A callback may run after the web view is gone
// (with a failure or an empty answer); callers check their own state first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engine/encodable_value.h"
#include "engine/platform_view.h"
#include "webview/export.h"

namespace webview {

// Why an operation failed, in words fit for a log or a page's Error.
struct Failure {
  std::string message;
};

// A profile of the runtime: cookies, storage and cache kept in one user data
// folder. Several web views may share it; it lives while a holder keeps it.
class WEBVIEW_EXPORT Environment {
 public:
  virtual ~Environment();

  // The folder that holds the profile.
  virtual const std::string& user_data_folder() const = 0;

  // Releases what the environment holds in the runtime. Web views created with
  // it keep working until they are destroyed; later calls do nothing.
  virtual void Dispose() = 0;
};

// A navigation or a new window that the page asked for, offered to the app
// before it happens.
struct NavigationRequest {
  std::string url;
  // The runtime saw a user gesture behind it (a click), where it says so.
  bool user_gesture = false;
  // A server redirect of a navigation already under way.
  bool is_redirect = false;
};

// A failed load: the server cannot be reached, the name does not resolve, ...
struct LoadError {
  std::string url;
  bool main_frame = false;
  std::string description;
};

// A response with status 400 or more.
struct HttpError {
  std::string url;
  bool main_frame = false;
  // The response's status code; 0 when the response carries none.
  int status = 0;
};

enum class NavigationDecision { kAllow, kCancel };

// The one-shot answer to a navigation request. Copyable; all copies share one
// answer. Only the first Answer counts. When the last copy goes unanswered the
// navigation is cancelled, so a forgotten answer never leaves the web view
// waiting. Answer on the UI thread.
class WEBVIEW_EXPORT NavigationAnswer {
 public:
  struct State;
  explicit NavigationAnswer(std::shared_ptr<State> state);
  void operator()(NavigationDecision decision) const;

 private:
  std::shared_ptr<State> state_;
};

// The one-shot answer to a new-window request: true when the app opened a
// window of its own. The web view never opens one itself; an unanswered request
// counts as false. Answer on the UI thread.
class WEBVIEW_EXPORT NewWindowAnswer {
 public:
  struct State;
  explicit NewWindowAnswer(std::shared_ptr<State> state);
  void operator()(bool handled) const;

 private:
  std::shared_ptr<State> state_;
};

// The app's answer to one page call of a handler: a value that the page's
// promise resolves to, or an error text that rejects it with an Error. Copyable;
// all copies share one answer and only the first counts. When the last copy
// goes unanswered the page's promise is rejected. Answer on the UI thread.
class WEBVIEW_EXPORT HandlerReply {
 public:
  struct State;
  explicit HandlerReply(std::shared_ptr<State> state);
  void Resolve(engine::EncodableValue value) const;
  void Reject(std::string message) const;

 private:
  std::shared_ptr<State> state_;
};

// A page-to-app handler. |arguments| are the page's arguments in call order.
using Handler = std::function<void(engine::EncodableList arguments, HandlerReply reply)>;

// The operations on a live web view. Held by the app as a shared handle; after
// the web view is destroyed every operation does nothing and every callback
// receives a failure or an empty answer.
class WEBVIEW_EXPORT WebViewController {
 public:
  virtual ~WebViewController();

  virtual void GoBack() = 0;
  virtual void CanGoBack(std::function<void(bool)> done) = 0;
  // Loads a plain request (no method, headers or body) for |url|; |done| runs
  // once the load has been started, not when it has finished.
  virtual void LoadRequest(const std::string& url, std::function<void()> done = nullptr) = 0;
  // Loads the current page again; after a failed main-frame load, the address
  // that failed (the runtime shows no page of its own for it).
  virtual void Reload() = 0;
  // Shows the runtime's print dialog for the current page. |done| gets nullopt
  // once the dialog has been shown and closed (printed or cancelled), or the
  // failure when printing could not be started.
  virtual void Print(std::function<void(std::optional<Failure>)> done) = 0;
  // Prints the current page to a PDF file at |path| without any dialog.
  virtual void PrintToPdf(const std::string& path, std::function<void(std::optional<Failure>)> done) = 0;
  // The address of the page shown, or nullopt when there is none.
  virtual void GetUrl(std::function<void(std::optional<std::string>)> done) = 0;
  // Evaluates |script|, one expression, in the top frame's page world and yields
  // its result as JSON text ("null" for undefined). An expression that throws
  // fails with the error's message; one whose result is a Promise fails.
  virtual void EvaluateJavascript(const std::string& script,
                                  std::function<void(std::variant<std::string, Failure>)> done) = 0;
  // Registers |handler| under |name| for `window.tillbrioWebView.callHandler`,
  // replacing any handler of that name. Calls for a name without a handler are
  // rejected without reaching the app.
  virtual void AddJavaScriptHandler(const std::string& name, Handler handler) = 0;
  virtual void RemoveJavaScriptHandler(const std::string& name) = 0;
};

// What the app hears from a web view. Every member may be left empty: an empty
// navigation handler allows, an empty new-window handler answers false.
struct WebViewEvents {
  // Once, before the initial request is loaded: the place to register handlers.
  std::function<void(std::shared_ptr<WebViewController>)> created;
  std::function<void(WebViewController&, const std::string& url)> load_started;
  // 0 to 100, reported when the rounded value changes.
  std::function<void(WebViewController&, int progress)> progress_changed;
  // A failed load. The runtime shows no error page of its own for a failed
  // main-frame load, so no load_started follows from it: what the user sees is
  // up to the app.
  std::function<void(WebViewController&, const LoadError&)> load_error;
  std::function<void(WebViewController&, const HttpError&)> http_error;
  // Answer before returning: the Windows runtime cannot wait for the app, and an
  // answer given later counts as "cancel" there.
  std::function<void(WebViewController&, const NavigationRequest&, NavigationAnswer)> navigation_requested;
  // window.open and links with a target of their own. The app may load the
  // target in this web view through the controller.
  std::function<void(WebViewController&, const NavigationRequest&, NewWindowAnswer)> new_window_requested;
  // The runtime stopped and could not be started again, a few times in a row:
  // the web view stays empty. A new web view starts the attempts afresh.
  std::function<void(WebViewController&)> runtime_failed;
};

// The web view's configuration. The rest is fixed, the same on every platform
// where the runtime has the setting: page scripts on; windows opened by scripts
// allowed without a user gesture and reported through new_window_requested;
// persistent profile (no private browsing); cache on; the page's own context
// menu kept; zoom supported; opaque background; developer tools off; the
// runtime's own user agent; mixed content never allowed.
struct WebViewConfiguration {
  // Names the site that the web view belongs to; a different identity needs a
  // new web view, with a fresh history.
  std::string identity;
  std::string initial_url;
  // Null: the runtime's default profile.
  std::shared_ptr<Environment> environment;
  // The one user script: injected at document start, into the top frame only,
  // on every origin, in the page's own script world, after the page object.
  std::string user_script;
  // The origin that the top-level page keeps to, as the runtime writes it in
  // addresses ("https://shop.example", "http://10.0.0.5:8080": lower case, no
  // default port). When set, a top-level navigation to any other address (a
  // server redirect included) is refused before its request is sent, whatever
  // navigation_requested answers; navigation_requested still decides the rest.
  // Inner frames are not concerned. Empty: navigation_requested alone decides.
  std::string top_level_origin{};
};

// The web view widget. The engine parents and places NativeHandle(); the web
// view owns the native object and destroys it with itself.
class WEBVIEW_EXPORT WebView : public engine::PlatformView {
 public:
  ~WebView() override;
  virtual WebViewController& controller() = 0;
};

// The platform's runtime: the entry point of the app-facing API. The real one
// comes from RegisteredPlatform(); tests use FakePlatform.
class WEBVIEW_EXPORT Platform {
 public:
  virtual ~Platform();

  // The installed runtime's version, or nullopt when there is none.
  virtual void GetRuntimeVersion(std::function<void(std::optional<std::string>)> done) = 0;

  // Creates an environment whose profile lives in |user_data_folder| (which
  // must exist).
  virtual void CreateEnvironment(const std::string& user_data_folder,
                                 std::function<void(std::variant<std::shared_ptr<Environment>, Failure>)> done) = 0;

  // Creates a web view at once; its `created` event follows from the UI loop,
  // and the initial request is loaded right after it. When the runtime is
  // missing the web view stays empty and never reports `created`. Null only
  // from a Windows build made without the WebView2 SDK.
  virtual std::unique_ptr<WebView> CreateWebView(WebViewConfiguration configuration, WebViewEvents events) = 0;
};

// The platform that the host registered with TillbrioWebViewPluginRegisterWithRegistrar,
// or nullptr before registration.
WEBVIEW_EXPORT Platform* RegisteredPlatform();

}  // namespace webview
