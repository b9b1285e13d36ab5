/*
 * Maps method calls and their answers onto binary messages on a named channel. InvokeMethod
 * encodes a call and decodes the reply; the installed handler does the reverse and answers through
 * a MethodReply. An empty message means that the method is not implemented.
 */
#include "engine/method_channel.h"

namespace engine {

void MethodReply::Success(const EncodableValue& result) {
  // Only the first answer goes out; a later one of whatever sort is dropped.
  if (answered()) return;
  reply_.Send(EncodeSuccessEnvelope(result));
}

void MethodReply::Error(const std::string& code, std::optional<std::string> message, const EncodableValue& details) {
  if (answered()) return;
  reply_.Send(EncodeErrorEnvelope(MethodError{code, std::move(message), details}));
}

void MethodReply::NotImplemented() {
  if (answered()) return;
  reply_.Send(BinaryMessage());
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

void MethodChannel::SetMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    messenger_.SetMessageHandler(name_, nullptr);
    return;
  }
  messenger_.SetMessageHandler(name_, [handler = std::move(handler)](const BinaryMessage& message, BinaryReply reply) {
    std::optional<MethodCall> call = DecodeMethodCall(message);
    // A call that cannot be decoded is answered like an unknown method, so the sender is not left
    // waiting.
    if (!call) {
      reply.Send(BinaryMessage());
      return;
    }
    handler(*call, std::make_unique<MethodReply>(std::move(reply)));
  });
}

void MethodChannel::InvokeMethod(const std::string& method, EncodableValue arguments, ResponseCallback on_response) {
  BinaryReplyCallback on_reply;
  if (on_response) {
    on_reply = [on_response = std::move(on_response)](std::optional<BinaryMessage> reply) {
      // No reply at all means no handler, unlike an empty reply, which DecodeEnvelope reports as
      // kNotImplemented.
      if (!reply) {
        MethodResponse response;
        response.kind = MethodResponse::Kind::kNoHandler;
        on_response(std::move(response));
        return;
      }
      on_response(DecodeEnvelope(*reply));
    };
  }
  messenger_.Send(name_, EncodeMethodCall(MethodCall{method, std::move(arguments)}), std::move(on_reply));
}

}  // namespace engine
