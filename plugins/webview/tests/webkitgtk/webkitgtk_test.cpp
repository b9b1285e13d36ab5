// The WebKitGTK backend against a local test site with two origins, on X.
#include <gmodule.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gtk_test_support.h"
#include "json.h"
#include "page_calls.h"
#include "system_platform.h"
#include "webview/webview.h"

namespace engine {
// Readable values in test failures.
void PrintTo(const EncodableValue& value, std::ostream* out) { *out << DebugString(value); }
}  // namespace engine

namespace webview {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using testing::GlibTaskRunner;
using testing::RunLoopUntil;
using testing::Evaluated;
using testing::ShownUrl;
using testing::ShownWindow;

// A function of WebKit's, found in the library that the plug-in loaded: the
// tests do not link WebKit themselves. Null when it is not there.
template <typename Function>
Function* WebKitFunction(const char* name) {
  GModule* webkit = g_module_open("libwebkitgtk-6.0.so.4", G_MODULE_BIND_LOCAL);
  gpointer symbol = nullptr;
  if (webkit) {
    g_module_symbol(webkit, name, &symbol);
    g_module_close(webkit);
  }
  return reinterpret_cast<Function*>(symbol);
}

// One web view in a window, with every event recorded.
struct Session {
  Session(Platform& platform, WebViewConfiguration configuration, WebViewEvents extra = {}) {
    WebViewEvents events = std::move(extra);
    events.created = [this, user = events.created](std::shared_ptr<WebViewController> c) {
      controller = c;
      order.push_back("created");
      if (user) user(c);
    };
    events.load_started = [this](WebViewController&, const std::string& url) {
      order.push_back("load_started");
      started.push_back(url);
    };
    events.progress_changed = [this](WebViewController&, int p) { progress.push_back(p); };
    events.load_error = [this](WebViewController&, const LoadError& e) { load_errors.push_back(e); };
    events.http_error = [this](WebViewController&, const HttpError& e) { http_errors.push_back(e); };
    view = platform.CreateWebView(std::move(configuration), std::move(events));
    window.emplace(GTK_WIDGET(view->NativeHandle()), 800, 600);
  }

  bool WaitLoaded() {
    return RunLoopUntil([&] { return !progress.empty() && progress.back() == 100; });
  }
  // Starts a load and waits for its end.
  bool Load(const std::string& url) {
    progress.clear();
    controller->LoadRequest(url);
    return WaitLoaded();
  }

  std::variant<std::string, Failure> Evaluate(const std::string& script) { return Evaluated(*controller, script); }
  // Evaluates and parses the JSON result; null on failure.
  EncodableValue EvaluateValue(const std::string& script) {
    auto result = Evaluate(script);
    if (auto* json = std::get_if<std::string>(&result)) {
      auto parsed = ParseJson(*json);
      if (auto* value = std::get_if<EncodableValue>(&parsed)) return *value;
    }
    return EncodableValue();
  }
  // Waits until |script| evaluates to true.
  bool WaitForScript(const std::string& script) {
    return RunLoopUntil([&] {
      auto r = Evaluate(script);
      return std::holds_alternative<std::string>(r) && std::get<std::string>(r) == "true";
    });
  }
  std::optional<std::string> Url() { return ShownUrl(*controller); }

  std::unique_ptr<WebView> view;
  std::optional<ShownWindow> window;  // goes before the view
  std::shared_ptr<WebViewController> controller;
  std::vector<std::string> order;
  std::vector<std::string> started;
  std::vector<int> progress;
  std::vector<LoadError> load_errors;
  std::vector<HttpError> http_errors;
};

class WebKitGtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = &testing::SetUpGtkAndSite();
    ASSERT_NE(site_->a, "http://127.0.0.1:0") << "the test site did not start";
    platform_ = CreateSystemPlatform(ui_);
  }

  const EncodableValue* Get(const EncodableValue& value, const char* key) {
    const auto* map = value.GetIf<EncodableMap>();
    return map ? map->Find(key) : nullptr;
  }

  GlibTaskRunner ui_;
  const testing::TestSite* site_ = nullptr;
  std::unique_ptr<Platform> platform_;
};

TEST_F(WebKitGtkTest, RuntimeAndEnvironment) {
  std::optional<std::string> version;
  platform_->GetRuntimeVersion([&](std::optional<std::string> v) { version = v.value_or("none"); });
  ASSERT_TRUE(RunLoopUntil([&] { return version.has_value(); }));
  EXPECT_EQ(version->rfind("2.", 0), 0u) << *version;

  bool answered = false;
  platform_->CreateEnvironment(site_->temp_dir + "/does-not-exist",
                               [&](std::variant<std::shared_ptr<Environment>, Failure> r) {
                                 answered = true;
                                 EXPECT_TRUE(std::holds_alternative<Failure>(r));
                               });
  ASSERT_TRUE(RunLoopUntil([&] { return answered; }));
}

// The page object and the user script in the top frame only; handler calls with
// their argument conversion, replies, rejections and refusals; evaluation.
TEST_F(WebKitGtkTest, PageObjectHandlersAndFrames) {
  std::vector<EncodableList> echo_calls;
  WebViewEvents events;
  events.created = [&](std::shared_ptr<WebViewController> c) {
    c->AddJavaScriptHandler("echo", [&](EncodableList args, HandlerReply reply) {
      echo_calls.push_back(args);
      // Answered later, from the loop, as an app's coroutine would.
      ui_.Post([reply, args] {
        reply.Resolve(EncodableMap{{"args", EncodableValue(args)}, {"bytes", std::vector<uint8_t>{1, 2, 255}}});
      });
    });
    c->AddJavaScriptHandler("fail", [](EncodableList, HandlerReply reply) { reply.Reject("échec voulu"); });
    c->AddJavaScriptHandler("count", [](EncodableList args, HandlerReply reply) {
      const auto* list = args.size() == 1 ? args[0].GetIf<EncodableList>() : nullptr;
      reply.Resolve(EncodableValue(static_cast<int64_t>(list ? list->size() : 0)));
    });
    c->AddJavaScriptHandler("silent", [](EncodableList, HandlerReply) {});
  };
  Session s(*platform_, {"site", site_->a + "/main", nullptr, "window.userScriptRan = true;"}, events);
  ASSERT_TRUE(s.WaitLoaded());
  ASSERT_FALSE(s.order.empty());
  EXPECT_EQ(s.order.front(), "created");
  EXPECT_EQ(s.started.front(), site_->a + "/main");
  EXPECT_EQ(s.Url(), site_->a + "/main");

  // What the first page script saw, and what both inner frames saw.
  const EncodableValue seen = s.EvaluateValue("window.seen");
  EXPECT_EQ(*Get(seen, "pageObject"), EncodableValue("object"));
  EXPECT_EQ(*Get(seen, "userScript"), EncodableValue(true));
  ASSERT_TRUE(s.WaitForScript("window.frames_seen.length === 2"));
  const EncodableValue frames = s.EvaluateValue("window.frames_seen");
  // (WebKit does not keep the key order of values that cross between processes.)
  for (const auto& frame : std::get<EncodableList>(frames)) {
    EXPECT_EQ(*Get(frame, "pageObject"), EncodableValue("undefined"));
    EXPECT_EQ(*Get(frame, "userScript"), EncodableValue(false));
    EXPECT_EQ(*Get(frame, "direct"), EncodableValue("rejected"));
  }
  EXPECT_TRUE(echo_calls.empty()) << "a frame's message reached the app";

  ASSERT_TRUE(std::holds_alternative<std::string>(s.Evaluate(R"JS(
window.results = {};
(async () => {
  const r = window.results, t = window.tillbrioWebView;
  const outcome = async (...call) => {
    try { return {ok: await t.callHandler(...call)}; }
    catch (e) { return {error: e instanceof Error ? e.message : 'not an Error'}; }
  };
  r.echo = await outcome('echo', {a: 1, big: 2 ** 40, f: 2.5, s: 'é', n: null, b: true, l: [1, [2]]}, 7, -0.5);
  r.fail = await outcome('fail');
  r.missing = await outcome('missing');
  r.silent = await outcome('silent');
  r.large = await outcome('echo', 'x'.repeat(5 * 1024 * 1024));
  let deep = []; for (let i = 0; i < 100; i++) deep = [deep];
  r.deep = await outcome('echo', deep);
  r.ticket = await outcome('count', Array.from({length: 65536}, (_, i) => i % 256));
  try { await window.webkit.messageHandlers.tillbrioWebView.postMessage({not: 'text'}); r.direct = 'resolved'; }
  catch (e) { r.direct = 'rejected'; }
  r.done = true;
})();
true)JS")));
  ASSERT_TRUE(s.WaitForScript("window.results.done === true"));
  // Read through JSON.stringify, which shows the key order that the page got.
  const EncodableValue stringified = s.EvaluateValue("JSON.stringify(window.results)");
  ASSERT_TRUE(stringified.Is<std::string>());
  const EncodableValue results = std::get<EncodableValue>(ParseJson(std::get<std::string>(stringified)));

  // The arguments as the app got them: whole numbers as integers, others as doubles.
  ASSERT_EQ(echo_calls.size(), 1u) << "an oversized or too deep call reached the app";
  const EncodableList& args = echo_calls[0];
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], EncodableValue(EncodableMap{{"a", int32_t{1}},
                                                 {"big", int64_t{1} << 40},
                                                 {"f", 2.5},
                                                 {"s", "é"},
                                                 {"n", EncodableValue()},
                                                 {"b", true},
                                                 {"l", EncodableList{int32_t{1}, EncodableList{int32_t{2}}}}}));
  EXPECT_EQ(args[1], EncodableValue(int32_t{7}));
  EXPECT_EQ(args[2], EncodableValue(-0.5));

  // The reply came back as a plain object, the byte buffer as numbers.
  const auto* echo = Get(*Get(results, "echo"), "ok");
  ASSERT_NE(echo, nullptr) << DebugString(results);
  EXPECT_EQ(*Get(*echo, "bytes"), EncodableValue(EncodableList{int32_t{1}, int32_t{2}, int32_t{255}}));
  EXPECT_EQ(*Get(*echo, "args"), EncodableValue(args));

  EXPECT_EQ(*Get(results, "fail"), EncodableValue(EncodableMap{{"error", "échec voulu"}}));
  EXPECT_NE(Get(*Get(results, "missing"), "error"), nullptr);
  EXPECT_NE(Get(*Get(results, "silent"), "error"), nullptr) << "a dropped reply must reject";
  EXPECT_NE(Get(*Get(results, "large"), "error"), nullptr);
  EXPECT_NE(Get(*Get(results, "deep"), "error"), nullptr);
  EXPECT_EQ(*Get(results, "ticket"), EncodableValue(EncodableMap{{"ok", int32_t{65536}}}));
  EXPECT_EQ(*Get(results, "direct"), EncodableValue("rejected"));

  // Evaluation results as JSON text.
  EXPECT_EQ(std::get<std::string>(s.Evaluate("1 + 1")), "2");
  EXPECT_EQ(std::get<std::string>(s.Evaluate("typeof window.tillbrioOpenPrinterSettings === 'function'")), "false");
  EXPECT_EQ(std::get<std::string>(s.Evaluate("undefined")), "null");
  EXPECT_EQ(std::get<std::string>(s.Evaluate("({a: [1, 'b']})")), R"({"a":[1,"b"]})");
  EXPECT_TRUE(std::holds_alternative<Failure>(s.Evaluate("throw new Error('x')")));
}

// A page that hooks toJSON on every prototype reads neither the page object's
// nonce nor the secret that a user script passes (as the app's script passes its
// token); the inner frames it hands its loot to get no call through.
TEST_F(WebKitGtkTest, HostilePageLearnsNoSecretAndItsFramesGetNoCallThrough) {
  const std::string secret = MakePageNonce().substr(0, 43) + "=";
  const std::string user_script = "(() => {\n'use strict';\nconst secret = \"" + secret +
                                  "\";\nconst callHandler = window.tillbrioWebView?.callHandler;\n"
                                  "window.callWithSecret = request => callHandler('echo', secret, request);\n})();\n";
  std::vector<EncodableList> echo_calls;
  WebViewEvents events;
  events.created = [&](std::shared_ptr<WebViewController> c) {
    c->AddJavaScriptHandler("echo", [&](EncodableList args, HandlerReply reply) {
      echo_calls.push_back(args);
      reply.Resolve(EncodableMap{{"ok", true}});
    });
  };
  Session s(*platform_, {"site", site_->a + "/hostile", nullptr, user_script}, events);
  ASSERT_TRUE(s.WaitLoaded());
  ASSERT_TRUE(std::holds_alternative<std::string>(s.Evaluate("window.steal().then(s => window.stolen = s); true")));
  ASSERT_TRUE(s.WaitForScript("window.frames_done.length === 2"));

  // The page's own call went through, with the secret.
  ASSERT_EQ(echo_calls.size(), 1u) << "a frame got a call through";
  EXPECT_EQ(echo_calls[0], (EncodableList{secret, EncodableMap{{"action", "list"}, {"from", "top"}}}));
  EXPECT_EQ(s.EvaluateValue("JSON.stringify(window.answer)"), EncodableValue(R"({"ok":true})"));

  // The hooks ran (they saw the request), and saw no secret.
  const EncodableValue loot = s.EvaluateValue("window.loot.join(' ')");
  ASSERT_TRUE(loot.Is<std::string>());
  EXPECT_NE(std::get<std::string>(loot).find("\"from\":\"top\""), std::string::npos) << std::get<std::string>(loot);
  EXPECT_EQ(std::get<std::string>(loot).find(secret), std::string::npos) << std::get<std::string>(loot);
  EXPECT_EQ(s.EvaluateValue("JSON.stringify(window.stolen)"), EncodableValue(R"({"nonces":[],"tokens":[]})"));
  const EncodableValue frames_done = s.EvaluateValue("window.frames_done");
  for (const auto& outcomes : std::get<EncodableList>(frames_done)) {
    EXPECT_EQ(outcomes, EncodableValue(EncodableList{"rejected"}));
  }
}

// WebKit hands each answer to the document that posted the message, so an answer
// that comes after a navigation never settles the new document's call, however
// the calls are numbered; one that comes after the web view is gone is dropped.
TEST_F(WebKitGtkTest, AnswerAfterANavigationStaysWithItsDocument) {
  std::vector<HandlerReply> held;
  WebViewEvents events;
  events.created = [&](std::shared_ptr<WebViewController> c) {
    c->AddJavaScriptHandler("slow", [&](EncodableList, HandlerReply reply) { held.push_back(reply); });
  };
  const std::string call =
      "window.result = null; window.tillbrioWebView.callHandler('slow').then(v => window.result = v, "
      "e => window.result = 'rejected: ' + e.message); true";
  auto s = std::make_unique<Session>(*platform_, WebViewConfiguration{"site", site_->a + "/plain?first", nullptr, ""},
                                     events);
  ASSERT_TRUE(s->WaitLoaded());
  s->Evaluate(call);
  ASSERT_TRUE(RunLoopUntil([&] { return held.size() == 1; }));
  ASSERT_TRUE(s->Load(site_->a + "/plain?second"));
  s->Evaluate(call);
  ASSERT_TRUE(RunLoopUntil([&] { return held.size() == 2; }));

  held[0].Resolve("pour la première page");
  held[1].Resolve("pour la seconde page");
  ASSERT_TRUE(s->WaitForScript("window.result !== null"));
  EXPECT_EQ(std::get<std::string>(s->Evaluate("window.result")), "\"pour la seconde page\"");

  s->Evaluate(call);
  ASSERT_TRUE(RunLoopUntil([&] { return held.size() == 3; }));
  s.reset();
  held[2].Resolve("après la fin");
  held.clear();
  RunLoopUntil([] { return false; }, std::chrono::milliseconds(200));
}

// Every way a page has to send the top-level page to another origin, each as a
// script run in the site's /nav page. |elsewhere| is the elsewhere server's
// base, |port| its port, |other| the other origin of the site's frames;
// |marker| is the path that the row's request would carry to the elsewhere
// server.
struct RefusedNavigation {
  const char* name;
  const char* script;
};

const RefusedNavigation kRefusedNavigations[] = {
    {"link", "const a = document.createElement('a'); a.href = elsewhere + marker; document.body.append(a); a.click();"},
    {"location.assign to another port", "location.assign(elsewhere + marker);"},
    {"location.assign to localhost", "location.assign('http://localhost:' + port + marker);"},
    {"location.assign to 127.0.0.2", "location.assign('http://127.0.0.2:' + port + marker);"},
    {"location.assign to a decimal address", "location.assign('http://2130706433:' + port + marker);"},
    {"location.assign with the site as user information",
     "location.assign('http://' + location.host + '@127.0.0.1:' + port + marker);"},
    {"location.assign to a name with a trailing dot", "location.assign('http://localhost.:' + port + marker);"},
    {"form POST",
     "const f = document.createElement('form'); f.method = 'post'; f.action = elsewhere + marker;"
     "f.innerHTML = '<input name=secret value=s3cret>'; document.body.append(f); f.submit();"},
    {"meta refresh",
     "const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0; url=' + elsewhere + marker;"
     "document.head.append(m);"},
    {"Refresh header", "location.assign('/refresh-header?to=' + encodeURIComponent(elsewhere + marker));"},
    {"302 redirect", "location.assign('/redirect?status=302&to=' + encodeURIComponent(elsewhere + marker));"},
    {"307 redirect of a form POST",
     "const f = document.createElement('form'); f.method = 'post';"
     "f.action = '/redirect?status=307&to=' + encodeURIComponent(elsewhere + marker);"
     "f.innerHTML = '<input name=secret value=s3cret>'; document.body.append(f); f.submit();"},
    {"javascript: navigation",
     "const a = document.createElement('a'); a.href = 'javascript:location.assign(\"' + elsewhere + marker + '\")';"
     "document.body.append(a); a.click();"},
    {"inner frame of the site",
     "const f = document.createElement('iframe');"
     "f.src = '/top-navigator?to=' + encodeURIComponent(elsewhere + marker); document.body.append(f);"},
    {"sandboxed inner frame of the other origin",
     "const f = document.createElement('iframe'); f.sandbox = 'allow-scripts allow-top-navigation';"
     "f.src = other + '/top-navigator?to=' + encodeURIComponent(elsewhere + marker); document.body.append(f);"},
};

// A refused top-level navigation of any kind sends no request to the other
// origin and shows nothing (no load, no error, the same document); the other
// origin's inner frame loads and still cannot call the app. (WebKit ends the
// page's own requests in flight as soon as any top-level navigation passes its
// policy, one of the site's own included, and its policy cannot tell the
// top-level page from an inner frame: a refused navigation ends them too.)
TEST_F(WebKitGtkTest, RefusedTopLevelNavigationsSendNothing) {
  const std::string a = site_->a;
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(site_->elsewhere_port);
  std::vector<std::string> offered;
  std::vector<EncodableList> calls;
  WebViewEvents events;
  events.created = [&](std::shared_ptr<WebViewController> c) {
    c->AddJavaScriptHandler("echo", [&](EncodableList args, HandlerReply reply) {
      calls.push_back(args);
      reply.Resolve(EncodableValue(true));
    });
  };
  events.navigation_requested = [&](WebViewController&, const NavigationRequest& r, NavigationAnswer answer) {
    offered.push_back(r.url);
    answer(r.url.rfind(a + "/", 0) == 0 ? NavigationDecision::kAllow : NavigationDecision::kCancel);
  };
  WebViewConfiguration configuration{"site", a + "/nav", nullptr, ""};
  configuration.top_level_origin = a;
  Session s(*platform_, configuration, events);
  ASSERT_TRUE(s.WaitLoaded());

  int row = 0;
  for (const auto& kind : kRefusedNavigations) {
    SCOPED_TRACE(kind.name);
    const std::string marker = "/refused-" + std::to_string(++row);
    ASSERT_TRUE(s.Load(a + "/nav"));
    ASSERT_TRUE(s.WaitForScript("window.frames_seen.length === 1")) << "the other origin's frame did not load";
    EXPECT_EQ(s.EvaluateValue("window.frames_seen[0].direct"), EncodableValue("rejected"));
    s.Evaluate("window.kept = true; true");
    s.load_errors.clear();
    s.http_errors.clear();
    s.started.clear();
    const size_t progress_before = s.progress.size();
    offered.clear();

    const std::string script = "const elsewhere = '" + elsewhere + "', port = " +
                               std::to_string(site_->elsewhere_port) + ", marker = '" + marker + "', other = '" +
                               site_->b + "';\n" + kind.script + "\ntrue";
    ASSERT_TRUE(std::holds_alternative<std::string>(s.Evaluate("(() => {" + script + "})()")));
    // The policy was asked for the other origin's address.
    EXPECT_TRUE(RunLoopUntil([&] {
      for (const auto& url : offered)
        if (url.find(marker) != std::string::npos && url.rfind(a + "/", 0) != 0) return true;
      return false;
    })) << "the policy was never asked";
    // WebKit sends a navigation's request as soon as its policy lets it go; a
    // moment more lets a request that was sent reach the server.
    RunLoopUntil([] { return false; }, std::chrono::milliseconds(300));

    // Nothing reached the other origin.
    const std::string received = testing::HttpGet(site_->a_port, "/elsewhere-requests?path=" + marker);
    EXPECT_EQ(received, "[]");

    // Nothing shown: the page stays, no load started elsewhere, no error, and
    // the progress that the app draws ends full.
    const auto url = s.Url();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->rfind(a + "/", 0), 0u) << *url;
    if (url == a + "/nav") {
      EXPECT_EQ(s.EvaluateValue("window.kept === true"), EncodableValue(true));
      // Unless the site's own page started loading first (a redirect), not even
      // the progress line showed.
      for (size_t i = progress_before; s.started.empty() && i < s.progress.size(); ++i) {
        EXPECT_EQ(s.progress[i], 100);
      }
    }
    for (const auto& started : s.started) {
      EXPECT_EQ(started.rfind(a + "/", 0), 0u) << started;
    }
    EXPECT_TRUE(s.load_errors.empty()) << s.load_errors.front().description;
    EXPECT_TRUE(s.http_errors.empty());
    if (s.progress.size() > progress_before) {
      EXPECT_EQ(s.progress.back(), 100);
    }
  }
  EXPECT_TRUE(calls.empty()) << "an inner frame called the app";
}

// A new web view for another origin (the app makes one when the address
// changes) keeps to its own: it loads that origin's pages, and the first
// origin's are refused there.
TEST_F(WebKitGtkTest, EachWebViewKeepsToItsOwnOrigin) {
  for (const std::string* origin : {&site_->a, &site_->b}) {
    SCOPED_TRACE(*origin);
    const std::string& other = origin == &site_->a ? site_->b : site_->a;
    std::vector<std::string> offered;
    WebViewEvents events;
    events.navigation_requested = [&](WebViewController&, const NavigationRequest& r, NavigationAnswer answer) {
      offered.push_back(r.url);
      answer(r.url.rfind(*origin + "/", 0) == 0 ? NavigationDecision::kAllow : NavigationDecision::kCancel);
    };
    WebViewConfiguration configuration{"site", *origin + "/plain", nullptr, ""};
    configuration.top_level_origin = *origin;
    Session s(*platform_, configuration, events);
    ASSERT_TRUE(s.WaitLoaded());
    EXPECT_EQ(s.EvaluateValue("document.body.innerText.trim()"), EncodableValue(std::string("simple")));
    s.Evaluate("location.assign('" + other + "/plain?refused'); true");
    EXPECT_TRUE(RunLoopUntil([&] { return !offered.empty() && offered.back() == other + "/plain?refused"; }));
    s.controller->LoadRequest(*origin + "/plain?after");
    EXPECT_TRUE(RunLoopUntil([&] { return s.Url() == *origin + "/plain?after"; }));
    for (const auto& started : s.started) {
      EXPECT_EQ(started.rfind(*origin + "/", 0), 0u) << started;
    }
    EXPECT_TRUE(s.load_errors.empty()) << s.load_errors.front().description;
  }
}

TEST_F(WebKitGtkTest, NavigationPolicyWindowsAndHistory) {
  std::vector<NavigationRequest> navigations;
  std::vector<NavigationRequest> windows;
  const std::string a = site_->a;
  WebViewEvents events;
  events.navigation_requested = [&](WebViewController&, const NavigationRequest& r, NavigationAnswer answer) {
    navigations.push_back(r);
    // Answered later, as the app's policy is asynchronous.
    ui_.Post([answer, allow = r.url.rfind(a + "/", 0) == 0] {
      answer(allow ? NavigationDecision::kAllow : NavigationDecision::kCancel);
    });
  };
  events.new_window_requested = [&](WebViewController& c, const NavigationRequest& r, NewWindowAnswer answer) {
    windows.push_back(r);
    if (r.url.rfind(a + "/", 0) == 0) c.LoadRequest(r.url);
    answer(false);
  };
  Session s(*platform_, {"site", a + "/links", nullptr, ""}, events);
  ASSERT_TRUE(s.WaitLoaded());
  const auto offered = [&](const std::string& url) {
    return RunLoopUntil([&] {
      for (const auto& n : navigations)
        if (n.url == url) return true;
      return false;
    });
  };
  const auto opened = [&](const std::string& url) {
    return RunLoopUntil([&] {
      for (const auto& w : windows)
        if (w.url == url) return true;
      return false;
    });
  };

  // A link to the other origin reaches the policy and is cancelled.
  s.Evaluate("document.getElementById('cross').click(); true");
  EXPECT_TRUE(offered(site_->b + "/plain"));
  // A redirect to the other origin: the redirect target reaches the policy.
  navigations.clear();
  s.Evaluate("document.getElementById('redirect').click(); true");
  ASSERT_TRUE(offered(site_->b + "/plain"));
  EXPECT_TRUE(navigations.back().is_redirect);
  EXPECT_EQ(navigations.front().url, a + "/redirect?to=" + site_->b + "/plain");
  EXPECT_EQ(std::get<std::string>(s.Evaluate("location.href")), "\"" + a + "/links\"");

  // window.open without a user gesture, to either origin, and a target=_blank link.
  s.Evaluate("window.open('" + site_->b + "/plain'); true");
  EXPECT_TRUE(opened(site_->b + "/plain"));
  s.progress.clear();
  s.Evaluate("window.open('" + a + "/plain?opened'); true");
  EXPECT_TRUE(opened(a + "/plain?opened"));
  ASSERT_TRUE(s.WaitLoaded());
  EXPECT_EQ(s.Url(), a + "/plain?opened");
  s.progress.clear();
  s.Evaluate("history.back(); true");
  ASSERT_TRUE(s.WaitLoaded());
  s.progress.clear();
  s.Evaluate("document.getElementById('blank').click(); true");
  EXPECT_TRUE(opened(a + "/plain?blank"));
  ASSERT_TRUE(s.WaitLoaded());
  EXPECT_EQ(s.Url(), a + "/plain?blank");
  EXPECT_TRUE(s.load_errors.empty()) << s.load_errors.front().description;

  // History: load, can go back, go back, reload.
  bool loaded = false;
  s.progress.clear();
  s.controller->LoadRequest(a + "/plain?same", [&] { loaded = true; });
  ASSERT_TRUE(s.WaitLoaded());
  EXPECT_TRUE(loaded);
  std::optional<bool> can;
  s.controller->CanGoBack([&](bool v) { can = v; });
  ASSERT_TRUE(RunLoopUntil([&] { return can.has_value(); }));
  EXPECT_TRUE(*can);
  s.progress.clear();
  s.controller->GoBack();
  ASSERT_TRUE(s.WaitLoaded());
  EXPECT_EQ(s.Url(), a + "/plain?blank");
  const size_t starts = s.started.size();
  s.progress.clear();
  s.controller->Reload();
  ASSERT_TRUE(s.WaitLoaded());
  EXPECT_EQ(s.started.size(), starts + 1);
  EXPECT_EQ(s.Url(), a + "/plain?blank");
}

TEST_F(WebKitGtkTest, ErrorsCarryTheMainFrameFlag) {
  Session s(*platform_, {"site", site_->a + "/plain", nullptr, ""});
  ASSERT_TRUE(s.WaitLoaded());
  ASSERT_TRUE(s.http_errors.empty());

  for (int status : {503, 404}) {
    s.http_errors.clear();
    ASSERT_TRUE(s.Load(site_->a + "/status/" + std::to_string(status)));
    ASSERT_EQ(s.http_errors.size(), 1u) << status;
    EXPECT_TRUE(s.http_errors[0].main_frame);
    EXPECT_EQ(s.http_errors[0].status, status);
    EXPECT_TRUE(s.load_errors.empty());
  }

  // A refused connection is reported once, and WebKit loads no error page of
  // its own: no second load starts (its start would clear the app's overlay),
  // and the page shown is still the last one that loaded.
  s.http_errors.clear();
  const size_t starts = s.started.size();
  ASSERT_TRUE(s.Load(site_->closed + "/"));
  ASSERT_EQ(s.load_errors.size(), 1u);
  EXPECT_TRUE(s.load_errors[0].main_frame);
  EXPECT_TRUE(s.http_errors.empty());
  RunLoopUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(s.started.size(), starts + 1);
  EXPECT_EQ(s.EvaluateValue("document.body.innerText.trim()"), EncodableValue(std::string("statut 404")));
  // A reload tries the address that failed again, not the page shown before it.
  s.controller->Reload();
  ASSERT_TRUE(RunLoopUntil([&] { return s.load_errors.size() == 2; }));
  EXPECT_EQ(s.started.back(), site_->closed + "/");

  // A page whose image answers 404 and whose other image cannot be reached.
  s.load_errors.clear();
  ASSERT_TRUE(s.Load(site_->a + "/broken"));
  ASSERT_TRUE(RunLoopUntil([&] { return !s.http_errors.empty() && !s.load_errors.empty(); }));
  EXPECT_EQ(s.http_errors[0].url, site_->a + "/status/404");
  EXPECT_FALSE(s.http_errors[0].main_frame);
  EXPECT_EQ(s.http_errors[0].status, 404);
  EXPECT_EQ(s.load_errors[0].url, site_->closed + "/missing.png");
  EXPECT_FALSE(s.load_errors[0].main_frame);
}

TEST_F(WebKitGtkTest, AReloadAfterAFailedFirstLoadTriesItAgain) {
  // The server cannot be reached at the first load: no page is shown, and a
  // reload (the app's "Réessayer") must still try the address again.
  Session s(*platform_, {"site", site_->closed + "/", nullptr, ""});
  ASSERT_TRUE(RunLoopUntil([&] { return s.load_errors.size() == 1; }));
  const size_t starts = s.started.size();
  s.controller->Reload();
  ASSERT_TRUE(RunLoopUntil([&] { return s.load_errors.size() == 2; }));
  EXPECT_EQ(s.started.size(), starts + 1);
  EXPECT_EQ(s.started.back(), site_->closed + "/");
}

TEST_F(WebKitGtkTest, AnEndedPageProcessShowsTheConnectionErrorAndReloadBringsThePageBack) {
  Session s(*platform_, {"site", site_->a + "/", nullptr, ""});
  ASSERT_TRUE(s.WaitLoaded());
  const size_t starts = s.started.size();
  auto* terminate = WebKitFunction<void(void*)>("webkit_web_view_terminate_web_process");
  ASSERT_NE(terminate, nullptr);
  terminate(s.view->NativeHandle());
  ASSERT_TRUE(RunLoopUntil([&] { return s.load_errors.size() == 1; }));
  EXPECT_TRUE(s.load_errors[0].main_frame);
  EXPECT_EQ(s.load_errors[0].url, site_->a + "/");
  s.progress.clear();
  s.controller->Reload();
  ASSERT_TRUE(s.WaitLoaded());
  EXPECT_EQ(s.started.size(), starts + 1);
  EXPECT_EQ(s.started.back(), site_->a + "/");
  EXPECT_EQ(s.load_errors.size(), 1u);
}

TEST_F(WebKitGtkTest, CookieSurvivesARestartAndPagesPrint) {
  const std::string folder = site_->temp_dir + "/profile";
  g_mkdir_with_parents(folder.c_str(), 0700);
  const auto make_environment = [&] {
    std::shared_ptr<Environment> environment;
    platform_->CreateEnvironment(folder, [&](std::variant<std::shared_ptr<Environment>, Failure> r) {
      environment = std::get<std::shared_ptr<Environment>>(r);
    });
    RunLoopUntil([&] { return environment != nullptr; });
    return environment;
  };
  const std::string value = MakePageNonce().substr(0, 12);
  {
    auto environment = make_environment();
    ASSERT_NE(environment, nullptr);
    EXPECT_EQ(environment->user_data_folder(), folder);
    Session s(*platform_, {"site", site_->a + "/set-cookie?value=" + value, environment, ""});
    ASSERT_TRUE(s.WaitLoaded());
    environment->Dispose();
  }
  auto environment = make_environment();
  Session s(*platform_, {"site", site_->a + "/cookie", environment, ""});
  ASSERT_TRUE(s.WaitLoaded());
  EXPECT_EQ(std::get<std::string>(s.Evaluate("document.getElementById('c').textContent")),
            "\"session=" + value + "\"");

  const std::string pdf = site_->temp_dir + "/page.pdf";
  std::optional<std::optional<Failure>> printed;
  s.controller->PrintToPdf(pdf, [&](std::optional<Failure> f) { printed = std::move(f); });
  ASSERT_TRUE(RunLoopUntil([&] { return printed.has_value(); }));
  EXPECT_FALSE(printed->has_value()) << (*printed)->message;
  std::ifstream file(pdf, std::ios::binary);
  std::string head(5, '\0');
  file.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");

  // The print dialog: it runs its own loop; a watcher on that loop cancels it as
  // a user would, and Print answers without a failure.
  int dialogs_seen = 0;
  const guint watcher = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
          auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
          G_GNUC_BEGIN_IGNORE_DEPRECATIONS
          if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(window)) {
            ++*static_cast<int*>(data);
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
          }
          G_GNUC_END_IGNORE_DEPRECATIONS
          g_object_unref(window);
        }
        return G_SOURCE_CONTINUE;
      },
      &dialogs_seen);
  std::optional<std::optional<Failure>> dialog_result;
  s.controller->Print([&](std::optional<Failure> f) { dialog_result = std::move(f); });
  EXPECT_FALSE(dialog_result.has_value()) << "answered inside the call";
  ASSERT_TRUE(RunLoopUntil([&] { return dialog_result.has_value(); }));
  g_source_remove(watcher);
  EXPECT_EQ(dialogs_seen, 1);
  EXPECT_FALSE(dialog_result->has_value());
}

// A CUPS scheduler of the test's own (tests/services/private-cupsd) with one raw
// queue, which the print dialog lists through CUPS_SERVER; stopped by its process
// id when the test ends.
class PrivateScheduler {
 public:
  explicit PrivateScheduler(const std::string& queue) : queue_(queue) {
    char* folder = g_dir_make_tmp("cups-XXXXXX", nullptr);
    folder_ = folder ? folder : "";
    g_free(folder);
    std::string out;
    if (folder_.empty() || !Run({"start", folder_}, &out)) return;
    running_ = true;
    gchar** lines = g_strsplit(out.c_str(), "\n", -1);
    for (gchar** line = lines; *line; ++line)
      if (g_str_has_prefix(*line, "CUPS_SERVER=")) g_setenv("CUPS_SERVER", *line + 12, TRUE);
    g_strfreev(lines);
    queue_added_ = Run({"add-queue", folder_, queue}, nullptr);
  }
  ~PrivateScheduler() {
    if (running_) Run({"stop", folder_}, nullptr);
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  bool ready() const { return running_ && queue_added_; }

  // The names of the jobs that the queue delivered, in job order, once there
  // are |count| of them (waited for on the loop).
  std::vector<std::string> JobNames(size_t count) const {
    const std::filesystem::path out = std::filesystem::path(folder_) / "out" / queue_;
    std::vector<std::string> names;
    RunLoopUntil([&] {
      names.clear();
      for (int id = 1; id < 100; ++id) {
        const auto job = out / ("job-" + std::to_string(id));
        if (!std::filesystem::exists(job)) continue;
        std::ifstream title(job.string() + ".title", std::ios::binary);
        names.emplace_back(std::istreambuf_iterator<char>(title), std::istreambuf_iterator<char>());
      }
      return names.size() >= count;
    });
    return names;
  }

 private:
  static bool Run(const std::vector<std::string>& arguments, std::string* out) {
    std::vector<char*> argv{const_cast<char*>(TILLBRIO_PRIVATE_CUPSD)};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    gchar* standard_out = nullptr;
    gint status = 0;
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &standard_out,
                                  nullptr, &status, nullptr);
    if (out && standard_out) *out = standard_out;
    g_free(standard_out);
    return ran && g_spawn_check_wait_status(status, nullptr);
  }

  std::string queue_;
  std::string folder_;
  bool running_ = false;
  bool queue_added_ = false;
};

// The page printed through the print dialog reaches the chosen queue named by
// the page's title, or by "Tillbrio – page imprimée" when it has none.
TEST_F(WebKitGtkTest, PrintedPageIsNamedByItsTitle) {
  PrivateScheduler cups("Caisse_Epicerie");
  ASSERT_TRUE(cups.ready()) << "the private CUPS scheduler did not start";
  Session s(*platform_, {"site", site_->a + "/titled", nullptr, ""});
  ASSERT_TRUE(s.WaitLoaded());

  // A user picks the queue in the dialog and presses "Print".
  const auto print_on_queue = [&] {
    const guint chooser = g_timeout_add(
        50,
        [](gpointer) -> gboolean {
          GListModel* toplevels = gtk_window_get_toplevels();
          for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
            if (GTK_IS_PRINT_UNIX_DIALOG(window) && gtk_widget_get_visible(window)) {
              auto* dialog = GTK_PRINT_UNIX_DIALOG(window);
              GtkPrinter* selected = gtk_print_unix_dialog_get_selected_printer(dialog);
              if (selected && g_strcmp0(gtk_printer_get_name(selected), "Caisse_Epicerie") == 0) {
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_OK);
                G_GNUC_END_IGNORE_DEPRECATIONS
              } else if (!g_object_get_data(G_OBJECT(window), "asked")) {
                // The dialog selects the printer that its settings name once it is listed.
                GtkPrintSettings* settings = gtk_print_settings_new();
                gtk_print_settings_set_printer(settings, "Caisse_Epicerie");
                gtk_print_unix_dialog_set_settings(dialog, settings);
                g_object_unref(settings);
                g_object_set_data(G_OBJECT(window), "asked", GINT_TO_POINTER(1));
              }
            }
            g_object_unref(window);
          }
          return G_SOURCE_CONTINUE;
        },
        nullptr);
    std::optional<std::optional<Failure>> result;
    s.controller->Print([&](std::optional<Failure> f) { result = std::move(f); });
    const bool answered = RunLoopUntil([&] { return result.has_value(); }, std::chrono::seconds(60));
    g_source_remove(chooser);
    if (!answered) return std::string("no answer");
    return result->has_value() ? (*result)->message : std::string();
  };

  EXPECT_EQ(print_on_queue(), "");
  ASSERT_TRUE(s.Load(site_->a + "/plain"));
  EXPECT_EQ(print_on_queue(), "");
  EXPECT_EQ(cups.JobNames(2), (std::vector<std::string>{"Ticket du jour – Épicerie", "Tillbrio – page imprimée"}));
}

// The nick of WebKit's hardware acceleration policy for |view| ("always" or
// "never"), read through GObject.
std::string AccelerationPolicy(WebView& view) {
  auto* get_settings = WebKitFunction<GObject*(void*)>("webkit_web_view_get_settings");
  if (!get_settings) return "no WebKit";
  GObject* settings = get_settings(view.NativeHandle());
  if (!settings) return "no settings";
  GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(settings), "hardware-acceleration-policy");
  int policy = -1;
  g_object_get(settings, "hardware-acceleration-policy", &policy, nullptr);
  const GEnumValue* value = property ? g_enum_get_value(G_PARAM_SPEC_ENUM(property)->enum_class, policy) : nullptr;
  return value ? value->value_nick : "unknown";
}

// Pages are composited without the GPU where the program's window is drawn
// without one (GTK's Cairo renderer), and WebKit keeps its own choice when no
// window tells; either way the page loads and draws.
TEST_F(WebKitGtkTest, PagesAreCompositedAsTheWindowIsDrawn) {
  {
    Session alone(*platform_, {"site", site_->a + "/plain", nullptr, ""});
    EXPECT_EQ(AccelerationPolicy(*alone.view), "always");
    ASSERT_TRUE(alone.WaitLoaded());
  }
  GtkWidget* shown = gtk_window_new();
  gtk_window_present(GTK_WINDOW(shown));
  ASSERT_TRUE(RunLoopUntil([&] { return gtk_widget_get_mapped(shown); }));
  ASSERT_TRUE(GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(GTK_NATIVE(shown))));
  {
    Session beside(*platform_, {"site", site_->a + "/plain", nullptr, ""});
    EXPECT_EQ(AccelerationPolicy(*beside.view), "never");
    ASSERT_TRUE(beside.WaitLoaded());
    EXPECT_EQ(std::get<std::string>(beside.Evaluate("document.readyState")), R"("complete")");
  }
  gtk_window_destroy(GTK_WINDOW(shown));
}

TEST_F(WebKitGtkTest, ControllerOutlivingItsViewAnswersEmpty) {
  std::shared_ptr<WebViewController> controller;
  {
    Session s(*platform_, {"site", site_->a + "/plain", nullptr, ""});
    ASSERT_TRUE(s.WaitLoaded());
    controller = s.controller;
  }
  std::optional<std::string> url = "unset";
  std::optional<std::variant<std::string, Failure>> evaluated;
  controller->GetUrl([&](std::optional<std::string> u) { url = u; });
  controller->EvaluateJavascript("1", [&](std::variant<std::string, Failure> r) { evaluated = r; });
  controller->GoBack();
  controller->Reload();
  ASSERT_TRUE(RunLoopUntil([&] { return url != "unset" && evaluated.has_value(); }));
  EXPECT_EQ(url, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<Failure>(*evaluated));
}

}  // namespace
}  // namespace webview
