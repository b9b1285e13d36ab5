#include "page_calls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json.h"

namespace engine {
void PrintTo(const EncodableValue& value, std::ostream* out);
}  // namespace engine

namespace webview {
namespace {

using engine::EncodableList;
using engine::EncodableValue;

struct Response {
  bool ok;
  std::string payload;
};

class PageCallsTest : public ::testing::Test {
 protected:
  PageCallsTest() : dispatcher_("secret") {
    dispatcher_.Add("echo", [this](EncodableList args, HandlerReply reply) {
      calls_.push_back(args);
      replies_.push_back(reply);
    });
  }

  // Dispatches |message| and returns the immediate response, if any.
  std::optional<Response> Send(const std::string& message, bool top = true) {
    const size_t before = late_.size();
    last_id_ = dispatcher_.Dispatch(message, top, [this](bool ok, std::string payload) {
      late_.push_back(Response{ok, std::move(payload)});
    });
    if (late_.size() == before) return std::nullopt;
    return late_.back();
  }

  PageCallDispatcher dispatcher_;
  std::vector<EncodableList> calls_;
  std::vector<HandlerReply> replies_;
  std::vector<Response> late_;
  int64_t last_id_ = 0;
};

TEST_F(PageCallsTest, RefusesWithoutReachingTheApp) {
  const struct {
    std::string message;
    bool top;
    std::string expected;
  } cases[] = {
      {R"({"id":1,"nonce":"secret","name":"echo","args":[]})", false, kRejectInnerFrame},
      {R"({"id":1,"nonce":"guess","name":"echo","args":[]})", true, kRejectInnerFrame},
      {R"({"id":1,"name":"echo","args":[]})", true, kRejectMalformed},
      {R"({"id":1,"nonce":"secret","name":3,"args":[]})", true, kRejectMalformed},
      {R"({"id":1,"nonce":"secret","name":"echo","args":{}})", true, kRejectMalformed},
      {R"({"id":1,"nonce":"secret","name":"echo"})", true, kRejectMalformed},
      {R"([1,2])", true, kRejectMalformed},
      {R"({"id":1,"nonce":"secret",)", true, kRejectMalformed},
      {"", true, kRejectMalformed},
      {R"({"id":1,"nonce":"secret","name":"other","args":[]})", true, std::string(kRejectUnknownHandler) + "other"},
      {R"({"nonce":"secret","name":"echo","args":[")" + std::string(kMaxJsonBytes, 'x') + "\"]}", true,
       kRejectTooLarge},
  };
  for (const auto& c : cases) {
    const auto response = Send(c.message, c.top);
    ASSERT_TRUE(response.has_value()) << c.message.substr(0, 60);
    EXPECT_FALSE(response->ok);
    EXPECT_EQ(response->payload, c.expected) << c.message.substr(0, 60);
  }
  EXPECT_TRUE(calls_.empty());
  late_.clear();
}

TEST_F(PageCallsTest, HandsArgumentsOverAndAnswersOnce) {
  EXPECT_FALSE(Send(R"({"id":42,"nonce":"secret","name":"echo","args":[1,"a",{"k":[true]}]})").has_value());
  EXPECT_EQ(last_id_, 42);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0], (EncodableList{int32_t{1}, "a", engine::EncodableMap{{"k", EncodableList{true}}}}));
  ASSERT_TRUE(late_.empty()) << "answered before the app did";

  const HandlerReply copy = replies_[0];
  copy.Resolve(engine::EncodableMap{{"ok", true}, {"bytes", std::vector<uint8_t>{9}}});
  replies_[0].Reject("too late");
  replies_.clear();
  ASSERT_EQ(late_.size(), 1u);
  EXPECT_TRUE(late_[0].ok);
  EXPECT_EQ(late_[0].payload, R"({"ok":true,"bytes":[9]})");
}

TEST_F(PageCallsTest, UnansweredOrUnencodableRepliesReject) {
  Send(R"({"id":1,"nonce":"secret","name":"echo","args":[]})");
  Send(R"({"id":2,"nonce":"secret","name":"echo","args":[]})");
  EncodableValue deep = EncodableList{};
  for (int i = 0; i < kMaxJsonDepth + 1; ++i) deep = EncodableList{deep};
  replies_[1].Resolve(deep);
  replies_.clear();  // the first reply is dropped unanswered
  ASSERT_EQ(late_.size(), 2u);
  EXPECT_EQ(late_[0].payload, kRejectUnencodable);
  EXPECT_EQ(late_[1].payload, kRejectUnanswered);
  EXPECT_FALSE(late_[0].ok || late_[1].ok);
}

TEST(PageNonceTest, IsLongAndFresh) {
  const std::string a = MakePageNonce(), b = MakePageNonce();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(AnswerTest, DroppedAnswersTakeTheSafeDefault) {
  std::vector<std::string> seen;
  {
    auto navigation = MakeNavigationAnswer([&](NavigationDecision d) {
      seen.push_back(d == NavigationDecision::kAllow ? "allow" : "cancel");
    });
    auto window = MakeNewWindowAnswer([&](bool handled) { seen.push_back(handled ? "handled" : "not handled"); });
  }
  auto navigation = MakeNavigationAnswer([&](NavigationDecision d) {
    seen.push_back(d == NavigationDecision::kAllow ? "allow" : "cancel");
  });
  navigation(NavigationDecision::kAllow);
  navigation(NavigationDecision::kCancel);
  EXPECT_EQ(seen, (std::vector<std::string>{"not handled", "cancel", "allow"}));
}

}  // namespace
}  // namespace webview
