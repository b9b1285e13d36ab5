/*
 * Drives two method channels over one in-process messenger, from the call through the handler to
 * the reply. Calls and replies both travel as tasks on the runner, so nothing arrives until a test
 * drains it, and each test chooses what happens between sending and delivery.
 */
#include <gtest/gtest.h>

#include "engine/manual_task_runner.h"
#include "engine/method_channel.h"

namespace engine {
namespace {

// The members' order matters: the messenger uses the runner and the channels use the messenger, so
// each is built after what it needs and destroyed before it. Both channels carry the same name,
// which is how calls from app reach the handler set on host.
class MessengerTest : public ::testing::Test {
 protected:
  ManualTaskRunner runner;
  InProcessMessenger messenger{runner};
  MethodChannel host{messenger, "tillbrio/printer"};
  MethodChannel app{messenger, "tillbrio/printer"};
};

TEST_F(MessengerTest, CallsAndRepliesArriveLaterOnTheRunner) {
  std::vector<std::string> log;
  host.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodReply> reply) {
    log.push_back("handler " + call.method);
    reply->Success(EncodableValue(EncodableList{EncodableValue("x")}));
    log.push_back("replied");
  });
  app.InvokeMethod("list", EncodableValue(), [&](MethodResponse response) {
    ASSERT_EQ(response.kind, MethodResponse::Kind::kSuccess);
    EXPECT_EQ(response.value, EncodableValue(EncodableList{EncodableValue("x")}));
    log.push_back("response");
  });
  log.push_back("sent");
  runner.RunUntilIdle();
  // "replied" comes before "response" because Success only queues the answer and returns to the
  // handler first.
  EXPECT_EQ(log, (std::vector<std::string>{"sent", "handler list", "replied", "response"}));
}

TEST_F(MessengerTest, ReplyKinds) {
  host.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodReply> reply) {
    if (call.method == "error") {
      reply->Error("printer", "Impossible de commencer le ticket.");
    } else if (call.method == "bare") {
      reply->Error("printer");
    } else {
      reply->NotImplemented();
    }
  });
  std::vector<MethodResponse> responses;
  // "LIST" matches neither branch of the handler, so it ends in NotImplemented.
  for (const char* method : {"error", "bare", "LIST"}) {
    app.InvokeMethod(method, EncodableValue(), [&](MethodResponse r) { responses.push_back(std::move(r)); });
  }
  runner.RunUntilIdle();
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(responses[0].kind, MethodResponse::Kind::kError);
  EXPECT_EQ(responses[0].error.message, "Impossible de commencer le ticket.");
  EXPECT_EQ(responses[1].kind, MethodResponse::Kind::kError);
  // An error sent without a message arrives with none, not with an empty text.
  EXPECT_FALSE(responses[1].error.message);
  EXPECT_EQ(responses[2].kind, MethodResponse::Kind::kNotImplemented);
}

TEST_F(MessengerTest, NoHandlerIsReported) {
  std::optional<MethodResponse> response;
  app.InvokeMethod("list", EncodableValue(), [&](MethodResponse r) { response = std::move(r); });
  runner.RunUntilIdle();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->kind, MethodResponse::Kind::kNoHandler);

  // A handler removed before delivery is not found either.
  host.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodReply> reply) { reply->Success(); });
  response.reset();
  app.InvokeMethod("list", EncodableValue(), [&](MethodResponse r) { response = std::move(r); });
  // The call is already queued here; the handler is looked up at delivery, not when the call is
  // sent.
  host.SetMethodCallHandler(nullptr);
  runner.RunUntilIdle();
  EXPECT_EQ(response->kind, MethodResponse::Kind::kNoHandler);
}

TEST_F(MessengerTest, RepliesAnswerOnceAndMayBeKeptOrDropped) {
  std::unique_ptr<MethodReply> kept;
  host.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodReply> reply) {
    if (call.method == "keep") kept = std::move(reply);
    // "drop": the reply dies unanswered here.
  });
  int keep_responses = 0, drop_responses = 0;
  app.InvokeMethod("keep", EncodableValue(), [&](MethodResponse) { ++keep_responses; });
  // A reply destroyed unanswered produces no response of any kind, so this callback does not run.
  app.InvokeMethod("drop", EncodableValue(), [&](MethodResponse) { ++drop_responses; });
  runner.RunUntilIdle();
  ASSERT_TRUE(kept);
  EXPECT_EQ(keep_responses, 0);
  kept->Success();
  // The first answer wins: the two calls after Success are ignored, and the caller hears back
  // once.
  kept->Error("busy", "late");
  kept->NotImplemented();
  EXPECT_TRUE(kept->answered());
  runner.RunUntilIdle();
  EXPECT_EQ(keep_responses, 1);
  EXPECT_EQ(drop_responses, 0);
}

TEST_F(MessengerTest, MalformedCallGetsNotImplementedWithoutReachingTheHandler) {
  bool reached = false;
  host.SetMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodReply> reply) {
    reached = true;
    reply->Success();
  });
  std::optional<BinaryMessage> reply;
  // These bytes announce a text of nine bytes but hold one, so no method name can be decoded.
  messenger.Send("tillbrio/printer", BinaryMessage{7, 9, 'x'}, [&](std::optional<BinaryMessage> r) { reply = r; });
  runner.RunUntilIdle();
  EXPECT_FALSE(reached);
  ASSERT_TRUE(reply);
  // A reply that is present but empty is what decodes to kNotImplemented; it differs from having
  // no reply at all.
  EXPECT_TRUE(reply->empty());
}

TEST_F(MessengerTest, ReplyAfterMessengerDeathIsDropped) {
  // Both live on the heap so that the messenger can go while the kept reply and the runner remain.
  auto runner2 = std::make_unique<ManualTaskRunner>();
  auto messenger2 = std::make_unique<InProcessMessenger>(*runner2);
  MethodChannel channel(*messenger2, "c");
  std::unique_ptr<MethodReply> kept;
  channel.SetMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodReply> r) { kept = std::move(r); });
  bool answered = false;
  channel.InvokeMethod("m", EncodableValue(), [&](MethodResponse) { answered = true; });
  runner2->RunUntilIdle();
  messenger2.reset();
  kept->Success();
  // The runner is still alive, so an answer queued by mistake would run now and be noticed.
  runner2->RunUntilIdle();
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace engine
