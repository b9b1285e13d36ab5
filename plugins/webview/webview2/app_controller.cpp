// What the app drives of one web view (WebViewController): navigation, printing,
// scripts and the page's handlers, forwarded to the host core's web view while
// there is one. Named for the app's side; the runtime's own controller
// (ICoreWebView2Controller) is the host core's.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "host_core.h"
#include "json.h"

namespace webview {
namespace {

// ExecuteScript gives a thrown error as null and a promise as {}, like plain
// values: the expression is run inside a wrapper that tells them apart.
std::string EvaluationScript(const std::string& expression) {
  // The line breaks around the expression keep a trailing // comment in it from swallowing the
  // closing parenthesis. The parentheses admit an expression only: statements make the whole
  // wrapper a syntax error, which its own catch cannot see. undefined becomes null because JSON
  // would leave the key out.
  return "(() => { try { const value = (\n" + expression +
         "\n); if (value instanceof Promise) return {tillbrioEvaluation: 'promise'};"
         " return {tillbrioEvaluation: 'value', value: value === undefined ? null : value}; }"
         " catch (error) { return {tillbrioEvaluation: 'error',"
         " message: String(error && error.message !== undefined ? error.message : error)}; } })()";
}

// The wrapper's answer: the value's JSON text, or why there is none.
std::variant<std::string, Failure> ReadEvaluation(const std::string& json) {
  // For 1 + 1 the wrapper answers {"tillbrioEvaluation":"value","value":2}, and this yields the
  // text 2. Each lookup passes null on to the next, so a failed parse, a non-object or a missing
  // marker all end in the one check of kind_text.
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
  // A value that JSON cannot carry, such as a function, is left out of the wrapper's answer; the
  // missing key reads as null.
  auto encoded = result ? EncodeJson(*result) : std::optional<std::string>("null");
  if (!encoded) return Failure{"résultat du script illisible"};
  return *encoded;
}

class AppController final : public WebViewController {
 public:
  AppController(std::weak_ptr<HostCore> core, engine::TaskRunner& ui) : core_(std::move(core)), ui_(ui) {}

  // Null when the core is gone and also while it has no web view, before the first is made or
  // between recreations. The pointer is borrowed: fetch it anew in each call, since a recreation
  // replaces the web view.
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
    // Posted even though the answer is known already, so the caller never gets it inside its own
    // call; without a web view it is false.
    ui_.Post([done = std::move(done), can] { done(can != FALSE); });
  }
  void LoadRequest(const std::string& url, std::function<void()> done) override {
    if (auto* v = view()) v->Navigate(Utf8ToWide(url).c_str());
    // Runs once the navigation has been asked for, not when the page has loaded.
    if (done) ui_.Post(std::move(done));
  }
  void Reload() override {
    if (auto* v = view()) v->Reload();
  }
  void Print(std::function<void(std::optional<Failure>)> done) override {
    // Starts as the failure for a missing web view; the branches below replace or clear it.
    // Cleared means that the dialog was opened, not that anything was printed.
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
    // Empty both without a web view and on a runtime that lacks this interface.
    if (!printing) {
      ui_.Post([done = std::move(done)] { done(Failure{"impression en PDF indisponible"}); });
      return;
    }
    // done is copied into the handler, not moved, because the branch for a failed start below
    // needs it too.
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
        // Stays unset for about:blank, as it does for a missing web view or a failed read.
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
    // Handlers are kept in the core's dispatcher, not in the web view, so they can be added before
    // one exists and stay through recreations.
    if (auto core = core_.lock()) core->dispatcher.Add(name, std::move(handler));
  }
  void RemoveJavaScriptHandler(const std::string& name) override {
    if (auto core = core_.lock()) core->dispatcher.Remove(name);
  }

 private:
  // Weak because the core owns this object through app_controller: a shared pointer here would
  // close a cycle and keep both alive.
  std::weak_ptr<HostCore> core_;
  engine::TaskRunner& ui_;
};

}  // namespace

std::shared_ptr<WebViewController> MakeAppController(std::weak_ptr<HostCore> core, engine::TaskRunner& ui) {
  return std::make_shared<AppController>(std::move(core), ui);
}

}  // namespace webview
