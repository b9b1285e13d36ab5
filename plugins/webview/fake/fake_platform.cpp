/*
 * Models a page in memory and raises its events. A FakeWebView owns one FakeViewState; the
 * controller and the posted page tasks hold it weakly, so page work still queued when the view is
 * destroyed is dropped. A load goes from OfferAndLoad through the navigation policy to Commit,
 * which edits the history, and on to StartLoad, which raises the load and progress events. Calls
 * that play the page's part are posted to the UI runner, while setters and getters touch the state
 * directly, so a test has to run the queued tasks before it reads their effects.
 */
#include "fake_platform.h"

#include <algorithm>
#include <set>

#include "json.h"
#include "page_calls.h"

namespace webview {

namespace {

class FakeEnvironment final : public Environment {
 public:
  explicit FakeEnvironment(std::string folder) : folder_(std::move(folder)) {}
  const std::string& user_data_folder() const override { return folder_; }
  void Dispose() override { disposed_ = true; }

 private:
  std::string folder_;
  bool disposed_ = false;
};

}  // namespace

class FakeController;

// The page model; shared with the controller and with posted tasks, which hold
// it weakly.
struct FakeViewState : std::enable_shared_from_this<FakeViewState> {
  FakeViewState(engine::TaskRunner& ui, WebViewConfiguration configuration, WebViewEvents events)
      : ui(ui), configuration(std::move(configuration)), events(std::move(events)), dispatcher(MakePageNonce()) {}

  template <typename F>
  void Post(F task) {
    // The lock holds the state for the whole task, so an event handler may destroy the web view
    // without pulling the state from under it. weak_from_this needs a shared_ptr owner, so Post
    // cannot be used from the state's own constructor.
    ui.Post([weak = weak_from_this(), task = std::move(task)]() mutable {
      if (auto self = weak.lock()) task(*self);
    });
  }

  // A load offered to the policy first, as the runtimes do for page and app
  // navigations alike.
  void OfferAndLoad(const std::string& url, bool user_gesture) {
    // Without a policy handler the load commits inside this call; with one, it commits in a
    // further posted task after the answer, which may come at any later time.
    if (!events.navigation_requested) {
      Commit(url);
      return;
    }
    auto weak = weak_from_this();
    events.navigation_requested(*controller, NavigationRequest{url, user_gesture, false},
                                MakeNavigationAnswer([weak, url](NavigationDecision decision) {
                                  auto self = weak.lock();
                                  // A refusal, or an answer given after the view is gone, leaves
                                  // history and progress as they were.
                                  if (!self || decision != NavigationDecision::kAllow) return;
                                  self->Post([url](FakeViewState& s) { s.Commit(url); });
                                }));
  }

  void Commit(const std::string& url) {
    // A new load drops the forward entries: with history a, b, c and index 0, loading d resizes to
    // one entry and gives a, d with index 1. The empty case is skipped because resizing to index +
    // 1 would add a blank entry.
    if (!history.empty()) history.resize(index + 1);
    history.push_back(url);
    index = history.size() - 1;
    StartLoad();
  }

  // Needs a non-empty history, since it reads the entry at index; callers check this or have just
  // added one. Reload and GoBack come here directly, without asking the navigation policy.
  void StartLoad() {
    if (events.load_started) events.load_started(*controller, history[index]);
    ReportProgress(10);
    if (loads_complete_at_once) ReportProgress(100);
  }

  void ReportProgress(int value) {
    // Repeated values raise no event. After a finished load the last value is 100, so the next
    // load reports 10 and then 100; if a load is held at 10, another one started then does not
    // report 10 again.
    if (value == progress) return;
    progress = value;
    if (events.progress_changed) events.progress_changed(*controller, value);
  }

  engine::TaskRunner& ui;
  WebViewConfiguration configuration;
  WebViewEvents events;
  PageCallDispatcher dispatcher;
  // Kept beside the dispatcher's own registrations so that the names can be listed; a name added
  // twice appears once.
  std::set<std::string> handler_names;
  // The state owns the controller and the controller points back weakly, which avoids an ownership
  // cycle. The created event hands out this shared_ptr, so a controller can outlive its view.
  std::shared_ptr<WebViewController> controller;
  bool created = false;
  std::vector<std::string> history;
  size_t index = 0;
  // Starts below the usual percentages, so that even a first report of 0 counts as a change.
  int progress = -1;
  int reloads = 0;
  int print_dialogs = 0;
  std::vector<std::string> pdf_paths;
  std::vector<std::string> evaluated;
  std::map<std::string, std::variant<std::string, Failure>> script_results;
  std::optional<std::string> print_failure;
  bool loads_complete_at_once = true;
  std::vector<bool> new_window_answers;
};

// Holds the runner separately from the state, so that callers still get their answer posted once
// the view is gone: a failure, false or nullopt depending on the method.
class FakeController final : public WebViewController {
 public:
  explicit FakeController(std::weak_ptr<FakeViewState> state, engine::TaskRunner& ui)
      : state_(std::move(state)), ui_(ui) {}

  void GoBack() override {
    auto s = state_.lock();
    if (!s || s->index == 0 || s->history.empty()) return;
    s->Post([](FakeViewState& state) {
      // Checked again because the index can change while the task waits: two GoBack calls at index
      // 1 both pass the first check, and the second task finds 0, where a decrement of the
      // unsigned index would wrap around.
      if (state.index == 0) return;
      --state.index;
      state.StartLoad();
    });
  }

  void CanGoBack(std::function<void(bool)> done) override {
    auto s = state_.lock();
    // Taken at the time of the call, so a GoBack still in the queue is not counted: at index 1,
    // GoBack followed by CanGoBack answers true.
    const bool can = s && s->index > 0;
    ui_.Post([done = std::move(done), can] { done(can); });
  }

  void LoadRequest(const std::string& url, std::function<void()> done) override {
    if (auto s = state_.lock()) s->OfferAndLoad(url, false);
    // Reports that the request was handed over, not that the policy allowed it or that the page
    // loaded; it is posted even when the view is gone.
    if (done) ui_.Post(std::move(done));
  }

  void Reload() override {
    if (auto s = state_.lock()) {
      // Counts the request even when there is no page to load again. The task starts whatever
      // entry is current when it runs, so a reload queued after GoBack loads the earlier page.
      ++s->reloads;
      if (!s->history.empty()) s->Post([](FakeViewState& state) { state.StartLoad(); });
    }
  }

  void Print(std::function<void(std::optional<Failure>)> done) override {
    auto s = state_.lock();
    std::optional<Failure> failure;
    if (!s) {
      failure = Failure{"la vue web n’existe plus"};
    } else {
      // The dialog is counted before the failure is looked up, so a failing Print still raises
      // print_dialog_count; PrintToPdf records its path only on success.
      ++s->print_dialogs;
      if (s->print_failure) failure = Failure{*s->print_failure};
    }
    ui_.Post([done = std::move(done), failure] { done(failure); });
  }

  void PrintToPdf(const std::string& path, std::function<void(std::optional<Failure>)> done) override {
    auto s = state_.lock();
    std::optional<Failure> failure;
    if (!s) {
      failure = Failure{"la vue web n’existe plus"};
    } else if (s->print_failure) {
      failure = Failure{*s->print_failure};
    } else {
      s->pdf_paths.push_back(path);
    }
    ui_.Post([done = std::move(done), failure] { done(failure); });
  }

  void GetUrl(std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> url;
    if (auto s = state_.lock(); s && !s->history.empty()) url = s->history[s->index];
    ui_.Post([done = std::move(done), url] { done(url); });
  }

  void EvaluateJavascript(const std::string& script,
                          std::function<void(std::variant<std::string, Failure>)> done) override {
    std::variant<std::string, Failure> result = Failure{"aucun résultat prévu pour ce script"};
    if (auto s = state_.lock()) {
      // Recorded whether or not an answer was prepared. The lookup compares the whole script text,
      // so a difference in spacing alone ends in the default failure.
      s->evaluated.push_back(script);
      if (auto found = s->script_results.find(script); found != s->script_results.end()) result = found->second;
    } else {
      result = Failure{"la vue web n’existe plus"};
    }
    ui_.Post([done = std::move(done), result] { done(result); });
  }

  void AddJavaScriptHandler(const std::string& name, Handler handler) override {
    if (auto s = state_.lock()) {
      s->dispatcher.Add(name, std::move(handler));
      s->handler_names.insert(name);
    }
  }

  void RemoveJavaScriptHandler(const std::string& name) override {
    if (auto s = state_.lock()) {
      s->dispatcher.Remove(name);
      s->handler_names.erase(name);
    }
  }

 private:
  std::weak_ptr<FakeViewState> state_;
  engine::TaskRunner& ui_;
};

FakePlatform::FakePlatform(engine::TaskRunner& ui) : ui_(ui) {}
FakePlatform::~FakePlatform() {
  // Views may outlive the platform; clearing their back pointer keeps ~FakeWebView from reaching
  // into a destroyed list.
  for (auto* view : live_) view->platform_ = nullptr;
}

// The list is in creation order and erasing keeps it: after A and B are created and B is
// destroyed, this returns A.
FakeWebView* FakePlatform::last_web_view() const { return live_.empty() ? nullptr : live_.back(); }

void FakePlatform::GetRuntimeVersion(std::function<void(std::optional<std::string>)> done) {
  ui_.Post([done = std::move(done), version = version_] { done(version); });
}

void FakePlatform::CreateEnvironment(const std::string& user_data_folder,
                                     std::function<void(std::variant<std::shared_ptr<Environment>, Failure>)> done) {
  std::variant<std::shared_ptr<Environment>, Failure> result = Failure{};
  if (environment_failure_) {
    // A failed creation leaves no trace in environment_folders.
    result = Failure{*environment_failure_};
  } else {
    environment_folders_.push_back(user_data_folder);
    result = std::make_shared<FakeEnvironment>(user_data_folder);
  }
  ui_.Post([done = std::move(done), result] { done(result); });
}

std::unique_ptr<WebView> FakePlatform::CreateWebView(WebViewConfiguration configuration, WebViewEvents events) {
  ++created_;
  // The constructor is private and open to this class as a friend; std::make_unique could not call
  // it.
  return std::unique_ptr<WebView>(new FakeWebView(*this, std::move(configuration), std::move(events)));
}

FakeWebView::FakeWebView(FakePlatform& platform, WebViewConfiguration configuration, WebViewEvents events)
    : state_(std::make_shared<FakeViewState>(platform.ui_, std::move(configuration), std::move(events))),
      platform_(&platform) {
  // Set after the state exists, because the controller needs a weak pointer to it, and before the
  // first task is posted, because the events dereference it.
  state_->controller = std::make_shared<FakeController>(state_, platform.ui_);
  platform.live_.push_back(this);
  // As the real backends: `created` first, then the initial request.
  state_->Post([](FakeViewState& s) {
    s.created = true;
    if (s.events.created) s.events.created(s.controller);
    // An empty address means no initial load: the history stays empty and url() gives nullopt.
    if (!s.configuration.initial_url.empty()) s.OfferAndLoad(s.configuration.initial_url, false);
  });
}

FakeWebView::~FakeWebView() {
  if (platform_) std::erase(platform_->live_, this);
}

WebViewController& FakeWebView::controller() { return *state_->controller; }
const WebViewConfiguration& FakeWebView::configuration() const { return state_->configuration; }
bool FakeWebView::created() const { return state_->created; }
std::optional<std::string> FakeWebView::url() const {
  if (state_->history.empty()) return std::nullopt;
  return state_->history[state_->index];
}
const std::vector<std::string>& FakeWebView::history() const { return state_->history; }
size_t FakeWebView::history_index() const { return state_->index; }
int FakeWebView::reload_count() const { return state_->reloads; }
int FakeWebView::print_dialog_count() const { return state_->print_dialogs; }
const std::vector<std::string>& FakeWebView::pdf_paths() const { return state_->pdf_paths; }
const std::vector<std::string>& FakeWebView::evaluated_scripts() const { return state_->evaluated; }
const std::vector<bool>& FakeWebView::new_window_answers() const { return state_->new_window_answers; }

void FakeWebView::SetScriptResult(const std::string& script, std::string json) {
  // Replaces any earlier answer for the same script, whether a result or a failure.
  state_->script_results[script] = std::move(json);
}
void FakeWebView::SetScriptFailure(const std::string& script, std::string message) {
  state_->script_results[script] = Failure{std::move(message)};
}
void FakeWebView::SetPrintFailure(std::optional<std::string> message) { state_->print_failure = std::move(message); }
void FakeWebView::SetLoadsCompleteAtOnce(bool at_once) { state_->loads_complete_at_once = at_once; }

void FakeWebView::Navigate(const std::string& url, bool user_gesture) {
  state_->Post([url, user_gesture](FakeViewState& s) { s.OfferAndLoad(url, user_gesture); });
}

void FakeWebView::OpenWindow(const std::string& url, bool user_gesture) {
  state_->Post([url, user_gesture](FakeViewState& s) {
    auto weak = s.weak_from_this();
    const auto answer = MakeNewWindowAnswer([weak](bool handled) {
      // The answer can be kept by the handler and given later; holding the state weakly, it does
      // not keep the view alive and records nothing once the view is gone.
      if (auto self = weak.lock()) self->new_window_answers.push_back(handled);
    });
    if (s.events.new_window_requested) {
      s.events.new_window_requested(*s.controller, NavigationRequest{url, user_gesture, false}, answer);
    }
  });
}

void FakeWebView::ReportProgress(int progress) {
  state_->Post([progress](FakeViewState& s) { s.ReportProgress(progress); });
}

void FakeWebView::FailLoad(bool main_frame, const std::string& url, const std::string& description) {
  // Captures copies, since the caller's strings may be gone when the task runs. Only the event is
  // raised: history and progress stay as they are.
  state_->Post([=](FakeViewState& s) {
    if (s.events.load_error) s.events.load_error(*s.controller, LoadError{url, main_frame, description});
  });
}

void FakeWebView::FailRuntime() {
  state_->Post([](FakeViewState& s) {
    if (s.events.runtime_failed) s.events.runtime_failed(*s.controller);
  });
}

void FakeWebView::RespondWithStatus(int status, bool main_frame, const std::string& url) {
  state_->Post([=](FakeViewState& s) {
    // Statuses below 400 raise nothing: 404 reaches the handler, 302 does not.
    if (s.events.http_error && status >= 400) s.events.http_error(*s.controller, HttpError{url, main_frame, status});
  });
}

void FakeWebView::CallHandler(const std::string& name, engine::EncodableList arguments,
                              std::function<void(bool resolved, std::string payload)> done, bool from_top_frame) {
  // The page object's envelope, through the same dispatcher and limits as a page's.
  engine::EncodableMap envelope{{"id", int32_t{0}},
                                {"nonce", state_->dispatcher.nonce()},
                                {"name", name},
                                {"args", std::move(arguments)}};
  // Encoded at the time of the call, with the nonce of this view's dispatcher. Arguments that
  // cannot be encoded become an empty message, which still goes through Dispatch.
  const std::string message = EncodeJson(envelope).value_or("");
  state_->Post([message, done = std::move(done), from_top_frame](FakeViewState& s) {
    auto weak = s.weak_from_this();
    s.dispatcher.Dispatch(message, from_top_frame, [weak, done](bool ok, std::string payload) {
      // The reply takes another turn through the runner, so |done| does not run inside the handler
      // that answers. If the view is destroyed before the reply, |done| is not called.
      if (auto self = weak.lock()) self->ui.Post([done, ok, payload] { done(ok, payload); });
    });
  });
}

std::vector<std::string> FakeWebView::handler_names() const {
  // Sorted by name, not by order of registration, because the source is a std::set.
  return {state_->handler_names.begin(), state_->handler_names.end()};
}

}  // namespace webview
