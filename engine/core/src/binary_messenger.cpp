/*
 * Carries binary messages and their replies between channels as tasks on one TaskRunner, so
 * neither a handler nor a reply callback runs inside the Send that caused it. Send posts a task
 * that looks up the channel's handler and gives it a BinaryReply, whose own Send posts the answer
 * back. Tasks hold the shared core only weakly and check its alive flag when they run, so work
 * still queued when the messenger dies is dropped.
 */
#include "engine/binary_messenger.h"

#include <atomic>

namespace engine {

// Shared between the messenger and the replies it handed out, so that a reply
// answered after the messenger died finds out and drops the answer.
struct InProcessMessenger::Core {
  explicit Core(TaskRunner& r) : runner(r) {}
  TaskRunner& runner;
  std::atomic<bool> alive{true};
  std::map<std::string, std::shared_ptr<BinaryMessageHandler>> handlers;
};

struct BinaryReply::Pending {
  std::weak_ptr<InProcessMessenger::Core> core;
  BinaryReplyCallback on_reply;
};

BinaryReply::BinaryReply() = default;
BinaryReply::BinaryReply(std::unique_ptr<Pending> pending) : pending_(std::move(pending)) {}
BinaryReply::BinaryReply(BinaryReply&&) noexcept = default;
BinaryReply& BinaryReply::operator=(BinaryReply&&) noexcept = default;
BinaryReply::~BinaryReply() = default;

void BinaryReply::Send(BinaryMessage reply) {
  // Taking the pending state out makes the reply single-use: a second Send finds it null and does
  // nothing. A reply destroyed unsent never calls its callback.
  std::unique_ptr<Pending> pending = std::move(pending_);
  if (!pending) return;
  auto core = pending->core.lock();
  if (!core || !core->alive || !pending->on_reply) return;
  core->runner.Post([weak = std::weak_ptr<InProcessMessenger::Core>(core),
                     on_reply = std::move(pending->on_reply), reply = std::move(reply)]() mutable {
    auto alive = weak.lock();
    // Checked again because the messenger may have died between the post and this task.
    if (alive && alive->alive) on_reply(std::move(reply));
  });
}

InProcessMessenger::InProcessMessenger(TaskRunner& runner) : core_(std::make_shared<Core>(runner)) {}

InProcessMessenger::~InProcessMessenger() { core_->alive = false; }

void InProcessMessenger::Send(const std::string& channel, BinaryMessage message, BinaryReplyCallback on_reply) {
  core_->runner.Post([this, weak = std::weak_ptr<Core>(core_), channel, message = std::move(message),
                      on_reply = std::move(on_reply)]() mutable {
    auto core = weak.lock();
    // This check must precede Deliver, because the captured this dangles once the messenger is
    // destroyed.
    if (!core || !core->alive) return;
    Deliver(channel, message, std::move(on_reply));
  });
}

void InProcessMessenger::Deliver(const std::string& channel, const BinaryMessage& message,
                                 BinaryReplyCallback on_reply) {
  auto found = core_->handlers.find(channel);
  // The handler is looked up at delivery, so one set after Send but before the task runs still
  // receives the message. Without one, the sender gets nullopt in a further task.
  if (found == core_->handlers.end()) {
    if (on_reply) {
      core_->runner.Post([weak = std::weak_ptr<Core>(core_), on_reply = std::move(on_reply)] {
        auto core = weak.lock();
        if (core && core->alive) on_reply(std::nullopt);
      });
    }
    return;
  }
  // Hold the handler while it runs: it may replace or remove itself.
  std::shared_ptr<BinaryMessageHandler> handler = found->second;
  auto pending = std::make_unique<BinaryReply::Pending>();
  pending->core = core_;
  pending->on_reply = std::move(on_reply);
  (*handler)(message, BinaryReply(std::move(pending)));
}

void InProcessMessenger::SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
  if (handler) {
    // Replacing the pointer leaves a handler that is currently running intact, since Deliver holds
    // its own reference.
    core_->handlers[channel] = std::make_shared<BinaryMessageHandler>(std::move(handler));
  } else {
    core_->handlers.erase(channel);
  }
}

}  // namespace engine
