// The WebView2 backend over the stand-in runtime with its page host: the
// documents' scripts run for real in node (tests/webview2-standin/page_host.js),
// started around this program by with_page_host.py.
#include "standin_fixture.h"

namespace webview::testing {
namespace {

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

}  // namespace
}  // namespace webview::testing
