// Method calls over a named channel, encoded with the standard codec.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/standard_codec.h"

namespace engine {

// The handle through which a method-call handler answers one call, at most once:
// with success, with an error, or with "not implemented". It may be kept and
// answered later, or destroyed unanswered, in which case the caller is told
// nothing. Answers after the first are ignored.
class MethodReply {
 public:
  explicit MethodReply(BinaryReply reply) : reply_(std::move(reply)) {}
  MethodReply(const MethodReply&) = delete;
  MethodReply& operator=(const MethodReply&) = delete;

  void Success(const EncodableValue& result = EncodableValue());
  void Error(const std::string& code, std::optional<std::string> message = std::nullopt,
             const EncodableValue& details = EncodableValue());
  void NotImplemented();
  bool answered() const { return reply_.answered(); }

 private:
  BinaryReply reply_;
};

class MethodChannel {
 public:
  using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodReply> reply)>;
  using ResponseCallback = std::function<void(MethodResponse response)>;

  // |messenger| must outlive the channel.
  MethodChannel(BinaryMessenger& messenger, std::string name);

  // Installs the handler of this channel's name, replacing any earlier one; an
  // empty handler removes it. The channel object does not remove its handler when
  // it is destroyed: whoever installed one removes it. A call whose bytes do not
  // decode is answered "not implemented" without reaching the handler.
  void SetMethodCallHandler(MethodCallHandler handler);

  // Calls |method| on the channel's handler. |on_response| runs later on the UI
  // thread, once, unless the handler drops the call unanswered. May be empty.
  void InvokeMethod(const std::string& method, EncodableValue arguments, ResponseCallback on_response);

  const std::string& name() const { return name_; }

 private:
  BinaryMessenger& messenger_;
  std::string name_;
};

}  // namespace engine
