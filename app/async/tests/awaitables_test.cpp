/*
 * Drives the method call and delay awaitables on a manually run task runner and checks how a
 * suspended chain of coroutines resumes or ends. The fixture joins a host channel and an app
 * channel through one in-process messenger; a test chooses how the host answers, detaches or
 * starts a chain of two tasks, then runs the queue. The coroutines report through references to
 * variables outside their frames, so the tests can still read them once the frames are gone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/delay.h"
#include "app/method_call.h"
#include "app/task.h"
#include "engine/manual_task_runner.h"
#include "engine/standard_codec.h"

namespace app {
namespace {

using engine::EncodableValue;
using engine::MethodResponse;
using namespace std::chrono_literals;

// Counts destructions through a reference, so the count outlives the frame that holds the probe.
// It rises on a normal finish as well as when a suspended frame is destroyed, which is why the
// tests of abandoned chains check |resumed| too.
struct Probe {
  explicit Probe(int& destroyed) : destroyed(destroyed) {}
  ~Probe() { ++destroyed; }
  int& destroyed;
};

class AwaitablesTest : public ::testing::Test {
 protected:
  // The host end answers through |answer|; by default it drops every call.
  void SetUp() override {
    host.SetMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
      calls.push_back(call.method);
      // With no |answer| set, |reply| is destroyed when this handler returns, and that is the
      // dropped call.
      if (answer) answer(call, std::move(reply));
    });
  }

  // Awaits one call in a chain of two tasks, so that the tests see what becomes
  // of a whole chain. Each frame holds a probe.
  static Task<MethodResponse> Leaf(engine::MethodChannel& channel, int& destroyed, bool& resumed) {
    Probe probe(destroyed);
    MethodResponse response = co_await InvokeMethodAsync(channel, "list", EncodableValue("args"));
    resumed = true;
    co_return response;
  }
  static Task<void> Root(engine::MethodChannel& channel, int& destroyed, bool& resumed,
                         std::optional<MethodResponse>& out) {
    Probe probe(destroyed);
    // The temporary task from Leaf lives in this frame until the await ends, so destroying Root
    // destroys Leaf as well: two probes, hence the count of 2 in the tests below.
    out = co_await Leaf(channel, destroyed, resumed);
  }

  engine::ManualTaskRunner runner;
  engine::InProcessMessenger messenger{runner};
  engine::MethodChannel host{messenger, "tillbrio/printer"};
  engine::MethodChannel app{messenger, "tillbrio/printer"};
  std::function<void(const engine::MethodCall&, std::unique_ptr<engine::MethodReply>)> answer;
  std::vector<std::string> calls;
  std::unique_ptr<engine::MethodReply> kept;
  int destroyed = 0;
  bool resumed = false;
  std::optional<MethodResponse> response;
};

TEST_F(AwaitablesTest, MethodCallYieldsEveryKindOfResponse) {
  struct Case {
    const char* name;
    std::function<void(engine::MethodReply&)> reply;
    MethodResponse::Kind kind;
  };
  const Case cases[] = {
      {"success", [](engine::MethodReply& r) { r.Success(EncodableValue("ok")); }, MethodResponse::Kind::kSuccess},
      {"error", [](engine::MethodReply& r) { r.Error("busy", "Occupé", EncodableValue(1)); },
       MethodResponse::Kind::kError},
      {"not implemented", [](engine::MethodReply& r) { r.NotImplemented(); }, MethodResponse::Kind::kNotImplemented},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's value, which the check right after Detach would otherwise see.
    response.reset();
    answer = [&](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
      EXPECT_EQ(call.arguments, EncodableValue("args"));
      c.reply(*reply);
    };
    Detach(Root(app, destroyed, resumed, response));
    EXPECT_FALSE(response) << "resumed inside the call";
    runner.RunUntilIdle();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->kind, c.kind);
    if (c.kind == MethodResponse::Kind::kSuccess) {
      EXPECT_EQ(response->value, EncodableValue("ok"));
    }
    if (c.kind == MethodResponse::Kind::kError) {
      EXPECT_EQ(response->error.code, "busy");
      EXPECT_EQ(response->error.message, "Occupé");
      EXPECT_EQ(response->error.details, EncodableValue(1));
    }
  }
}

TEST_F(AwaitablesTest, MethodCallReportsNoHandlerAndMalformedReplies) {
  engine::MethodChannel nobody(messenger, "tillbrio/nobody");
  Detach(Root(nobody, destroyed, resumed, response));
  runner.RunUntilIdle();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->kind, MethodResponse::Kind::kNoHandler);

  // Answers with raw bytes, below the level of a method channel, so that the caller gets a reply
  // its codec cannot decode.
  messenger.SetMessageHandler("tillbrio/garbled",
                              [](const engine::BinaryMessage&, engine::BinaryReply reply) { reply.Send({7, 7, 7}); });
  engine::MethodChannel garbled(messenger, "tillbrio/garbled");
  response.reset();
  Detach(Root(garbled, destroyed, resumed, response));
  runner.RunUntilIdle();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->kind, MethodResponse::Kind::kMalformedReply);
}

TEST_F(AwaitablesTest, DroppedCallDestroysTheDetachedChain) {
  // The host lets the reply go unanswered as soon as its handler returns.
  Detach(Root(app, destroyed, resumed, response));
  EXPECT_EQ(destroyed, 0);
  // Dropping the reply releases the last copy of the callback. ~PendingResume then climbs from
  // Leaf to the detached Root and destroys that frame, which takes Leaf along.
  runner.RunUntilIdle();
  EXPECT_EQ(calls, std::vector<std::string>{"list"});
  EXPECT_EQ(destroyed, 2);
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(response);
}

TEST_F(AwaitablesTest, CallDroppedLaterDestroysTheChainThen) {
  answer = [&](const engine::MethodCall&, std::unique_ptr<engine::MethodReply> reply) { kept = std::move(reply); };
  Detach(Root(app, destroyed, resumed, response));
  runner.RunUntilIdle();
  ASSERT_TRUE(kept);
  EXPECT_EQ(destroyed, 0);
  // The runner need not run again: releasing the reply destroys the chain before reset returns.
  kept.reset();
  EXPECT_EQ(destroyed, 2);
  EXPECT_FALSE(resumed);
}

TEST_F(AwaitablesTest, OwnedTaskDestroyedWhileWaitingIsNeverResumed) {
  answer = [&](const engine::MethodCall&, std::unique_ptr<engine::MethodReply> reply) { kept = std::move(reply); };
  {
    Task<void> owned = Root(app, destroyed, resumed, response);
    owned.Start();
    runner.RunUntilIdle();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 2);
  // The awaitable's destructor has disarmed the link, so the callback returns before it writes to
  // the response slot, which lay in the destroyed frame.
  kept->Success(EncodableValue("late"));
  runner.RunUntilIdle();
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(response);
}

TEST_F(AwaitablesTest, OwnedTaskWhoseCallIsDroppedWaitsForItsOwner) {
  Task<void> owned = Root(app, destroyed, resumed, response);
  owned.Start();
  runner.RunUntilIdle();
  // Root is not detached, so the released callback leaves the chain suspended. It stays allocated
  // until its owner lets go, here by a move assignment that resets the old handle.
  EXPECT_EQ(destroyed, 0);
  EXPECT_FALSE(owned.done());
  owned = Task<void>();
  EXPECT_EQ(destroyed, 2);
}

TEST(DelayTest, ResumesFromTheRunnerWhenDue) {
  engine::ManualTaskRunner runner;
  std::vector<std::string> log;
  // Takes what it uses as parameters, because those are kept in the coroutine frame, while
  // captures would stay in the closure object.
  auto waiter = [](engine::TaskRunner& runner, std::vector<std::string>& log) -> Task<void> {
    log.push_back("start");
    co_await Delay(runner, 4000ms);
    log.push_back("after 4 s");
    co_await Delay(runner, 0ms);
    log.push_back("after the queue");
  };
  Detach(waiter(runner, log));
  runner.Post([&] { log.push_back("queued"); });
  runner.AdvanceTime(3999ms);
  EXPECT_EQ(log, (std::vector<std::string>{"start", "queued"}));
  runner.Post([&] { log.push_back("queued before the zero delay"); });
  // Completes the 4000 ms. The zero delay is queued while this call runs and is still served by
  // it, behind the task already waiting.
  runner.AdvanceTime(1ms);
  EXPECT_EQ(log, (std::vector<std::string>{"start", "queued", "queued before the zero delay", "after 4 s",
                                           "after the queue"}));
}

TEST(DelayTest, RunnerDestroyedFirstDestroysTheDetachedChain) {
  // Declared outside the block because the probe updates the counter while the runner is being
  // destroyed.
  int destroyed = 0;
  bool resumed = false;
  {
    engine::ManualTaskRunner runner;
    auto waiter = [](engine::TaskRunner& runner, int& destroyed, bool& resumed) -> Task<void> {
      Probe probe(destroyed);
      co_await Delay(runner, 1000ms);
      resumed = true;
    };
    Detach(waiter(runner, destroyed, resumed));
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace app
