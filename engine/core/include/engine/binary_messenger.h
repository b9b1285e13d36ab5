// Byte messages between the host and the app, by channel name.
//
// There is one messenger per process, owned by the engine; the host and the app
// both reach it through the engine library. Every message and every reply is
// delivered on the UI thread through the task runner, never inside the call that
// sent it, so a sender never sees its own handler run re-entrantly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/task_runner.h"

namespace engine {

using BinaryMessage = std::vector<uint8_t>;

// Receives the answer to a sent message: the reply's bytes, or nullopt when no
// handler was listening on the channel. An empty reply is a valid answer (method
// channels use it for "not implemented").
using BinaryReplyCallback = std::function<void(std::optional<BinaryMessage> reply)>;

// The handle through which a handler answers one message, at most once. It may be
// kept and answered later, or dropped unanswered: the sender is then told nothing
// and its callback is released without being called. Move-only.
class BinaryReply {
 public:
  BinaryReply();
  BinaryReply(BinaryReply&&) noexcept;
  BinaryReply& operator=(BinaryReply&&) noexcept;
  ~BinaryReply();

  // Answers the message. Later calls, and calls on a moved-from handle, do nothing.
  // Safe from any thread; the sender's callback runs on the UI thread.
  void Send(BinaryMessage reply);
  bool answered() const { return !pending_; }

 private:
  friend class InProcessMessenger;
  struct Pending;
  explicit BinaryReply(std::unique_ptr<Pending> pending);
  std::unique_ptr<Pending> pending_;
};

// Handles one message. Runs on the UI thread.
using BinaryMessageHandler = std::function<void(const BinaryMessage& message, BinaryReply reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends |message| to the handler of |channel|. |on_reply| may be empty when the
  // sender does not want the answer. UI thread only.
  virtual void Send(const std::string& channel, BinaryMessage message, BinaryReplyCallback on_reply) = 0;

  // Installs |handler| for |channel|, replacing any earlier one; an empty handler
  // removes it. Messages already queued find whichever handler is installed when
  // they are delivered. UI thread only.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

// The messenger of a process: both ends live in the same process and meet here.
class InProcessMessenger : public BinaryMessenger {
 public:
  // |runner| must outlive every message and reply in flight; replies that arrive
  // after the messenger was destroyed are dropped.
  explicit InProcessMessenger(TaskRunner& runner);
  ~InProcessMessenger() override;

  void Send(const std::string& channel, BinaryMessage message, BinaryReplyCallback on_reply) override;
  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

  // The part that replies share with the messenger (internal).
  struct Core;

 private:
  void Deliver(const std::string& channel, const BinaryMessage& message, BinaryReplyCallback on_reply);

  std::shared_ptr<Core> core_;
};

}  // namespace engine
