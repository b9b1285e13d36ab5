// An in-memory web runtime for the app's tests: a page model whose address,
// history, events and handler calls the test drives, with the same contracts as
// the real backends (events and answers arrive through the UI task runner, never
// inside the call; page calls go through the same protocol and its limits).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/task_runner.h"
#include "webview/webview.h"

namespace webview {

class FakeWebView;
struct FakeViewState;

class FakePlatform final : public Platform {
 public:
  // |ui| must outlive the platform and its web views.
  explicit FakePlatform(engine::TaskRunner& ui);
  ~FakePlatform() override;

  // nullopt: no runtime installed. Starts as "1.0.0-fake".
  void SetRuntimeVersion(std::optional<std::string> version) { version_ = std::move(version); }
  // Makes every later environment creation fail with |message|.
  void FailEnvironments(std::string message) { environment_failure_ = std::move(message); }
  // The folders of the environments created so far.
  const std::vector<std::string>& environment_folders() const { return environment_folders_; }
  // The newest web view still alive, or nullptr.
  FakeWebView* last_web_view() const;
  size_t web_views_created() const { return created_; }

  void GetRuntimeVersion(std::function<void(std::optional<std::string>)> done) override;
  void CreateEnvironment(const std::string& user_data_folder,
                         std::function<void(std::variant<std::shared_ptr<Environment>, Failure>)> done) override;
  std::unique_ptr<WebView> CreateWebView(WebViewConfiguration configuration, WebViewEvents events) override;

 private:
  friend class FakeWebView;
  engine::TaskRunner& ui_;
  std::optional<std::string> version_ = "1.0.0-fake";
  std::optional<std::string> environment_failure_;
  std::vector<std::string> environment_folders_;
  std::vector<FakeWebView*> live_;
  size_t created_ = 0;
};

class FakeWebView final : public WebView {
 public:
  ~FakeWebView() override;

  void* NativeHandle() override { return nullptr; }
  WebViewController& controller() override;

  const WebViewConfiguration& configuration() const;
  // Whether the `created` event has run.
  bool created() const;

  // The page model.
  std::optional<std::string> url() const;
  const std::vector<std::string>& history() const;
  size_t history_index() const;
  int reload_count() const;
  int print_dialog_count() const;
  const std::vector<std::string>& pdf_paths() const;
  const std::vector<std::string>& evaluated_scripts() const;

  // What EvaluateJavascript answers for exactly |script|: JSON text, or a
  // failure. A script without an answer fails.
  void SetScriptResult(const std::string& script, std::string json);
  void SetScriptFailure(const std::string& script, std::string message);
  // Makes Print and PrintToPdf fail with |message| (nullopt: succeed again).
  void SetPrintFailure(std::optional<std::string> message);
  // By default a started load ends at once (progress 100). When off, a load
  // stops at progress 10 until the test calls ReportProgress.
  void SetLoadsCompleteAtOnce(bool at_once);

  // The page navigates (a link, a form, a script): offered to the navigation
  // policy and loaded once it is allowed.
  void Navigate(const std::string& url, bool user_gesture = true);
  // The page asks for a new window (window.open, target=_blank). Each answer
  // lands in new_window_answers().
  void OpenWindow(const std::string& url, bool user_gesture = false);
  const std::vector<bool>& new_window_answers() const;
  // The runtime reports on the current load.
  void ReportProgress(int progress);
  void FailLoad(bool main_frame, const std::string& url = "", const std::string& description = "connexion refusée");
  void RespondWithStatus(int status, bool main_frame, const std::string& url = "");
  // The runtime stopped for good: no page will load in this web view.
  void FailRuntime();

  // The top frame's page calls window.tillbrioWebView.callHandler(name, ...args).
  // |done| gets what the page's promise settles with: resolved with the reply's
  // JSON text, or rejected with the Error's message. An inner frame's call
  // (|from_top_frame| false) is refused as the real backends refuse it.
  void CallHandler(const std::string& name, engine::EncodableList arguments,
                   std::function<void(bool resolved, std::string payload)> done, bool from_top_frame = true);
  // Registered handler names.
  std::vector<std::string> handler_names() const;

 private:
  friend class FakePlatform;
  FakeWebView(FakePlatform& platform, WebViewConfiguration configuration, WebViewEvents events);
  std::shared_ptr<FakeViewState> state_;
  FakePlatform* platform_;
};

}  // namespace webview
