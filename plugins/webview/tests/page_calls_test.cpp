/*
 * Tests the page call protocol from message text to addressed answer. PageCallsTest feeds messages
 * to a PageCallDispatcher whose echo handler keeps its arguments and reply, so a test can answer
 * later, and records what the sink receives. ShownDocumentRepliesTest takes its sinks from a
 * ShownDocumentReplies, so it sees only the JSON that would be posted, and it reports navigation
 * events by hand in chosen orders. The last two tests cover the nonce and the navigation and
 * new-window answers, used or dropped.
 */
#include "page_calls.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "shown_document_replies.h"

namespace engine {
// Only declared here: json_test.cpp holds the definition, so both files must be linked into one
// test program.
void PrintTo(const EncodableValue& value, std::ostream* out);
}  // namespace engine

namespace webview {
namespace {

using engine::EncodableList;
using engine::EncodableValue;

struct Response {
  PageCallAddress to;
  bool ok;
  std::string payload;
};

// A message as the page object writes it, for document "d0c" and nonce "secret".
std::string Message(int64_t id, const std::string& rest) {
  // The object is left open, so |rest| must bring the other fields and the closing brace. Case 7
  // below omits the brace, which gives a readable head on malformed JSON.
  return R"({"id":)" + std::to_string(id) + R"(,"document":"d0c",)" + rest;
}

class PageCallsTest : public ::testing::Test {
 protected:
  PageCallsTest() : dispatcher_("secret") {
    dispatcher_.Add("echo", [this](EncodableList args, HandlerReply reply) {
      // The stored copy of the reply keeps its shared state alive, so returning from the handler
      // neither answers nor rejects the call.
      calls_.push_back(args);
      replies_.push_back(reply);
    });
  }

  // Dispatches |message| and returns the answer given inside the call, if any.
  std::optional<Response> Send(const std::string& message, bool top = true) {
    const size_t before = answers_.size();
    dispatcher_.Dispatch(message, top, [this](const PageCallAddress& to, bool ok, std::string payload) {
      answers_.push_back(Response{to, ok, std::move(payload)});
    });
    // One Dispatch may add at most one answer; if it adds none, the handler kept the reply and
    // Send returns nullopt.
    EXPECT_LE(answers_.size(), before + 1) << "answered twice";
    if (answers_.size() == before) return std::nullopt;
    return answers_.back();
  }

  PageCallDispatcher dispatcher_;
  std::vector<EncodableList> calls_;
  std::vector<HandlerReply> replies_;
  std::vector<Response> answers_;
};

TEST_F(PageCallsTest, RefusesAtOnceWithoutReachingTheAppAndSaysToWhom) {
  // These 64 levels would parse on their own. In case 10 the message object and its args array add
  // two more, so the whole reaches 66 and is refused as malformed.
  const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const struct {
    std::string message;
    bool top;
    std::string expected;
    int64_t id;  // -1: no address could be read
  } cases[] = {
      // The runtime's word on the frame is final, whatever the message holds.
      {Message(1, R"("nonce":"secret","name":"echo","args":[]})"), false, kRejectInnerFrame, 1},
      {Message(2, R"("nonce":"guess","name":"echo","args":[]})"), true, kRejectInnerFrame, 2},
      {Message(3, R"("name":"echo","args":[]})"), true, kRejectMalformed, 3},
      {Message(4, R"("nonce":"secret","name":3,"args":[]})"), true, kRejectMalformed, 4},
      {Message(5, R"("nonce":"secret","name":"echo","args":{}})"), true, kRejectMalformed, 5},
      {Message(6, R"("nonce":"secret","name":"echo"})"), true, kRejectMalformed, 6},
      {Message(7, R"("nonce":"secret",)"), true, kRejectMalformed, 7},
      {Message(8, R"("nonce":"secret","name":"other","args":[]})"), true, std::string(kRejectUnknownHandler) + "other",
       8},
      // Refused unread, and still addressed.
      {Message(9, R"("nonce":"secret","name":"echo","args":[")" + std::string(kMaxJsonBytes, 'x') + "\"]}"), true,
       kRejectTooLarge, 9},
      {Message(10, R"("nonce":"secret","name":"echo","args":[)" + deep + "]}"), true, kRejectMalformed, 10},
      {Message(999999999999999, R"("nonce":"guess","name":"echo","args":[]})"), true, kRejectInnerFrame,
       999999999999999},
      // Heads that the page object never writes.
      {R"({"nonce":"secret","id":1,"document":"d0c","name":"echo","args":[]})", true, kRejectMalformed, -1},
      {R"({"id":1,"nonce":"secret","name":"echo","args":[]})", true, kRejectMalformed, -1},
      {R"({"id":-1,"document":"d0c","nonce":"secret","name":"echo","args":[]})", true, kRejectMalformed, -1},
      {R"({"id":1000000000000000,"document":"d0c","nonce":"secret","name":"echo","args":[]})", true, kRejectMalformed,
       -1},
      {R"({"id":1,"document":"D0C","nonce":"secret","name":"echo","args":[]})", true, kRejectMalformed, -1},
      {R"({"id":1,"document":"","nonce":"secret","name":"echo","args":[]})", true, kRejectMalformed, -1},
      {R"({"id":1,"document":"d0c\",","nonce":"secret","name":"echo","args":[]})", true, kRejectMalformed, -1},
      {R"({"id":1,"document":")" + std::string(65, 'a') + R"(","nonce":"secret","name":"echo","args":[]})", true,
       kRejectMalformed, -1},
      {R"({ "id":1,"document":"d0c","nonce":"secret","name":"echo","args":[]})", true, kRejectMalformed, -1},
      {R"([1,2])", true, kRejectMalformed, -1},
      {"", true, kRejectMalformed, -1},
  };
  for (const auto& c : cases) {
    const auto response = Send(c.message, c.top);
    // A missing answer has to end the test here, since the next lines read through the optional.
    ASSERT_TRUE(response.has_value()) << c.message.substr(0, 60);
    EXPECT_FALSE(response->ok);
    EXPECT_EQ(response->payload, c.expected) << c.message.substr(0, 60);
    EXPECT_EQ(response->to.id, c.id) << c.message.substr(0, 60);
    // An unreadable head leaves the default address, id -1 with an empty key, and nothing half
    // read: the message with key "D0C" has a valid id but still reports -1.
    EXPECT_EQ(response->to.document, c.id < 0 ? "" : "d0c") << c.message.substr(0, 60);
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(PageCallsTest, HandsArgumentsOverAndAnswersOnce) {
  // The empty result shows that the call reached the handler, as a rejection would have been
  // returned at once.
  EXPECT_FALSE(Send(Message(42, R"("nonce":"secret","name":"echo","args":[1,"a",{"k":[true]}]})")).has_value());
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0], (EncodableList{int32_t{1}, "a", engine::EncodableMap{{"k", EncodableList{true}}}}));
  ASSERT_TRUE(answers_.empty()) << "answered before the app did";

  const HandlerReply copy = replies_[0];
  copy.Resolve(engine::EncodableMap{{"ok", true}, {"bytes", std::vector<uint8_t>{9}}});
  // All copies share one state, and Resolve emptied its respond function, so neither this Reject
  // nor dropping the stored copy can answer again.
  replies_[0].Reject("too late");
  replies_.clear();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].to.id, 42);
  EXPECT_EQ(answers_[0].to.document, "d0c");
  EXPECT_TRUE(answers_[0].ok);
  EXPECT_EQ(answers_[0].payload, R"({"ok":true,"bytes":[9]})");
}

TEST_F(PageCallsTest, UnansweredOrUnencodableRepliesReject) {
  Send(Message(1, R"("nonce":"secret","name":"echo","args":[]})"));
  Send(Message(2, R"("nonce":"secret","name":"echo","args":[]})"));
  EncodableValue deep = EncodableList{};
  for (int i = 0; i < kMaxJsonDepth + 1; ++i) deep = EncodableList{deep};
  // The value is 66 lists deep, so EncodeJson yields nullopt and Resolve turns into a rejection.
  replies_[1].Resolve(deep);
  replies_.clear();  // the first reply is dropped unanswered
  ASSERT_EQ(answers_.size(), 2u);
  // Answers are listed in the order given, not the order of the calls: call 2 was settled first,
  // and call 1 only when its state was destroyed.
  EXPECT_EQ(answers_[0].payload, kRejectUnencodable);
  EXPECT_EQ(answers_[0].to.id, 2);
  EXPECT_EQ(answers_[1].payload, kRejectUnanswered);
  EXPECT_EQ(answers_[1].to.id, 1);
  EXPECT_FALSE(answers_[0].ok || answers_[1].ok);
}

// The answers of a runtime that posts them to whichever document is shown, as
// WebView2 does, with a post function that records what it would hand over.
class ShownDocumentRepliesTest : public ::testing::Test {
 protected:
  ShownDocumentRepliesTest() {
    // Holding the reply lets a test move navigation events between a call and its answer.
    dispatcher_.Add("later", [this](EncodableList, HandlerReply reply) { held_.push_back(reply); });
    // As the app's handler does for a wrong token: it answers before it returns.
    dispatcher_.Add("refuse", [](EncodableList, HandlerReply reply) {
      reply.Resolve(engine::EncodableMap{{"ok", false}, {"error", "Cette page ne peut pas accéder aux imprimantes."}});
    });
    replies_ = std::make_unique<ShownDocumentReplies>([this](const std::string& json) { posted_.push_back(json); });
  }

  void Send(const std::string& document, int id, const std::string& name, const std::string& nonce = "secret") {
    const std::string message = R"({"id":)" + std::to_string(id) + R"(,"document":")" + document + R"(","nonce":")" +
                                nonce + R"(","name":")" + name + R"(","args":[]})";
    // ForMessage runs before Dispatch is entered, so the document's key is already known when a
    // handler answers inside the call. It also learns the key from messages that the dispatcher
    // then refuses.
    dispatcher_.Dispatch(message, true, replies_->ForMessage(message));
  }

  PageCallDispatcher dispatcher_{"secret"};
  std::vector<HandlerReply> held_;
  std::vector<std::string> posted_;
  // Declared last and so destroyed first: replies still held at the end of a test then find the
  // documents gone and post nothing.
  std::unique_ptr<ShownDocumentReplies> replies_;
};

TEST_F(ShownDocumentRepliesTest, AnswersGivenAtOnceArePosted) {
  // The outer ok is true because the handler resolved the call; the false inside the value is the
  // app's own field.
  Send("aa", 0, "refuse");
  Send("aa", 1, "later", "guess");
  Send("aa", 2, "missing");
  EXPECT_EQ(posted_, (std::vector<std::string>{
                         R"({"tillbrioReply":0,"document":"aa","ok":true,"value":{"ok":false,"error":"Cette page ne peut pas accéder aux imprimantes."}})",
                         R"({"tillbrioReply":1,"document":"aa","ok":false,"error":")" + std::string(kRejectInnerFrame) +
                             R"("})",
                         R"({"tillbrioReply":2,"document":"aa","ok":false,"error":")" +
                             std::string(kRejectUnknownHandler) + R"(missing"})",
                     }));
  // A message without an address has nobody to answer.
  posted_.clear();
  // The head cannot be read, so the rejection carries id -1 and the sink drops it before posting.
  dispatcher_.Dispatch("{}", true, replies_->ForMessage("{}"));
  EXPECT_TRUE(posted_.empty());
}

TEST_F(ShownDocumentRepliesTest, AnswersForAReplacedDocumentAreDropped) {
  Send("aa", 0, "later");
  Send("aa", 1, "later");
  held_[0].Resolve("first");
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0], R"({"tillbrioReply":0,"document":"aa","ok":true,"value":"first"})");

  // A navigation: the next document counts its calls from 0 again.
  replies_->DocumentReplaced();
  // No navigation is marked as under way and "aa" is retired, so the new key "bb" becomes the
  // shown document's. Its id 0 repeats one of "aa", and only the key tells the two apart.
  Send("bb", 0, "later");
  held_[1].Resolve("for the old document");
  held_[2].Resolve("for the new document");
  ASSERT_EQ(posted_.size(), 2u);
  EXPECT_EQ(posted_[1], R"({"tillbrioReply":0,"document":"bb","ok":true,"value":"for the new document"})");

  // Once the web view is gone, answers and the rejections of dropped replies post nothing.
  Send("bb", 1, "later");
  // The sinks hold only weak pointers to the documents, so from here on locking them fails and
  // answers end there.
  replies_.reset();
  held_[3].Resolve("after the end");
  held_.clear();
  EXPECT_EQ(posted_.size(), 2u);
}

// The runtime does not order a page's messages with the events of navigations.
TEST_F(ShownDocumentRepliesTest, DocumentsAreToldApartByTheirKeyWhateverTheOrder) {
  // The first message makes "aa" the shown key. During the navigation "aa" is already known, so
  // only "bb" is taken as the coming key, and DocumentReplaced then retires "aa" and shows "bb".
  Send("aa", 0, "later");
  replies_->NavigationStarted();
  Send("aa", 1, "later");  // the old page, as it is being left
  Send("bb", 0, "later");  // the new page, before the runtime says it is there
  replies_->DocumentReplaced();
  // A retired key is not taken up again as the shown one. The call still reaches its handler, and
  // only its answer is dropped.
  Send("aa", 2, "later");  // the old page's last message, come late
  Send("bb", 1, "later");
  // Each reply resolves with its position: 0, 1 and 3 belong to "aa" and are dropped, while 2 and
  // 4 belong to "bb" and are posted.
  for (size_t i = 0; i < held_.size(); ++i) held_[i].Resolve(static_cast<int64_t>(i));
  EXPECT_EQ(posted_, (std::vector<std::string>{R"({"tillbrioReply":0,"document":"bb","ok":true,"value":2})",
                                               R"({"tillbrioReply":1,"document":"bb","ok":true,"value":4})"}));

  // A navigation that brings no document (a download) leaves the page shown
  // with its calls; a renderer that ends takes every document with it.
  posted_.clear();
  // Emptying the list restarts the positions, so the next two calls are held at 0 and 1.
  held_.clear();
  replies_->NavigationStarted();
  Send("bb", 2, "later");
  replies_->NavigationEnded();
  held_[0].Resolve("kept");
  Send("bb", 3, "later");
  // This retires "bb" while its call 3 is still held, so the answer given below is dropped.
  replies_->AllDocumentsGone();
  EXPECT_EQ(posted_, (std::vector<std::string>{R"({"tillbrioReply":2,"document":"bb","ok":true,"value":"kept"})"}));
  posted_.clear();
  held_[1].Resolve("gone");
  EXPECT_TRUE(posted_.empty());
}

TEST(PageNonceTest, IsLongAndFresh) {
  const std::string a = MakePageNonce(), b = MakePageNonce();
  // Eight 32-bit words at eight hexadecimal digits each make 64.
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
    // Locals are destroyed in reverse order, so the window answer drops first and "not handled"
    // comes before "cancel" in the list.
    auto window = MakeNewWindowAnswer([&](bool handled) { seen.push_back(handled ? "handled" : "not handled"); });
  }
  auto navigation = MakeNavigationAnswer([&](NavigationDecision d) {
    seen.push_back(d == NavigationDecision::kAllow ? "allow" : "cancel");
  });
  navigation(NavigationDecision::kAllow);
  // The first call emptied the stored function, so this second decision is ignored and adds no
  // entry.
  navigation(NavigationDecision::kCancel);
  EXPECT_EQ(seen, (std::vector<std::string>{"not handled", "cancel", "allow"}));
}

}  // namespace
}  // namespace webview
