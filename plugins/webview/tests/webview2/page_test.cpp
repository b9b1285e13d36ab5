// The WebView2 backend over the stand-in runtime with its page host: the
// documents' scripts run for real in node (tests/webview2-standin/page_host.js),
// started around this program by with_page_host.py.
#include "standin_fixture.h"

namespace webview::testing {
namespace {

using std::chrono::milliseconds;

struct Evaluation {
  const char* expression;
  // The JSON text of the result, or the start of the failure's message.
  const char* result;
  bool fails;
};

class EvaluationTest : public StandInTest, public ::testing::WithParamInterface<Evaluation> {};

// webview.h promises JSON of the value, and a failure for a thrown error or a
// promise, where ExecuteScript alone answers null and {}.
TEST_P(EvaluationTest, AnswersAsTheAppsInterfaceSays) {
  ASSERT_NE(std::getenv("TILLBRIO_WEBVIEW2_STANDIN_PORT"), nullptr) << "run through with_page_host.py";
  ASSERT_TRUE(Pump([&] { return Command({{"do", "live"}})["pageHost"] == true; })) << "no page host";
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  std::optional<std::variant<std::string, Failure>> answer;
  controller_->EvaluateJavascript(GetParam().expression, [&](auto result) { answer = result; });
  ASSERT_TRUE(Pump([&] { return answer.has_value(); }));
  if (GetParam().fails) {
    ASSERT_TRUE(std::holds_alternative<Failure>(*answer)) << std::get<std::string>(*answer);
    EXPECT_EQ(std::get<Failure>(*answer).message.rfind(GetParam().result, 0), 0u) << std::get<Failure>(*answer).message;
  } else {
    ASSERT_TRUE(std::holds_alternative<std::string>(*answer)) << std::get<Failure>(*answer).message;
    EXPECT_EQ(std::get<std::string>(*answer), GetParam().result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, EvaluationTest,
    ::testing::Values(Evaluation{"typeof window.tillbrioOpenPrinterSettings === 'function'", "false", false},
                      Evaluation{"typeof window.tillbrioWebView", "\"object\"", false},
                      Evaluation{"({ total: 10.25, lignes: [1, 2] })", R"({"total":10.25,"lignes":[1,2]})", false},
                      Evaluation{"undefined", "null", false},
                      Evaluation{"(() => { throw new Error('panne du site'); })()", "panne du site", true},
                      Evaluation{"Promise.resolve(1)", "le script a rendu une promesse", true}));

// Page calls through the real page object: an answer given while the message is
// still being dispatched reaches the page, and an answer that comes after the
// page was left is dropped, not taken for the next page's call of the same number.
TEST_F(StandInTest, EveryCallIsAnsweredOnceInTheDocumentThatMadeIt) {
  ASSERT_NE(std::getenv("TILLBRIO_WEBVIEW2_STANDIN_PORT"), nullptr) << "run through with_page_host.py";
  ASSERT_TRUE(Pump([&] { return Command({{"do", "live"}})["pageHost"] == true; })) << "no page host";
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  std::vector<HandlerReply> held;
  // As the app's handler answers a wrong token: before it returns.
  controller_->AddJavaScriptHandler("refuse", [](engine::EncodableList, HandlerReply reply) {
    reply.Resolve(engine::EncodableMap{{"ok", false}, {"error", "Cette page ne peut pas accéder aux imprimantes."}});
  });
  controller_->AddJavaScriptHandler("later", [&](engine::EncodableList, HandlerReply reply) { held.push_back(reply); });
  const auto evaluate = [&](const std::string& expression) {
    std::optional<std::variant<std::string, Failure>> answer;
    controller_->EvaluateJavascript(expression, [&](auto result) { answer = result; });
    EXPECT_TRUE(Pump([&] { return answer.has_value(); }));
    return answer && std::holds_alternative<std::string>(*answer) ? std::get<std::string>(*answer) : "failed";
  };
  const auto call = [&](const std::string& name) {
    evaluate("(() => { window.results = window.results || {}; window.tillbrioWebView.callHandler('" + name +
             "').then(value => window.results['" + name + "'] = {value}, error => window.results['" + name +
             "'] = {error: error.message}); return true; })()");
  };
  // What the call's promise settled with, once it has.
  const auto result = [&](const std::string& name) {
    std::string json = "null";
    for (int tries = 0; tries < 200 && json == "null"; ++tries) {
      json = evaluate("(window.results || {})['" + name + "'] || null");
      if (json == "null") PumpFor(milliseconds(20));
    }
    return json;
  };

  call("refuse");
  call("missing");
  EXPECT_EQ(result("refuse"), R"({"value":{"ok":false,"error":"Cette page ne peut pas accéder aux imprimantes."}})");
  EXPECT_EQ(result("missing"), R"({"error":"Aucun gestionnaire de ce nom : missing"})");

  call("later");
  ASSERT_TRUE(Pump([&] { return held.size() == 1; }));
  const std::string next = "http://127.0.0.1:8080/boutiques/demo/caisse";
  Command({{"do", "click"}, {"url", next}});
  ASSERT_TRUE(WaitLoaded(next));
  evaluate("(() => { window.results = {}; return true; })()");
  call("later");
  ASSERT_TRUE(Pump([&] { return held.size() == 2; }));
  held[0].Resolve("pour la page quittée");
  held[1].Resolve("pour la page affichée");
  EXPECT_EQ(result("later"), R"({"value":"pour la page affichée"})");
  for (const Json& record : Recorded("event", "message-to-page")) {
    EXPECT_EQ(record["json"].get<std::string>().find("quittée"), std::string::npos) << record["json"];
  }
}

}  // namespace
}  // namespace webview::testing
