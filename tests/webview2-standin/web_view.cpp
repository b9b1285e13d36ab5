// The web view of the stand-in runtime: navigations, documents, scripts, page
// messages, new windows, downloads, inner frames and process exits.
#include <algorithm>

#include "event_args.h"
#include "objects.h"
#include "page_window.h"

namespace standin {
namespace {

// Shared by the top documents and frame documents of all web views, so a number names one document
// in the process. Numbers start at 1, which leaves 0 to mean "no document".
int last_document_id = 0;

// The test's answer for |url|; a page with status 200 when it set none.
Json ResponseFor(const std::string& url) {
  // The address must match the one served exactly: a trailing slash makes another address, which
  // gets the default page.
  const Json& table = responses();
  if (auto found = table.find(url); found != table.end()) return *found;
  return {{"status", 200}};
}

}  // namespace

// Must open a method that returns HRESULT, as it returns from it. The thread is checked before
// closed_ is read.
#define STANDIN_USABLE()                 \
  STANDIN_ON_OWNER_THREAD();             \
  if (*closed_) return kClosed

// CreatePageWindow waits for the page thread and may give null. Construction goes on even so, and
// State then reports a view neither focused nor visible.
WebView::WebView(ComPtr<Environment> environment, HWND parent)
    : ComObject({&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
                 &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
                 &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
                 &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16}),
      environment_(std::move(environment)),
      settings_(Make<Settings>(closed_)),
      window_(CreatePageWindow(parent)) {
  All().push_back(this);
  Runtime::Get().Record({{"event", "web-view-created"}});
}

// All() holds plain pointers without references, so the view must take itself out before it is
// gone.
WebView::~WebView() {
  std::erase(All(), this);
  DestroyPageWindow(window_);
}

std::vector<WebView*>& WebView::All() {
  static auto* all = new std::vector<WebView*>();
  return *all;
}

// Queues |step| in a message of its own. The reference held keeps the view alive until then, and
// closed() is checked when the step runs, not when it is queued: whatever was waiting at Close
// does nothing. Steps without delay run in the order they were queued; a delayed one goes through
// a timer and may be overtaken.
void WebView::Step(std::function<void(WebView&)> step, unsigned delay) {
  ComPtr<WebView> self(this);
  Runtime::Get().PostDelayed(delay, [self, step = std::move(step)] {
    if (!self->closed()) step(*self.Get());
  });
}

// Raising closed_ first turns the queued steps into nothing and makes the methods that check it
// answer kClosed. The event lists are emptied after that, so BrowserExited has to copy the one it
// still needs beforehand.
void WebView::Close() {
  *closed_ = true;
  navigation_starting_.Clear();
  content_loading_.Clear();
  navigation_completed_.Clear();
  frame_navigation_starting_.Clear();
  frame_navigation_completed_.Clear();
  process_failed_.Clear();
  web_message_received_.Clear();
  new_window_requested_.Clear();
  dom_content_loaded_.Clear();
  frame_created_.Clear();
  download_starting_.Clear();
  DropFrames();
  pending_.reset();
  // Scripts still running end without a result.
  for (auto& [id, handler] : running_scripts_) {
    if (!handler) continue;
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done = handler;
    // Posted through the runtime, because Step would drop the call now that the view is closed.
    // |done| holds the handler past the clear() below.
    Runtime::Get().Post([done] { done->Invoke(E_ABORT, L"null"); });
  }
  running_scripts_.clear();
  DestroyPageWindow(window_);
  window_ = nullptr;
  if (document_) Runtime::Get().SendToPageHost({{"event", "gone"}, {"doc", document_->id}});
  document_.reset();
}

// --- Navigations -----------------------------------------------------------------

std::vector<int> WebView::ConfirmedScripts() const {
  std::vector<int> ids;
  for (const Script& script : scripts_)
    if (script.confirmed) ids.push_back(script.id);
  return ids;
}

// Only asks: nothing is raised before the caller is back in its message loop. The confirmed
// scripts are noted now, so one confirmed while the server is still answering does not run in the
// document. With a confirmation delay of 40 ms, a script added just before Navigate misses that
// page, however slow the response.
std::shared_ptr<WebView::Navigation> WebView::StartNavigation(std::string url, bool user_initiated,
                                                              Navigation::Kind kind) {
  auto navigation = std::make_shared<Navigation>(
      Navigation{++last_navigation_id_, std::move(url), user_initiated, false, kind, ConfirmedScripts()});
  auto superseded = pending_;
  // Replacing pending_ is what stops the older navigation: its queued steps compare themselves
  // with pending_ and give up.
  pending_ = navigation;
  Runtime::Get().Record({{"event", "navigation-requested"},
                         {"id", navigation->id},
                         {"url", navigation->url},
                         {"userInitiated", user_initiated}});
  // The navigation that this one replaces ends as cancelled, after the new one
  // has started or before (the schedule's "replacedCompletes").
  const bool replaced_first = Runtime::Get().schedule().value("replacedCompletes", "after") == "before";
  // With navigation 1 waiting and 2 requested, "after" queues the start of 2, then the cancelled
  // completion of 1; "before" queues them the other way round. With nothing superseded it does
  // nothing.
  const auto complete_replaced = [this, superseded] {
    if (!superseded) return;
    const UINT64 old = superseded->id;
    Step([old](WebView& view) { view.Complete(old, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0); });
  };
  if (replaced_first) complete_replaced();
  Step([navigation](WebView& view) { view.Starting(navigation); });
  if (!replaced_first) complete_replaced();
  return navigation;
}

// Entered once for the request and once more for each redirect, with the same object and the same
// id. The first line drops a navigation that was stopped or replaced while its step waited.
void WebView::Starting(std::shared_ptr<Navigation> navigation) {
  if (pending_ != navigation) return;
  auto args = Make<NavigationStartingArgs>(navigation->url, navigation->user_initiated, navigation->redirected,
                                           navigation->id);
  navigation_starting_.Fire(this, args.Get());
  Runtime& runtime = Runtime::Get();
  if (args->cancelled()) {
    runtime.Record({{"event", "navigation-cancelled"}, {"id", navigation->id}, {"url", navigation->url}});
    pending_.reset();
    const UINT64 id = navigation->id;
    Step([id](WebView& view) { view.Complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0); });
    return;
  }
  runtime.Record({{"event", "navigation-started"},
                  {"id", navigation->id},
                  {"url", navigation->url},
                  {"redirected", navigation->redirected}});
  // The keys are tried in a fixed order: an answer with both "redirect" and "status" redirects.
  // Each outcome comes after the response delay, in a step that checks pending_ again.
  const Json response = ResponseFor(navigation->url);
  const unsigned delay = runtime.response_delay();
  if (response.contains("redirect")) {
    const std::string target = response["redirect"].get<std::string>();
    Step(
        [navigation, target](WebView& view) {
          if (view.pending_ != navigation) return;
          // When A redirects to B, the host sees NavigationStarting for A, then for B with the
          // redirected flag, both under one id, and a single completion. Each further hop waits
          // for another response delay.
          navigation->url = target;
          navigation->redirected = true;
          view.Starting(navigation);
        },
        delay);
  } else if (response.value("download", false)) {
    Step([navigation](WebView& view) { view.StartDownload(navigation); }, delay);
  } else if (response.value("refuse", false)) {
    Step([navigation](WebView& view) { view.ShowErrorPage(navigation); }, delay);
  } else {
    const int status = response.value("status", 200);
    Step([navigation, status](WebView& view) { view.Commit(navigation, status); }, delay);
  }
}

// Called when a page or an error page is committed, never at the request, so a navigation that is
// cancelled in its start event or becomes a download leaves the history as it was.
void WebView::EnterHistory(const Navigation& navigation) {
  switch (navigation.kind) {
    case Navigation::Kind::kNew:
      // Cuts the forward entries: with a, b, c and the index on b, a new d gives a, b, d and index
      // 2. The check for empty is needed because the index is 0 then too.
      if (!history_.empty()) history_.resize(history_index_ + 1);
      history_.push_back(navigation.url);
      history_index_ = history_.size() - 1;
      break;
    case Navigation::Kind::kReload:
      // A reload that was redirected leaves its final address in the entry.
      if (history_.empty()) history_.push_back(navigation.url);
      else history_[history_index_] = navigation.url;
      break;
    case Navigation::Kind::kBack:
      // Both moves stay inside history_, since the index is used to read it without another check.
      if (history_index_ > 0) --history_index_;
      break;
    case Navigation::Kind::kForward:
      if (history_index_ + 1 < history_.size()) ++history_index_;
      break;
  }
  source_ = navigation.url;
  // The window belongs to the page thread, so setting its text sends a message there and waits
  // until that thread has handled it.
  SetWindowTextW(window_, ToWide("Page : " + source_).c_str());
  InvalidateRect(window_, nullptr, TRUE);
}

// Serves top pages and frames. The texts are looked up only now: if scripts 1 and 2 were noted and
// 2 has been removed since, the record lists both numbers but the page host receives the text of 1
// alone.
Document WebView::NewDocument(const std::string& url, bool top, const std::vector<int>& scripts) {
  Document document{++last_document_id, url, top, false};
  Json texts = Json::array();
  for (int id : scripts) {
    for (const Script& script : scripts_)
      if (script.id == id) texts.push_back(script.text);
  }
  Runtime& runtime = Runtime::Get();
  runtime.Record({{"event", "document"}, {"doc", document.id}, {"url", url}, {"top", top}, {"scripts", scripts}});
  runtime.SendToPageHost({{"event", "document"}, {"doc", document.id}, {"url", url}, {"top", top}, {"scripts", texts}});
  return document;
}

void WebView::Commit(std::shared_ptr<Navigation> navigation, int status) {
  if (pending_ != navigation) return;
  DropFrames();
  // The old document is reported gone before the new one is announced, so the page host never
  // plays two top documents of this view at once.
  if (document_) Runtime::Get().SendToPageHost({{"event", "gone"}, {"doc", document_->id}});
  EnterHistory(*navigation);
  document_ = NewDocument(navigation->url, true, navigation->scripts);
  const UINT64 id = navigation->id;
  // Raises ContentLoading, DOMContentLoaded and NavigationCompleted, each of the last two in a
  // message queued by the one before. It captures only the id and the status, so it can run at
  // once or from a delayed step. A status of 204 completes as a success, 404 as a failure that
  // still carries its 404.
  const auto rest = [id, status](WebView& view) {
    auto loading = Make<ContentLoadingArgs>(false, id);
    view.content_loading_.Fire(&view, loading.Get());
    view.Step([id, status](WebView& v) {
      auto loaded = Make<DomContentLoadedArgs>(id);
      v.dom_content_loaded_.Fire(&v, loaded.Get());
      v.Step([id, status](WebView& w) {
        // The reference counts a server's error page as a failed navigation; the
        // status code tells it from a failure to reach the server.
        w.Complete(id, status < 400, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, status);
      });
    });
  };
  // The new document runs (and may post) from its commit on; ContentLoading
  // is raised then or a while later.
  const unsigned late = Runtime::Get().schedule().value("contentLoadingDelay", 0u);
  // Without a delay ContentLoading is raised within the commit's own message; otherwise messages
  // of the new page can reach the host before it.
  if (late == 0) rest(*this);
  else Step(rest, late);
}

// The failed address enters the history like a page, so Reload asks for it again. Marking the
// document as an error page makes the message methods and NavigateFrame turn it away.
void WebView::ShowErrorPage(std::shared_ptr<Navigation> navigation) {
  if (pending_ != navigation) return;
  DropFrames();
  if (document_) Runtime::Get().SendToPageHost({{"event", "gone"}, {"doc", document_->id}});
  EnterHistory(*navigation);
  // The runtime's own page: no document script runs in it, and the page host has
  // no document to play.
  document_ = Document{++last_document_id, navigation->url, true, true};
  const bool built_in = settings_->IsBuiltInErrorPageEnabled_;
  Runtime::Get().Record({{"event", "error-page"}, {"url", navigation->url}, {"builtIn", built_in}});
  const UINT64 id = navigation->id;
  // With the built-in page switched off the host gets no ContentLoading, but the failed completion
  // below comes all the same.
  if (built_in) {
    auto loading = Make<ContentLoadingArgs>(true, id);
    content_loading_.Fire(this, loading.Get());
  }
  Step([id](WebView& view) { view.Complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0); });
}

// Touches neither the history nor the document, so the page shown keeps its number and can go on
// posting messages.
void WebView::StartDownload(std::shared_ptr<Navigation> navigation) {
  if (pending_ != navigation) return;
  const UINT64 id = navigation->id;
  const std::string url = navigation->url;
  ComPtr<WebView> self(this);
  // The page stays; the navigation that turned into a download ends as failed,
  // before DownloadStarting or after it (the schedule's "downloadStarting").
  const bool completes_first = Runtime::Get().schedule().value("downloadStarting", "before") == "after";
  if (completes_first) Complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 0);
  // The callback runs when the decision falls. In the "before" order it also queues the
  // completion, which therefore waits for the host's decision, and the navigation stays pending
  // meanwhile. It holds |self| because a deferral may outlast this call.
  auto args = Make<DownloadStartingArgs>(url, [self, id, url, completes_first](DownloadStartingArgs& decided) {
    // Cancelled outweighs handled: a download that is both is recorded as "cancelled".
    const char* outcome = decided.cancelled() ? "cancelled" : decided.handled() ? "hidden" : "shown";
    Runtime::Get().Record({{"event", "download"}, {"url", url}, {"ui", outcome}});
    if (completes_first) return;
    self->Step([id](WebView& view) {
      view.Complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 0);
    });
  });
  const auto offer = [args](WebView& view) {
    view.download_starting_.Fire(&view, args.Get());
    // Without a deferral the decision is final as soon as the handlers return; with one it is left
    // open here.
    if (!args->deferred()) args->Decide();
  };
  // After a completion raised just above, the offer gets a message of its own, so the two events
  // do not share one.
  if (completes_first) Step(offer);
  else offer(*this);
}

// Clears pending_ only for its own id: when 2 has replaced 1, the cancelled completion of 1 leaves
// 2 waiting. It is cleared before the event is raised, so a handler that navigates at once does
// not supersede a navigation that has already ended.
void WebView::Complete(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS error, int status) {
  if (pending_ && pending_->id == id) pending_.reset();
  Runtime::Get().Record({{"event", "navigation-completed"},
                         {"id", id},
                         {"success", success},
                         {"error", static_cast<int>(error)},
                         {"status", status}});
  auto args = Make<NavigationCompletedArgs>(success, error, status, id);
  navigation_completed_.Fire(this, args.Get());
}

// The way in for RunCommand's "click" and "navigate": it takes any address, without the check that
// Navigate makes.
void WebView::BeginNavigation(const std::string& url, bool user_initiated) {
  StartNavigation(url, user_initiated, Navigation::Kind::kNew);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  STANDIN_USABLE();
  const std::string url = ToUtf8(uri);
  // An address needs a scheme: "example.test" is refused, "about:blank" is the one exception. A
  // null |uri| becomes an empty text and is refused too. Nothing is recorded for these.
  if (url.find("://") == std::string::npos && url != "about:blank") return E_INVALIDARG;
  Runtime::Get().Record({{"call", "Navigate"}, {"url", url}});
  StartNavigation(url, false, Navigation::Kind::kNew);
  return S_OK;
}

HRESULT WebView::Reload() {
  STANDIN_USABLE();
  Runtime::Get().Record({{"call", "Reload"}});
  // Nothing to load before the first commit, and still a success.
  if (history_.empty()) return S_OK;
  StartNavigation(history_[history_index_], false, Navigation::Kind::kReload);
  return S_OK;
}

HRESULT WebView::GoBack() {
  STANDIN_USABLE();
  Runtime::Get().Record({{"call", "GoBack"}});
  // At the first entry there is nothing before it to read. The index itself moves only on commit,
  // so from the third of three entries two quick calls both ask for the second; the later replaces
  // the earlier, and the index ends up one back, not two.
  if (history_index_ == 0) return S_OK;
  StartNavigation(history_[history_index_ - 1], false, Navigation::Kind::kBack);
  return S_OK;
}

HRESULT WebView::GoForward() {
  STANDIN_USABLE();
  // Also covers an empty history, where 0 + 1 is not below 0.
  if (history_index_ + 1 >= history_.size()) return S_OK;
  StartNavigation(history_[history_index_ + 1], false, Navigation::Kind::kForward);
  return S_OK;
}

// Resetting pending_ at once makes the waiting steps of an uncommitted navigation give up, while
// its cancelled completion still comes from a message of its own.
HRESULT WebView::Stop() {
  STANDIN_USABLE();
  if (pending_) {
    const UINT64 id = pending_->id;
    pending_.reset();
    Step([id](WebView& view) { view.Complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0); });
  }
  return S_OK;
}

HRESULT WebView::get_CanGoBack(BOOL* can) {
  STANDIN_USABLE();
  if (!can) return E_POINTER;
  *can = history_index_ > 0;
  return S_OK;
}

HRESULT WebView::get_CanGoForward(BOOL* can) {
  STANDIN_USABLE();
  if (!can) return E_POINTER;
  *can = history_index_ + 1 < history_.size();
  return S_OK;
}

HRESULT WebView::get_Source(LPWSTR* uri) {
  STANDIN_USABLE();
  if (!uri) return E_POINTER;
  *uri = CoTaskCopy(ToWide(source_));
  return S_OK;
}

// The title is empty whatever page is shown, yet the caller receives allocated memory and has to
// free it.
HRESULT WebView::get_DocumentTitle(LPWSTR* title) {
  STANDIN_USABLE();
  if (!title) return E_POINTER;
  *title = CoTaskCopy(L"");
  return S_OK;
}

// The caller receives a reference of its own and must release it, hence the AddRef.
HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  STANDIN_USABLE();
  if (!settings) return E_POINTER;
  *settings = settings_.Get();
  (*settings)->AddRef();
  return S_OK;
}

// --- Scripts -------------------------------------------------------------------------

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  STANDIN_USABLE();
  if (!script) return E_INVALIDARG;
  // Numbers start at 1 and are not used again, so a late confirmation cannot hit a script added
  // since.
  const int id = ++last_script_;
  scripts_.push_back({id, ToUtf8(script), false});
  Runtime& runtime = Runtime::Get();
  runtime.Record({{"call", "AddScriptToExecuteOnDocumentCreated"}, {"script", id}, {"text", ToUtf8(script)}});
  ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
  // Confirmed later: the script reaches the renderer meanwhile, and a navigation
  // asked for before the confirmation runs without it.
  Step(
      [id, done](WebView& view) {
        // Searched by number, because scripts_ may have grown or shrunk meanwhile. If the script
        // was removed, nothing is marked, but the handler is still called.
        for (Script& s : view.scripts_)
          if (s.id == id) s.confirmed = true;
        Runtime::Get().Record({{"event", "script-confirmed"}, {"script", id}});
        if (done) done->Invoke(S_OK, std::to_wstring(id).c_str());
      },
      runtime.script_confirmation_delay());
  return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  STANDIN_USABLE();
  // A null or non-numeric id becomes 0, which no script has, so the call succeeds without removing
  // any. Documents already made keep the script; a navigation still waiting loses it, as
  // NewDocument looks it up late.
  const int wanted = _wtoi(id ? id : L"0");
  std::erase_if(scripts_, [wanted](const Script& s) { return s.id == wanted; });
  return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  STANDIN_USABLE();
  if (!script) return E_INVALIDARG;
  const int id = ++last_script_run_;
  // The entry waits here until CompleteScript answers it or Close ends it. A null handler is
  // stored as well and skipped at the call.
  running_scripts_[id] = handler;
  const int document = document_ ? document_->id : 0;
  const std::string text = ToUtf8(script);
  Runtime& runtime = Runtime::Get();
  runtime.Record({{"call", "ExecuteScript"}, {"run", id}, {"doc", document}, {"text", text}});
  // The page host runs it in the document shown and answers with "executed";
  // without one the test answers.
  runtime.SendToPageHost({{"event", "execute"}, {"run", id}, {"doc", document}, {"code", text}});
  return S_OK;
}

// An unknown number, or a second answer for the same run, is ignored: the entry is erased at the
// first, so a handler gets at most one result. The handler itself is called from a later message,
// hence the copies in the step.
void WebView::CompleteScript(int id, HRESULT result, const std::string& json) {
  auto found = running_scripts_.find(id);
  if (found == running_scripts_.end()) return;
  ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done = found->second;
  running_scripts_.erase(found);
  Runtime::Get().Record({{"event", "script-result"}, {"run", id}, {"json", json}});
  const std::wstring wide = ToWide(json);
  Step([done, result, wide](WebView&) {
    if (done) done->Invoke(result, wide.c_str());
  });
}

// --- Page messages ---------------------------------------------------------------------

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
  STANDIN_USABLE();
  const std::string text = ToUtf8(json);
  // A null |json| becomes an empty text, which is not valid JSON, and is refused here.
  if (Json::parse(text, nullptr, false).is_discarded()) return E_INVALIDARG;
  Runtime& runtime = Runtime::Get();
  // To the document shown now, whichever asked.
  if (!document_ || document_->error_page) {
    runtime.Record({{"event", "message-dropped"}, {"json", text}});
    return S_OK;
  }
  runtime.Record({{"event", "message-to-page"}, {"doc", document_->id}, {"url", document_->url}, {"json", text}});
  runtime.SendToPageHost({{"event", "message"}, {"doc", document_->id}, {"json", text}});
  return S_OK;
}

// Encodes the text as a JSON string, quotes and line breaks escaped, and leaves the thread and
// closed checks to PostWebMessageAsJson. A null text is sent as an empty string.
HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
  const std::wstring json = ToWide(Json(ToUtf8(text)).dump());
  return PostWebMessageAsJson(json.c_str());
}

// Looks for the sender first in the page shown, then among its frames. A number that fits neither
// belongs to a document replaced since, and its message is dropped with a record. The setting is
// checked before that, so messages switched off are reported as "disabled" whatever the number.
Json WebView::PostFromPage(int document, const std::string& json, bool as_string) {
  if (Json::parse(json, nullptr, false).is_discarded()) return {{"ok", false}, {"error", "not JSON"}};
  if (document == 0 && document_) document = document_->id;
  Runtime& runtime = Runtime::Get();
  if (!settings_->IsWebMessageEnabled_) {
    runtime.Record({{"event", "page-message-dropped"}, {"doc", document}, {"reason", "disabled"}});
    return {{"ok", false}, {"error", "web messages disabled"}};
  }
  if (document_ && document_->id == document && !document_->error_page) {
    // The address is taken now, because the page may change before delivery: with a messageDelay
    // of 100 and a commit after 20, the host receives the message with the address of the old
    // page.
    const std::string source = document_->url;
    runtime.Record({{"event", "page-message"}, {"doc", document}, {"json", json}});
    // Not ordered with the events of navigations: it may come after the next
    // document's ContentLoading (the schedule's "messageDelay").
    Step(
        [source, json, as_string](WebView& view) {
          auto args = Make<WebMessageReceivedArgs>(source, json, as_string);
          view.web_message_received_.Fire(&view, args.Get());
        },
        runtime.schedule().value("messageDelay", 0u));
    return {{"ok", true}};
  }
  for (const ComPtr<Frame>& frame : frames_) {
    if (frame->document() != document) continue;
    runtime.Record({{"event", "frame-message"}, {"doc", document}, {"json", json}});
    // The reference keeps the frame alive until its step runs; by then the page may have been
    // replaced, so destroyed() is asked again there.
    ComPtr<Frame> target = frame;
    Step([target, json, as_string](WebView&) {
      if (target->destroyed()) return;
      auto args = Make<WebMessageReceivedArgs>("", json, as_string);
      target->web_message_received().Fire(static_cast<ICoreWebView2Frame*>(target.Get()), args.Get());
    });
    return {{"ok", true}};
  }
  runtime.Record({{"event", "page-message-dropped"}, {"doc", document}, {"reason", "document gone"}});
  return {{"ok", false}, {"error", "document gone"}};
}

// --- New windows, frames, process exits ------------------------------------------------------

void WebView::OpenWindow(const std::string& url, bool user_initiated) {
  Step([url, user_initiated](WebView& view) {
    // The outcome is recorded from the callback, not after Fire, since a handler that took a
    // deferral has not settled it by then.
    auto args = Make<NewWindowRequestedArgs>(url, user_initiated, [url](NewWindowRequestedArgs& decided) {
      // Neither handled nor given a window of the host's: the runtime opens a
      // window of its own, which a shell confined to one site never wants.
      const bool runtime_window = !decided.handled() && !decided.has_new_window();
      Runtime::Get().Record({{"event", "new-window"}, {"url", url}, {"runtimeWindow", runtime_window}});
    });
    view.new_window_requested_.Fire(&view, args.Get());
    if (!args->deferred()) args->Decide();
  });
}

// Clearing the list alone would not do: queued steps still hold references to the frames, and
// Destroy is how they learn to stop.
void WebView::DropFrames() {
  for (auto& frame : frames_) frame->Destroy();
  frames_.clear();
}

// A document has at most one frame here: the first call creates it, later ones navigate it again.
// Its navigations take numbers from the same counter as the page's but leave pending_ and the
// history alone.
void WebView::NavigateFrame(const std::string& url) {
  Runtime& runtime = Runtime::Get();
  if (!document_ || document_->error_page) {
    runtime.Record({{"event", "frame-without-document"}, {"url", url}});
    return;
  }
  const bool created = frames_.empty();
  if (created) frames_.push_back(Make<Frame>(*this, "cadre"));
  ComPtr<Frame> frame = frames_.front();
  const UINT64 id = ++last_navigation_id_;
  const std::vector<int> scripts = ConfirmedScripts();
  if (created) {
    // Queued ahead of the navigation, so the host can add its handlers to the frame before
    // anything happens in it.
    Step([frame](WebView& view) {
      auto args = Make<FrameCreatedArgs>(frame);
      view.frame_created_.Fire(&view, args.Get());
    });
  }
  Step([frame, url, id, scripts](WebView& view) {
    if (frame->destroyed()) return;
    auto starting = Make<NavigationStartingArgs>(url, false, false, id);
    view.frame_navigation_starting_.Fire(&view, starting.Get());
    if (starting->cancelled()) {
      Runtime::Get().Record({{"event", "frame-navigation-cancelled"}, {"url", url}});
      // The cancelled completion is raised in the same message, whereas Starting queues the one
      // for a page.
      auto done = Make<NavigationCompletedArgs>(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, id);
      view.frame_navigation_completed_.Fire(&view, done.Get());
      return;
    }
    // Only "refuse" and "status" count for a frame; an answer with "redirect" or "download" and no
    // status loads as a page with status 200.
    const Json response = ResponseFor(url);
    view.Step(
        [frame, url, id, scripts, response](WebView& v) {
          if (frame->destroyed()) return;
          if (response.value("refuse", false)) {
            auto done = Make<NavigationCompletedArgs>(false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0, id);
            v.frame_navigation_completed_.Fire(&v, done.Get());
            return;
          }
          const int status = response.value("status", 200);
          // The first load has no earlier document to report, so this waits for a number other
          // than 0.
          if (frame->document()) Runtime::Get().SendToPageHost({{"event", "gone"}, {"doc", frame->document()}});
          frame->set_document(v.NewDocument(url, false, scripts).id);
          auto done = Make<NavigationCompletedArgs>(status < 400, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, status, id);
          v.frame_navigation_completed_.Fire(&v, done.Get());
        },
        Runtime::Get().response_delay());
  });
}

// The reference: a new renderer is started and navigated to an error page. That
// navigation is the runtime's own: no NavigationStarting, its ContentLoading
// says error page, and it completes as failed. The source stays the page that
// was shown, which Reload loads again.
void WebView::RendererExited() {
  Runtime& runtime = Runtime::Get();
  runtime.Record({{"event", "renderer-exited"}});
  if (document_) runtime.SendToPageHost({{"event", "gone"}, {"doc", document_->id}});
  // source_ and the history stay, so Reload still has its address. With document_ empty,
  // ShowCrashPage can tell whether the host has brought up a page meanwhile.
  document_.reset();
  DropFrames();
  pending_.reset();
  SetWindowTextW(window_, L"");
  InvalidateRect(window_, nullptr, TRUE);
  const auto failed = [](WebView& view) {
    auto args = Make<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    view.process_failed_.Fire(&view, args.Get());
  };
  // The second of the two comes 30 ms later. In the default order this leaves the host time to
  // react to ProcessFailed: if its reload has committed by then, ShowCrashPage leaves that page in
  // place.
  if (runtime.schedule().value("errorPageFirst", false)) {
    Step([](WebView& view) { view.ShowCrashPage(); });
    Step(failed, 30);
  } else {
    Step(failed);
    Step([](WebView& view) { view.ShowCrashPage(); }, 30);
  }
}

// Takes a new id without setting pending_, so its completion cannot end a navigation that the host
// has begun. Unlike ShowErrorPage it adds nothing to the history and raises ContentLoading
// whatever the settings say.
void WebView::ShowCrashPage() {
  if (document_) return;  // a navigation of the host's came first
  const UINT64 id = ++last_navigation_id_;
  document_ = Document{++last_document_id, source_, true, true};
  Runtime::Get().Record({{"event", "error-page"}, {"url", source_}, {"builtIn", true}, {"id", id}});
  auto loading = Make<ContentLoadingArgs>(true, id);
  content_loading_.Fire(this, loading.Get());
  Step([id](WebView& view) { view.Complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0); });
}

// Raises ProcessFailed |times| times, 20 ms apart: 3 gives delays of 0, 20 and 40. Zero raises
// none. The document stays, as the renderer has not exited.
void WebView::RendererUnresponsive(int times) {
  Runtime::Get().Record({{"event", "renderer-unresponsive"}, {"times", times}});
  for (int i = 0; i < times; ++i) {
    Step(
        [](WebView& view) {
          Runtime::Get().Record({{"event", "process-failed"}, {"kind", "unresponsive"}});
          auto args = Make<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
          view.process_failed_.Fire(&view, args.Get());
        },
        20u * static_cast<unsigned>(i));
  }
}

// The reference: the web view is already closed when ProcessFailed comes for a
// browser process exit; its methods no longer answer.
void WebView::BrowserExited() {
  // Copied first, because Close empties the list. The event then goes through Runtime::Post, since
  // Step does nothing for a closed view, and |self| keeps the view alive as the sender.
  auto handlers = process_failed_;
  Close();
  ComPtr<WebView> self(this);
  Runtime::Get().Post([self, handlers]() mutable {
    auto args = Make<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    handlers.Fire(self.Get(), args.Get());
  });
}

// GetFocus answers for the calling thread's input queue; it can name the page window because the
// page thread's input is attached to the host's. Without a window the rectangle is all zeros, and
// without a document "doc" is 0.
Json WebView::State() const {
  RECT screen{};
  if (window_) GetWindowRect(window_, &screen);
  return {{"url", source_},
          {"doc", document_ ? document_->id : 0},
          {"errorPage", document_ && document_->error_page},
          {"canGoBack", history_index_ > 0},
          {"historyLength", history_.size()},
          {"pending", pending_ ? pending_->url : ""},
          {"focused", window_ && GetFocus() == window_},
          {"keysIntoPage", KeysIntoPage(window_)},
          {"visible", window_ && IsWindowVisible(window_)},
          {"screen", {screen.left, screen.top, screen.right, screen.bottom}},
          {"frameDocs", [this] {
             Json docs = Json::array();
             for (const auto& frame : frames_) docs.push_back(frame->document());
             return docs;
           }()}};
}

// --- Events ------------------------------------------------------------------------------

#define STANDIN_EVENT(Event, Handler, list)                                                        \
  HRESULT WebView::add_##Event(Handler* handler, EventRegistrationToken* token) {                  \
    STANDIN_USABLE();                                                                               \
    return list.Add(handler, token);                                                                \
  }                                                                                                 \
  HRESULT WebView::remove_##Event(EventRegistrationToken token) {                                   \
    STANDIN_ON_OWNER_THREAD();                                                                      \
    return list.Remove(token);                                                                      \
  }
// Each line makes an add and a remove method over one list. Adding is refused once the view is
// closed; removing checks only the thread, so a host can still hand back its tokens afterwards.
STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting_)
STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigation_completed_)
STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, frame_navigation_starting_)
STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, frame_navigation_completed_)
STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, web_message_received_)
STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_requested_)
STANDIN_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler, dom_content_loaded_)
STANDIN_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler, frame_created_)
STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, download_starting_)
#undef STANDIN_EVENT

// --- Printing ----------------------------------------------------------------------------

HRESULT WebView::PrintToPdf(LPCWSTR, ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfCompletedHandler*) {
  // The failure is told by the return value alone; the completion handler is not called.
  STANDIN_USABLE();
  return E_NOTIMPL;  // no HTML engine, nothing to lay out on paper
}

// Shows no dialog: the call is only recorded, and a test finds it with the "records" command.
HRESULT WebView::ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND kind) {
  STANDIN_USABLE();
  Runtime::Get().Record({{"call", "ShowPrintUI"}, {"kind", static_cast<int>(kind)}});
  return S_OK;
}

}  // namespace standin
