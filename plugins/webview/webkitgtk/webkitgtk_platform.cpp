// The web view on Linux: WebKitGTK 6.0, in a module of its own that the plug-in
// loads at run time (see webkitgtk_loader.cpp).
//
// Where WebKitGTK differs from the Windows runtime: it gives navigations of inner
// frames to the same policy signal without a main-frame flag, so a navigation
// that the app refuses cannot be cancelled there. The top-level page is kept to
// its origin by a content filter instead (see TopLevelOriginFilterSource), which
// WebKit applies to every request of a top-level document, redirects included,
// before it is sent; the policy's refusals are only noted, so that nothing of
// them reaches the app (see OnDecidePolicy). It has no mixed-content setting (it
// always blocks active mixed content); it does not say which frame posted a
// script message, so inner-frame messages are told apart by the page object's
// nonce (see page_calls.h).
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine/trace_marks.h"
#include "gobject_ptr.h"
#include "page_calls.h"
#include "page_object.h"
#include "page_print.h"
#include "system_platform.h"
#include "webkitgtk_module.h"
#include "webview/webview.h"

namespace webview {
namespace {

// The script message channel that the page object posts to (page_channel.js).
constexpr char kChannelName[] = "tillbrioWebView";

// The code of WEBKIT_POLICY_ERROR with which WebKit fails a load that a content
// filter blocked ("The URL was blocked by a content blocker"); the public enum
// does not name it.
constexpr int kBlockedByContentFilter = 104;

std::string GErrorText(const GError* error) { return error && error->message ? error->message : "erreur inconnue"; }

// True when the program's windows are drawn by GTK's Cairo renderer: there is no
// usable GPU (or GSK_RENDERER=cairo chose so). WebKit would otherwise composite
// pages with OpenGL on Mesa's software rasteriser, which costs a copy of LLVM and
// its buffers in the web process (some 75 MiB of PSS) and slows the first load,
// for nothing the page gains. With a GPU, GTK uses it and WebKit keeps its own
// default.
bool WindowsDrawWithoutGpu() {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0, count = g_list_model_get_n_items(toplevels); i < count; ++i) {
    auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
    GskRenderer* renderer = gtk_widget_get_realized(window) ? gtk_native_get_renderer(GTK_NATIVE(window)) : nullptr;
    const bool cairo = renderer && GSK_IS_CAIRO_RENDERER(renderer);
    g_object_unref(window);
    if (renderer) return cairo;
  }
  return false;
}

// The rules of the content filter that keeps the top-level page on |origin|
// (WebKit's content blocker format): every top-level document is blocked, then
// the block is lifted for the origin's own addresses, with or without user
// information. WebKit matches the rules against the address as it will request
// it (host in lower case, default port left out), which is the form that
// |origin| is given in. An origin with characters that no such address holds
// lifts nothing: the top-level page then goes nowhere rather than anywhere.
std::string TopLevelOriginFilterSource(const std::string& origin) {
  const size_t scheme_end = origin.find("://");
  bool usable = scheme_end != std::string::npos && scheme_end > 0 && origin.size() > scheme_end + 3;
  std::string scheme, authority;
  const auto escaped = [&usable](const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (g_ascii_isalnum(c) || c == '-' || c == '_' || c == ':') {
        out += c;
      } else if (c == '.' || c == '[' || c == ']') {
        out += "\\\\";  // a regular expression's escape, written in JSON
        out += c;
      } else {
        usable = false;
      }
    }
    return out;
  };
  if (usable) {
    scheme = escaped(origin.substr(0, scheme_end));
    authority = escaped(origin.substr(scheme_end + 3));
  }
  const auto rule = [](const std::string& filter, const char* action) {
    return R"({"trigger":{"url-filter":")" + filter +
           R"(","resource-type":["document"],"load-context":["top-frame"]},"action":{"type":")" + action + R"("}})";
  };
  std::string rules = "[" + rule(".*", "block");
  if (usable) {
    rules += "," + rule("^" + scheme + "://" + authority + "/", "ignore-previous-rules");
    rules += "," + rule("^" + scheme + "://[^/@]*@" + authority + "/", "ignore-previous-rules");
  }
  return rules + "]";
}

// Runs |task| on the UI task runner unless the core is gone by then.
template <typename Core, typename F>
void PostIfAlive(engine::TaskRunner& ui, const std::weak_ptr<Core>& weak, F task) {
  ui.Post([weak, task = std::move(task)]() mutable {
    if (auto core = weak.lock()) task(*core);
  });
}

// How long a profile's early web process waits for the profile's first web view.
constexpr guint kPrewarmedProcessSeconds = 10;

class WebKitEnvironment final : public Environment {
 public:
  WebKitEnvironment(std::string folder, GObjectPtr<WebKitNetworkSession> session)
      : folder_(std::move(folder)), session_(std::move(session)) {}

  const std::string& user_data_folder() const override { return folder_; }
  void Dispose() override {
    prewarmed_ = {};
    session_ = {};
  }
  // Null once disposed: web views then use the default profile.
  WebKitNetworkSession* session() const { return session_.get(); }

  // Starts a web process for this profile's first web view now: a hidden web
  // view that loads nothing but about:blank. The first web view is made related
  // to it and so takes that process over, already started, instead of starting
  // its own when it first loads; the page then starts loading some 150 ms
  // sooner (the process's start overlaps the view's set-up and the reading of
  // its origin filter). A profile that gets no web view soon (the configuration
  // screen) lets the process go again.
  void Prewarm(const std::shared_ptr<WebKitEnvironment>& self) {
    WebKitSettings* settings = webkit_settings_new();
    if (WindowsDrawWithoutGpu()) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    GtkWidget* widget = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_.get(), "settings", settings, nullptr));
    g_object_unref(settings);
    prewarmed_ = GObjectPtr<WebKitWebView>::Adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
    webkit_web_view_load_uri(prewarmed_.get(), "about:blank");
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kPrewarmedProcessSeconds,
        [](gpointer data) -> gboolean {
          if (auto environment = static_cast<std::weak_ptr<WebKitEnvironment>*>(data)->lock()) {
            environment->prewarmed_ = {};
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<WebKitEnvironment>(self),
        [](gpointer data) { delete static_cast<std::weak_ptr<WebKitEnvironment>*>(data); });
  }
  // The hidden web view, once (null after that, after the wait above, or once
  // disposed). The caller keeps it until its own web view is made.
  GObjectPtr<WebKitWebView> TakePrewarmed() { return std::move(prewarmed_); }

 private:
  std::string folder_;
  GObjectPtr<WebKitNetworkSession> session_;
  GObjectPtr<WebKitWebView> prewarmed_;
};

class WebKitController;
struct ViewCore;

// The origin filter of one web view on its way: loaded from the store, or
// compiled into it when it is not there yet.
struct FilterRequest {
  std::weak_ptr<ViewCore> core;
  GObjectPtr<WebKitUserContentFilterStore> store;
  std::string source;
  std::string identifier;
};

// Everything one web view holds. Owned by the WebKitWebViewHost; callbacks reach
// it through weak pointers and signal handlers are disconnected before it goes.
struct ViewCore : std::enable_shared_from_this<ViewCore> {
  ViewCore(engine::TaskRunner& ui, WebViewConfiguration configuration, WebViewEvents events)
      : ui(ui), configuration(std::move(configuration)), events(std::move(events)), dispatcher(MakePageNonce()) {}
  ~ViewCore();

  void Start();
  // Tells the app that the web view exists, then loads the initial request.
  void Begin();
  // Puts the compiled origin filter in place and begins; without one (|error|
  // says why) the web view stays empty and the app hears that the runtime failed.
  void InstallFilter(WebKitUserContentFilter* filter, const GError* error);
  WebViewController& controller_ref();

  // Signal handlers.
  static gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void OnProgress(WebKitWebView*, GParamSpec*, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self);
  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void OnResourceLoadStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer self);

  void ReportNewWindow(WebKitURIRequest* request, bool user_gesture);

  engine::TaskRunner& ui;
  WebViewConfiguration configuration;
  WebViewEvents events;
  PageCallDispatcher dispatcher;
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<WebKitWebView> view;
  // Cancelled when the web view goes, so that pending operations end at once.
  GObjectPtr<GCancellable> cancellable;
  std::shared_ptr<WebKitController> controller;
  int last_progress = -1;
  // The address of the last main-frame load that failed, until a page commits.
  // WebKit shows no page for it (see OnLoadFailed), so a reload would repeat the
  // page before it, or nothing at all after a failed first load: Reload loads
  // this address again instead.
  std::string failed_uri;
  // Addresses that the app's policy refused but that might be an inner frame's:
  // the top-level page is kept from them at their response.
  std::set<std::string> refused;
  // The top-level navigation under way goes to a refused address: it is being
  // stopped, and is no page load for the app.
  bool stopping_refused = false;
  // The content filter that keeps the top-level page on the configured origin
  // is in place: WebKit itself refuses the navigations that leave it.
  bool origin_filtered = false;
  // The last navigation that the policy answered was refused, and no page load
  // has started or ended since. Its progress is not reported; an inner frame's
  // refused navigation holds back the page's progress the same way, until the
  // page's load ends.
  bool refusal_under_way = false;
};

class WebKitController final : public WebViewController {
 public:
  explicit WebKitController(std::weak_ptr<ViewCore> core) : core_(std::move(core)) {}

  void GoBack() override {
    if (auto core = core_.lock()) webkit_web_view_go_back(core->view.get());
  }

  void CanGoBack(std::function<void(bool)> done) override {
    auto core = core_.lock();
    const bool can = core && webkit_web_view_can_go_back(core->view.get());
    Answer([done = std::move(done), can] { done(can); });
  }

  void LoadRequest(const std::string& url, std::function<void()> done) override {
    if (auto core = core_.lock()) webkit_web_view_load_uri(core->view.get(), url.c_str());
    if (done) Answer(std::move(done));
  }

  void Reload() override {
    auto core = core_.lock();
    if (!core) return;
    if (core->failed_uri.empty()) {
      webkit_web_view_reload(core->view.get());
    } else {
      webkit_web_view_load_uri(core->view.get(), core->failed_uri.c_str());
    }
  }

  void Print(std::function<void(std::optional<Failure>)> done) override;
  void PrintToPdf(const std::string& path, std::function<void(std::optional<Failure>)> done) override;

  void GetUrl(std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> url;
    if (auto core = core_.lock()) {
      if (const char* uri = webkit_web_view_get_uri(core->view.get())) url = uri;
    }
    Answer([done = std::move(done), url = std::move(url)] { done(url); });
  }

  void EvaluateJavascript(const std::string& script,
                          std::function<void(std::variant<std::string, Failure>)> done) override;

  void AddJavaScriptHandler(const std::string& name, Handler handler) override {
    if (auto core = core_.lock()) core->dispatcher.Add(name, std::move(handler));
  }

  void RemoveJavaScriptHandler(const std::string& name) override {
    if (auto core = core_.lock()) core->dispatcher.Remove(name);
  }

 private:
  // Answers on the UI loop, never inside the call. A GLib idle is used when the
  // web view is gone, as its task runner may be too.
  void Answer(std::function<void()> task) {
    if (auto core = core_.lock()) {
      core->ui.Post(std::move(task));
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  std::weak_ptr<ViewCore> core_;
};

WebViewController& ViewCore::controller_ref() { return *controller; }

ViewCore::~ViewCore() {
  if (cancellable) g_cancellable_cancel(cancellable.get());
  if (view) {
    g_signal_handlers_disconnect_by_data(view.get(), this);
    webkit_web_view_stop_loading(view.get());
  }
  if (content) {
    g_signal_handlers_disconnect_by_data(content.get(), this);
    webkit_user_content_manager_unregister_script_message_handler(content.get(), kChannelName, nullptr);
  }
}

void ViewCore::Start() {
  engine::TraceMark("web-view-create");
  cancellable = GObjectPtr<GCancellable>::Adopt(g_cancellable_new());
  content = GObjectPtr<WebKitUserContentManager>::Adopt(webkit_user_content_manager_new());

  const std::string page_object = WebKitGtkPageObjectScript(dispatcher.nonce());
  for (const std::string* source : std::initializer_list<const std::string*>{&page_object, &configuration.user_script}) {
    if (source->empty()) continue;
    WebKitUserScript* script =
        webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kChannelName, nullptr);
  g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kChannelName).c_str(),
                   G_CALLBACK(OnScriptMessage), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, TRUE);
  webkit_settings_set_zoom_text_only(settings, FALSE);
  if (WindowsDrawWithoutGpu()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  WebKitNetworkSession* session = nullptr;
  GObjectPtr<WebKitWebView> prewarmed;
  if (auto* environment = dynamic_cast<WebKitEnvironment*>(configuration.environment.get())) {
    session = environment->session();
    prewarmed = environment->TakePrewarmed();
  }
  if (!session) session = webkit_network_session_get_default();

  // A related web view takes the network session of the one that it is related to,
  // which is this profile's.
  GtkWidget* widget =
      prewarmed ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", prewarmed.get(), "user-content-manager",
                                          content.get(), "settings", settings, nullptr))
                : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager",
                                          content.get(), "settings", settings, nullptr));
  g_object_unref(settings);
  // The engine adds its own reference when it parents the widget; ours keeps the
  // view alive exactly as long as this core.
  view = GObjectPtr<WebKitWebView>::Adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
  engine::TraceMark("web-view-created");

  g_signal_connect(view.get(), "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view.get(), "notify::estimated-load-progress", G_CALLBACK(OnProgress), this);
  g_signal_connect(view.get(), "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view.get(), "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view.get(), "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view.get(), "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view.get(), "resource-load-started", G_CALLBACK(OnResourceLoadStarted), this);

  controller = std::make_shared<WebKitController>(weak_from_this());

  if (configuration.top_level_origin.empty()) {
    PostIfAlive(ui, weak_from_this(), [](ViewCore& core) { core.Begin(); });
    return;
  }
  // The filter is in place before anything loads, so that no navigation comes
  // before it; the app hears `created` only then, as it could load at once.
  // The compiled rules are kept with the profile under a name drawn from their
  // source: a later web view for the same origin loads them, which is much
  // quicker than compiling them again.
  const std::string folder =
      dynamic_cast<WebKitEnvironment*>(configuration.environment.get())
          ? configuration.environment->user_data_folder()
          : std::string(g_get_user_cache_dir());
  char* path = g_build_filename(folder.c_str(), "content-filters", nullptr);
  auto* request = new FilterRequest{weak_from_this(),
                                    GObjectPtr<WebKitUserContentFilterStore>::Adopt(
                                        webkit_user_content_filter_store_new(path)),
                                    TopLevelOriginFilterSource(configuration.top_level_origin), {}};
  g_free(path);
  char* identifier = g_compute_checksum_for_string(G_CHECKSUM_SHA256, request->source.c_str(), -1);
  request->identifier = identifier;
  g_free(identifier);
  webkit_user_content_filter_store_load(
      request->store.get(), request->identifier.c_str(), cancellable.get(),
      [](GObject* store, GAsyncResult* result, gpointer data) {
        std::unique_ptr<FilterRequest> request(static_cast<FilterRequest*>(data));
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
        auto core = request->core.lock();
        if (filter || !core) {
          if (core) core->InstallFilter(filter, nullptr);
          if (filter) webkit_user_content_filter_unref(filter);
          return;
        }
        // Not compiled yet (or unreadable): compile it now.
        GBytes* bytes = g_bytes_new(request->source.data(), request->source.size());
        FilterRequest* held = request.release();
        webkit_user_content_filter_store_save(
            held->store.get(), held->identifier.c_str(), bytes, core->cancellable.get(),
            [](GObject* store, GAsyncResult* result, gpointer data) {
              std::unique_ptr<FilterRequest> request(static_cast<FilterRequest*>(data));
              GError* error = nullptr;
              WebKitUserContentFilter* filter =
                  webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
              if (auto core = request->core.lock()) core->InstallFilter(filter, error);
              if (filter) webkit_user_content_filter_unref(filter);
              g_clear_error(&error);
            },
            held);
        g_bytes_unref(bytes);
      },
      request);
}

void ViewCore::InstallFilter(WebKitUserContentFilter* filter, const GError* error) {
  engine::TraceMark("origin-filter-ready");
  if (filter) {
    webkit_user_content_manager_add_filter(content.get(), filter);
    origin_filtered = true;
    Begin();
    return;
  }
  // Without its filter the web view stays empty, as when the runtime fails: a
  // page that could leave its origin is worse than none.
  g_warning("the top-level origin filter could not be compiled: %s", GErrorText(error).c_str());
  if (events.runtime_failed) events.runtime_failed(controller_ref());
}

void ViewCore::Begin() {
  // The app hears `created` first, so that its handlers are in place before the
  // first document runs; the initial request follows in the same task.
  std::shared_ptr<WebViewController> handle = controller;
  if (events.created) events.created(handle);
  if (!configuration.initial_url.empty()) {
    engine::TraceMark("load-uri");
    webkit_web_view_load_uri(view.get(), configuration.initial_url.c_str());
  }
}

// Holds a script message reply until the app answers.
struct ScriptReply {
  explicit ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply(webkit_script_message_reply_ref(reply)), context(GObjectPtr<JSCContext>::Retain(context)) {}
  ~ScriptReply() { webkit_script_message_reply_unref(reply); }
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
};

gboolean ViewCore::OnScriptMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  engine::TraceMark("page-message");
  auto& core = *static_cast<ViewCore*>(self);
  auto held = std::make_shared<ScriptReply>(reply, jsc_value_get_context(message));
  // A reply travels as JSON text that the page object parses: an object built
  // here would reach the page with its keys reordered, and the app's maps keep
  // their order on purpose. WebKit hands it to the document that posted, and to
  // no other (a document that is gone never gets it), so the call's address is
  // not needed here.
  PageReplySink respond = [held](const PageCallAddress&, bool ok, std::string payload) {
    engine::TraceMark("page-reply");
    if (ok) {
      JSCValue* value = jsc_value_new_string(held->context.get(), payload.c_str());
      webkit_script_message_reply_return_value(held->reply, value);
      g_object_unref(value);
      return;
    }
    webkit_script_message_reply_return_error_message(held->reply, payload.c_str());
  };
  // The page object sends text; anything else was posted to the channel by
  // other code, which the dispatcher then rejects as malformed.
  std::string text;
  if (jsc_value_is_string(message)) {
    char* chars = jsc_value_to_string(message);
    text = chars ? chars : "";
    g_free(chars);
  }
  engine::TraceMark("page-message-read");
  core.dispatcher.Dispatch(text, true, std::move(respond));
  return TRUE;
}

void ViewCore::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto& core = *static_cast<ViewCore*>(self);
  if (engine::TraceMarksEnabled()) {
    static constexpr const char* kMarks[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
    engine::TraceMark(kMarks[event]);
  }
  if (event == WEBKIT_LOAD_COMMITTED) core.failed_uri.clear();
  if (event == WEBKIT_LOAD_COMMITTED) core.refusal_under_way = false;
  if (event == WEBKIT_LOAD_FINISHED && (core.stopping_refused || core.refusal_under_way)) {
    // The refused navigation is over; the page before it is still shown, and
    // the progress that the app draws must not stay where the refused load
    // left it.
    core.stopping_refused = false;
    core.refusal_under_way = false;
    if (core.last_progress != 100 && core.events.progress_changed) {
      core.last_progress = 100;
      core.events.progress_changed(core.controller_ref(), 100);
    }
  }
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && core.refused.count(uri)) {
    // The top-level page heads for an address the app refused: say nothing of
    // it to the app. The origin filter keeps its request from being sent;
    // without the filter it is stopped here, before its request gets far,
    // which also ends the page's own loads.
    core.stopping_refused = true;
    if (!core.origin_filtered) webkit_web_view_stop_loading(view);
    return;
  }
  if (event != WEBKIT_LOAD_STARTED) return;
  core.refusal_under_way = false;
  if (core.events.load_started) core.events.load_started(core.controller_ref(), uri ? uri : "");
}

void ViewCore::OnProgress(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto& core = *static_cast<ViewCore*>(self);
  if (core.stopping_refused) return;
  // WebKit starts reporting the progress of a refused top-level navigation
  // before the filter stops it, and does not say whose progress it is: the app
  // must not show it.
  if (core.refusal_under_way) return;
  const int progress = static_cast<int>(std::lround(webkit_web_view_get_estimated_load_progress(view) * 100.0));
  if (progress == core.last_progress) return;
  core.last_progress = progress;
  if (core.events.progress_changed) core.events.progress_changed(core.controller_ref(), progress);
}

bool IsCancellation(const GError* error) {
  // A load replaced by another, or stopped by the policy, is not a failure to
  // reach the server.
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

gboolean ViewCore::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self) {
  auto& core = *static_cast<ViewCore*>(self);
  // A refused top-level navigation is no failure of the site's, and wants no
  // error page either: the page before it stays.
  if (core.stopping_refused || (uri && core.refused.count(uri)) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, kBlockedByContentFilter)) {
    return TRUE;
  }
  if (IsCancellation(error)) return FALSE;
  core.failed_uri = uri ? uri : "";
  if (core.events.load_error) {
    core.events.load_error(core.controller_ref(), LoadError{uri ? uri : "", true, GErrorText(error)});
  }
  // Handled: WebKit then loads no error page of its own. Its page is English,
  // and its load would start like any page and take the app's own report away.
  return TRUE;
}

// The page's process ended (it crashed, or the system took back its memory):
// WebKit leaves an empty view. The app shows its connection overlay, and its
// reload starts a new process with the page shown, as on Windows when the
// renderer exits.
void ViewCore::OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
  auto& core = *static_cast<ViewCore*>(self);
  core.stopping_refused = false;
  const char* uri = webkit_web_view_get_uri(view);
  if (core.events.load_error) {
    core.events.load_error(core.controller_ref(), LoadError{uri ? uri : "", true, "le moteur de la page s’est arrêté"});
  }
  if (core.last_progress != 100 && core.events.progress_changed) {
    core.last_progress = 100;
    core.events.progress_changed(core.controller_ref(), 100);
  }
}

gboolean ViewCore::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
  auto& core = *static_cast<ViewCore*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (!core.events.navigation_requested) return FALSE;  // WebKit's default: allow
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      NavigationRequest offered{webkit_uri_request_get_uri(request),
                                webkit_navigation_action_is_user_gesture(action) != FALSE,
                                webkit_navigation_action_is_redirect(action) != FALSE};
      // The policy confines the top-level page only; WebKit does not say here
      // whether the navigation is the top-level page's or an inner frame's. A
      // refused one goes on, noted: an inner frame loads as the site asks, and
      // the top-level page is stopped at its start and, for sure, at its
      // response (WEBKIT_POLICY_DECISION_TYPE_RESPONSE below).
      auto held = GObjectPtr<WebKitPolicyDecision>::Retain(decision);
      std::weak_ptr<ViewCore> weak = core.weak_from_this();
      core.events.navigation_requested(core.controller_ref(), offered,
                                       MakeNavigationAnswer([held, weak, url = offered.url](NavigationDecision answer) {
                                         if (auto c = weak.lock()) {
                                           c->refusal_under_way = answer == NavigationDecision::kCancel;
                                           if (c->refusal_under_way) c->refused.insert(url);
                                         }
                                         webkit_policy_decision_use(held.get());
                                       }));
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // Links with a target of their own: reported like window.open, and never
      // opened by WebKit.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      core.ReportNewWindow(webkit_navigation_action_get_request(action),
                           webkit_navigation_action_is_user_gesture(action) != FALSE);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const bool main_resource = webkit_response_policy_decision_is_main_frame_main_resource(response_decision);
      if (main_resource && core.events.navigation_requested) {
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (uri && core.refused.count(uri)) {
          core.stopping_refused = true;
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      if (main_resource && core.events.http_error) {
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
        const int status = static_cast<int>(webkit_uri_response_get_status_code(response));
        if (status >= 400) {
          const char* uri = webkit_uri_response_get_uri(response);
          core.events.http_error(core.controller_ref(), HttpError{uri ? uri : "", true, status});
        }
      }
      return FALSE;  // WebKit's default: show what it can, download the rest
    }
    default:
      return FALSE;
  }
}

void ViewCore::ReportNewWindow(WebKitURIRequest* request, bool user_gesture) {
  if (!events.new_window_requested) return;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // WebKit never gets a window from us, whatever the answer.
  events.new_window_requested(controller_ref(), NavigationRequest{uri ? uri : "", user_gesture, false},
                              MakeNewWindowAnswer([](bool) {}));
}

GtkWidget* ViewCore::OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto& core = *static_cast<ViewCore*>(self);
  core.ReportNewWindow(webkit_navigation_action_get_request(action),
                       webkit_navigation_action_is_user_gesture(action) != FALSE);
  return nullptr;
}

// Follows one sub-resource (image, script, inner frame) to report its failure or
// error status as not main-frame. The main resource is left to load-failed and
// the response policy.
struct ResourceWatch {
  // Not the view itself: the view owns its resources, so a reference from here
  // would keep it alive for ever.
  std::weak_ptr<ViewCore> core;

  static void OnFinished(WebKitWebResource* resource, gpointer data) {
    auto* watch = static_cast<ResourceWatch*>(data);
    auto core = watch->core.lock();
    if (!core || resource == webkit_web_view_get_main_resource(core->view.get()) || !core->events.http_error) return;
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    const int status = response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
    if (status >= 400) {
      core->events.http_error(core->controller_ref(),
                              HttpError{webkit_web_resource_get_uri(resource), false, status});
    }
  }

  static void OnFailed(WebKitWebResource* resource, GError* error, gpointer data) {
    auto* watch = static_cast<ResourceWatch*>(data);
    auto core = watch->core.lock();
    if (!core || resource == webkit_web_view_get_main_resource(core->view.get()) || IsCancellation(error) ||
        !core->events.load_error) {
      return;
    }
    core->events.load_error(core->controller_ref(),
                            LoadError{webkit_web_resource_get_uri(resource), false, GErrorText(error)});
  }
};

void ViewCore::OnResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                                     gpointer self) {
  auto& core = *static_cast<ViewCore*>(self);
  if (resource == webkit_web_view_get_main_resource(view)) return;
  // One watch per resource, shared by its two handlers and freed when the
  // resource drops the last of them.
  auto owner = std::make_shared<ResourceWatch>(ResourceWatch{core.weak_from_this()});
  using Held = std::shared_ptr<ResourceWatch>;
  const GClosureNotify release = [](gpointer data, GClosure*) { delete static_cast<Held*>(data); };
  g_signal_connect_data(resource, "finished", G_CALLBACK(+[](WebKitWebResource* r, gpointer data) {
                          ResourceWatch::OnFinished(r, static_cast<Held*>(data)->get());
                        }),
                        new Held(owner), release, GConnectFlags(0));
  g_signal_connect_data(resource, "failed", G_CALLBACK(+[](WebKitWebResource* r, GError* e, gpointer data) {
                          ResourceWatch::OnFailed(r, e, static_cast<Held*>(data)->get());
                        }),
                        new Held(owner), release, GConnectFlags(0));
}

struct AsyncCall {
  std::function<void(std::variant<std::string, Failure>)> done;
};

void WebKitController::EvaluateJavascript(const std::string& script,
                                          std::function<void(std::variant<std::string, Failure>)> done) {
  auto core = core_.lock();
  if (!core) {
    Answer([done = std::move(done)] { done(Failure{"la vue web n’existe plus"}); });
    return;
  }
  webkit_web_view_evaluate_javascript(
      core->view.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, core->cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          Failure failure{GErrorText(error)};
          g_clear_error(&error);
          call->done(std::move(failure));
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        std::string text = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        call->done(std::move(text));
      },
      new AsyncCall{std::move(done)});
}

void WebKitController::Print(std::function<void(std::optional<Failure>)> done) {
  auto core = core_.lock();
  if (!core) {
    Answer([done = std::move(done)] { done(Failure{"la vue web n’existe plus"}); });
    return;
  }
  PostIfAlive(core->ui, core_, [done = std::move(done)](ViewCore& core) mutable {
    PrintPageWithDialog(core.view.get(), std::move(done));
  });
}

void WebKitController::PrintToPdf(const std::string& path, std::function<void(std::optional<Failure>)> done) {
  auto core = core_.lock();
  if (!core) {
    Answer([done = std::move(done)] { done(Failure{"la vue web n’existe plus"}); });
    return;
  }
  PrintPageToPdf(core->view.get(), path, std::move(done));
}

// The script that puts the page's focus on its first or last element in the
// page's sequential focus order (elements with a positive tabindex first, in
// that order, then the others in document order), as Tab from outside would.
std::string FocusEdgeScript(bool first) {
  return std::string(R"JS((() => {
  const candidates = [...document.querySelectorAll(
      'a[href], area[href], button, input, select, textarea, iframe, summary, [contenteditable], [tabindex]')]
    .filter(e => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0 &&
                 getComputedStyle(e).visibility !== 'hidden');
  const ordered = [...candidates.filter(e => e.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex),
                   ...candidates.filter(e => e.tabIndex === 0)];
  const target = ordered[)JS") +
         (first ? "0" : "ordered.length - 1") + R"JS(];
  if (target) target.focus();
  return !!target;
})())JS";
}

class WebKitWebViewHost final : public WebView {
 public:
  WebKitWebViewHost(engine::TaskRunner& ui, WebViewConfiguration configuration, WebViewEvents events)
      : core_(std::make_shared<ViewCore>(ui, std::move(configuration), std::move(events))) {
    core_->Start();
  }

  void* NativeHandle() override { return GTK_WIDGET(core_->view.get()); }

  // WebKitGTK takes GTK's focus without moving it inside the page; Tab from
  // the toolbar must land on the page's first element (Shift+Tab on its last).
  bool TakeFocus(FocusEntry entry) override {
    GtkWidget* widget = GTK_WIDGET(core_->view.get());
    gtk_widget_grab_focus(widget);
    if (entry != FocusEntry::kRestore) {
      const std::string script = FocusEdgeScript(entry == FocusEntry::kFirst);
      webkit_web_view_evaluate_javascript(core_->view.get(), script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, core_->cancellable.get(), nullptr, nullptr);
    }
    return true;
  }
  WebViewController& controller() override { return *core_->controller; }

 private:
  std::shared_ptr<ViewCore> core_;
};

class WebKitPlatform final : public Platform {
 public:
  explicit WebKitPlatform(engine::TaskRunner& ui) : ui_(ui) {}

  void GetRuntimeVersion(std::function<void(std::optional<std::string>)> done) override {
    // WebKitGTK is linked in: its presence is the runtime's.
    std::string version = std::to_string(webkit_get_major_version()) + "." +
                          std::to_string(webkit_get_minor_version()) + "." +
                          std::to_string(webkit_get_micro_version());
    ui_.Post([done = std::move(done), version = std::move(version)] { done(version); });
  }

  void CreateEnvironment(const std::string& user_data_folder,
                         std::function<void(std::variant<std::shared_ptr<Environment>, Failure>)> done) override {
    std::variant<std::shared_ptr<Environment>, Failure> result = Failure{};
    if (!g_file_test(user_data_folder.c_str(), G_FILE_TEST_IS_DIR)) {
      result = Failure{"dossier de données introuvable : " + user_data_folder};
    } else {
      char* data = g_build_filename(user_data_folder.c_str(), "data", nullptr);
      char* cache = g_build_filename(user_data_folder.c_str(), "cache", nullptr);
      char* cookies = g_build_filename(user_data_folder.c_str(), "cookies.sqlite", nullptr);
      auto session = GObjectPtr<WebKitNetworkSession>::Adopt(webkit_network_session_new(data, cache));
      // Without this WebKit keeps cookies in memory only.
      webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()), cookies,
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
      g_free(data);
      g_free(cache);
      g_free(cookies);
      auto environment = std::make_shared<WebKitEnvironment>(user_data_folder, std::move(session));
      environment->Prewarm(environment);
      result = std::move(environment);
    }
    ui_.Post([done = std::move(done), result = std::move(result)] { done(result); });
  }

  std::unique_ptr<WebView> CreateWebView(WebViewConfiguration configuration, WebViewEvents events) override {
    return std::make_unique<WebKitWebViewHost>(ui_, std::move(configuration), std::move(events));
  }

 private:
  engine::TaskRunner& ui_;
};

}  // namespace

}  // namespace webview

WEBVIEW_C_EXPORT webview::Platform* TillbrioCreateWebKitPlatform(engine::TaskRunner* ui) {
  return new webview::WebKitPlatform(*ui);
}
