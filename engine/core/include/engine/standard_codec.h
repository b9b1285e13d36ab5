// The standard codec: the binary encoding of values, method calls and replies on
// every method channel.
//
// Value encoding (all integers little-endian):
//   a type byte, then its payload:
//     0 null            -
//     1 true            -
//     2 false           -
//     3 int32           4 bytes
//     4 int64           8 bytes
//     6 float64         8 bytes (IEEE 754)
//     7 text            size, then that many UTF-8 bytes
//     8 byte buffer     size, then the bytes
//     9 int32 list      size, then size * 4 bytes
//    10 int64 list      size, then size * 8 bytes
//    11 float64 list    size, then size * 8 bytes
//    12 list            size, then that many values
//    13 map             size, then that many key value pairs, in map order
//   A size is one byte below 254; 254 followed by a uint16; 255 followed by a uint32.
//
// Method call: the method name as a text value, then the arguments as one value.
// Reply envelope:
//   success          byte 0, then the result value
//   error            byte 1, then the code (text), the message (text or null), the details
//   not implemented  no bytes at all
//
// Decoding accepts only exactly one well-formed item: trailing bytes, unknown type
// bytes, sizes that run past the end, nesting deeper than kMaxNesting and
// non-minimal size forms are all malformed. No decode allocates more than a small
// multiple of the input's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"

namespace engine {

inline constexpr int kMaxNesting = 64;

std::vector<uint8_t> EncodeValue(const EncodableValue& value);
std::optional<EncodableValue> DecodeValue(const uint8_t* data, size_t size);
inline std::optional<EncodableValue> DecodeValue(const std::vector<uint8_t>& bytes) {
  return DecodeValue(bytes.data(), bytes.size());
}

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

struct MethodError {
  std::string code;
  std::optional<std::string> message;
  EncodableValue details;
};

// What a caller learns about its call.
struct MethodResponse {
  enum class Kind {
    kSuccess,         // |value| holds the result
    kError,           // |error| holds the error reply
    kNotImplemented,  // the handler does not serve the method (or the call was malformed)
    kNoHandler,       // nothing listens on the channel
    kMalformedReply,  // the reply's bytes do not decode
  };
  Kind kind = Kind::kNoHandler;
  EncodableValue value;
  MethodError error;
};

std::vector<uint8_t> EncodeMethodCall(const MethodCall& call);
std::optional<MethodCall> DecodeMethodCall(const uint8_t* data, size_t size);
inline std::optional<MethodCall> DecodeMethodCall(const std::vector<uint8_t>& bytes) {
  return DecodeMethodCall(bytes.data(), bytes.size());
}

std::vector<uint8_t> EncodeSuccessEnvelope(const EncodableValue& result);
std::vector<uint8_t> EncodeErrorEnvelope(const MethodError& error);
// An empty envelope is the not-implemented reply.
MethodResponse DecodeEnvelope(const uint8_t* data, size_t size);
inline MethodResponse DecodeEnvelope(const std::vector<uint8_t>& bytes) {
  return DecodeEnvelope(bytes.data(), bytes.size());
}

}  // namespace engine
