/*
 * Converts values, method calls and reply envelopes to tagged bytes and back. Writer appends a tag
 * and a payload for each value to a vector owned by the caller, and Reader walks a borrowed buffer
 * in the same order; both recurse into lists and maps. The decoding functions accept a buffer only
 * if it is consumed to its last byte.
 */
#include "engine/standard_codec.h"

#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace engine {
namespace {

// These numbers are the wire format, so both ends must agree on them. A number without an entry,
// such as 5, makes the reader fail.
enum Tag : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kText = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
};

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  void Byte(uint8_t b) { out_.push_back(b); }
  template <typename T>
  void Scalar(T v) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));  // every target here is little-endian
    // Scalars are packed back to back without alignment padding, which is why both sides go
    // through memcpy.
    out_.insert(out_.end(), raw, raw + sizeof(T));
  }
  // A size takes 1, 3 or 5 bytes: 200 is a single byte, 300 is the marker 254 and two bytes, 70000
  // is the marker 255 and four bytes. The sizes 254 and 255 need the longer form because their
  // single bytes are the markers.
  void Size(size_t n) {
    if (n < 254) {
      Byte(static_cast<uint8_t>(n));
    } else if (n <= 0xFFFF) {
      Byte(254);
      Scalar(static_cast<uint16_t>(n));
    } else {
      Byte(255);
      Scalar(static_cast<uint32_t>(n));
    }
  }
  void Raw(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }

  void Value(const EncodableValue& value) {
    std::visit([this](const auto& v) { Payload(v); }, static_cast<const EncodableVariant&>(value));
  }

 private:
  void Payload(std::monostate) { Byte(kNull); }
  void Payload(bool v) { Byte(v ? kTrue : kFalse); }
  void Payload(int32_t v) {
    Byte(kInt32);
    Scalar(v);
  }
  void Payload(int64_t v) {
    Byte(kInt64);
    Scalar(v);
  }
  void Payload(double v) {
    Byte(kFloat64);
    Scalar(v);
  }
  void Payload(const std::string& v) {
    Byte(kText);
    Size(v.size());
    Raw(v.data(), v.size());
  }
  void Payload(const std::vector<uint8_t>& v) {
    Byte(kUint8List);
    Size(v.size());
    Raw(v.data(), v.size());
  }
  template <typename T>
  void Numbers(Tag tag, const std::vector<T>& v) {
    Byte(tag);
    Size(v.size());
    // The items carry no tags of their own, so a double costs 8 bytes here and 9 in a kList.
    for (T item : v) Scalar(item);
  }
  void Payload(const std::vector<int32_t>& v) { Numbers(kInt32List, v); }
  void Payload(const std::vector<int64_t>& v) { Numbers(kInt64List, v); }
  void Payload(const std::vector<double>& v) { Numbers(kFloat64List, v); }
  void Payload(const EncodableList& v) {
    Byte(kList);
    Size(v.size());
    for (const auto& item : v) Value(item);
  }
  void Payload(const EncodableMap& v) {
    Byte(kMap);
    Size(v.size());
    // Pairs go out in the map's own order, so maps with equal pairs in another order give
    // different bytes.
    for (const auto& [key, item] : v) {
      Value(key);
      Value(item);
    }
  }

  std::vector<uint8_t>& out_;
};

// Reads untrusted bytes. Every read checks the remaining length first; a failed
// read leaves the reader failed for good, so callers test once at the end.
class Reader {
 public:
  // The buffer is borrowed and must outlive the reader.
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool failed() const { return failed_; }
  bool AtEnd() const { return pos_ == size_; }
  size_t Remaining() const { return size_ - pos_; }

  // On failure *b stays unset, so the result must be tested before the byte is used.
  bool Byte(uint8_t* b) {
    if (failed_ || Remaining() < 1) return Fail();
    *b = data_[pos_++];
    return true;
  }
  template <typename T>
  bool Scalar(T* v) {
    if (failed_ || Remaining() < sizeof(T)) return Fail();
    std::memcpy(v, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  // Accepts only the shortest form of a size. The bytes 254, 5, 0 would also spell 5 and are
  // refused; otherwise one key could have two spellings and slip past the duplicate check for
  // maps, which compares bytes.
  bool Size(size_t* n) {
    uint8_t first;
    if (!Byte(&first)) return false;
    if (first < 254) {
      *n = first;
      return true;
    }
    if (first == 254) {
      uint16_t v;
      if (!Scalar(&v)) return false;
      if (v < 254) return Fail();  // a shorter form exists
      *n = v;
      return true;
    }
    uint32_t v;
    if (!Scalar(&v)) return false;
    if (v <= 0xFFFF) return Fail();
    *n = v;
    return true;
  }
  // Checks that |count| items of at least |width| bytes each can still follow.
  bool Fits(size_t count, size_t width) {
    if (failed_) return false;
    // Dividing avoids the overflow that count * width could have. With 20 bytes left, 20 / 8 is 2,
    // so three doubles are refused.
    if (width != 0 && count > Remaining() / width) return Fail();
    return true;
  }
  bool Raw(void* out, size_t n) {
    if (!Fits(n, 1)) return false;
    // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
    if (n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }

  bool Value(EncodableValue* out, int depth) {
    // Bounds the recursion, so nested input cannot use up the stack. The outermost value has depth
    // 0 and each list or map adds one.
    if (depth > kMaxNesting) return Fail();
    uint8_t tag;
    if (!Byte(&tag)) return false;
    switch (tag) {
      case kNull:
        *out = EncodableValue();
        return true;
      case kTrue:
        *out = EncodableValue(true);
        return true;
      case kFalse:
        *out = EncodableValue(false);
        return true;
      case kInt32: {
        int32_t v;
        if (!Scalar(&v)) return false;
        *out = EncodableValue(v);
        return true;
      }
      case kInt64: {
        int64_t v;
        if (!Scalar(&v)) return false;
        *out = EncodableValue(v);
        return true;
      }
      case kFloat64: {
        double v;
        if (!Scalar(&v)) return false;
        *out = EncodableValue(v);
        return true;
      }
      case kText: {
        size_t n;
        // The length is checked before the string is allocated, so a short message cannot claim a
        // huge text.
        if (!Size(&n) || !Fits(n, 1)) return false;
        std::string text(n, '\0');
        Raw(text.data(), n);
        *out = EncodableValue(std::move(text));
        return true;
      }
      case kUint8List:
        return Numbers<uint8_t>(out);
      case kInt32List:
        return Numbers<int32_t>(out);
      case kInt64List:
        return Numbers<int64_t>(out);
      case kFloat64List:
        return Numbers<double>(out);
      case kList: {
        size_t n;
        if (!Size(&n) || !Fits(n, 1)) return false;  // every value takes a byte at least
        EncodableList list;
        list.reserve(n);
        for (size_t i = 0; i < n; ++i) {
          EncodableValue item;
          if (!Value(&item, depth + 1)) return false;
          list.push_back(std::move(item));
        }
        *out = EncodableValue(std::move(list));
        return true;
      }
      case kMap: {
        size_t n;
        // A key and an item take at least one byte each, hence two bytes for an entry.
        if (!Size(&n) || !Fits(n, 2)) return false;
        EncodableMap map;
        map.reserve(n);
        // Keys are told apart by their encoded bytes: a plain scan for the small maps
        // that channels carry, a hash set for large ones so that decoding stays linear.
        std::vector<std::string_view> small_seen;
        std::unordered_set<std::string_view> seen;
        // With 16 entries the plain scan makes at most 120 comparisons.
        const bool small = n <= 16;
        for (size_t i = 0; i < n; ++i) {
          EncodableValue key, item;
          size_t key_start = pos_;
          if (!Value(&key, depth + 1)) return false;
          // The view points into the input buffer, which stays put while the map is read. The tag
          // is part of the bytes, so a 32-bit 1 and a 64-bit 1 are different keys.
          std::string_view key_bytes(reinterpret_cast<const char*>(data_ + key_start), pos_ - key_start);
          // A repeated key would be silently merged; it is not a valid encoding.
          if (small) {
            for (auto earlier : small_seen) {
              if (earlier == key_bytes) return Fail();
            }
            small_seen.push_back(key_bytes);
          } else if (!seen.insert(key_bytes).second) {
            return Fail();
          }
          if (!Value(&item, depth + 1)) return false;
          // Repeated keys were refused above, so the scan that Set makes is not needed.
          map.AppendUnchecked(std::move(key), std::move(item));
        }
        *out = EncodableValue(std::move(map));
        return true;
      }
      default:
        return Fail();
    }
  }

 private:
  template <typename T>
  bool Numbers(EncodableValue* out) {
    size_t n;
    if (!Size(&n) || !Fits(n, sizeof(T))) return false;
    std::vector<T> items(n);
    // Copies the items as one block, matching the packed form that the writer's Numbers produces.
    // Fits has bounded n, so the product cannot overflow.
    Raw(items.data(), n * sizeof(T));
    *out = EncodableValue(std::move(items));
    return true;
  }
  bool Fail() {
    failed_ = true;
    return false;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace

std::vector<uint8_t> EncodeValue(const EncodableValue& value) {
  std::vector<uint8_t> out;
  Writer(out).Value(value);
  return out;
}

std::optional<EncodableValue> DecodeValue(const uint8_t* data, size_t size) {
  Reader reader(data, size);
  EncodableValue value;
  // Bytes left over after the value make the whole input invalid.
  if (!reader.Value(&value, 0) || !reader.AtEnd()) return std::nullopt;
  return value;
}

// The name and the arguments follow each other without a count or header.
std::vector<uint8_t> EncodeMethodCall(const MethodCall& call) {
  std::vector<uint8_t> out;
  Writer writer(out);
  writer.Value(EncodableValue(call.method));
  writer.Value(call.arguments);
  return out;
}

std::optional<MethodCall> DecodeMethodCall(const uint8_t* data, size_t size) {
  Reader reader(data, size);
  EncodableValue name;
  MethodCall call;
  // The name must be a string; the arguments are then read from where it ended.
  if (!reader.Value(&name, 0) || !name.Is<std::string>()) return std::nullopt;
  if (!reader.Value(&call.arguments, 0) || !reader.AtEnd()) return std::nullopt;
  call.method = std::move(*name.GetIf<std::string>());
  return call;
}

std::vector<uint8_t> EncodeSuccessEnvelope(const EncodableValue& result) {
  std::vector<uint8_t> out;
  Writer writer(out);
  // The kind byte keeps even a null result from being empty: it is encoded as 0, 0, while an empty
  // reply means not implemented.
  writer.Byte(0);
  writer.Value(result);
  return out;
}

std::vector<uint8_t> EncodeErrorEnvelope(const MethodError& error) {
  std::vector<uint8_t> out;
  Writer writer(out);
  writer.Byte(1);
  writer.Value(EncodableValue(error.code));
  // An absent message is written as null, so there are always three values after the kind byte.
  writer.Value(error.message ? EncodableValue(*error.message) : EncodableValue());
  writer.Value(error.details);
  return out;
}

MethodResponse DecodeEnvelope(const uint8_t* data, size_t size) {
  MethodResponse response;
  if (size == 0) {
    response.kind = MethodResponse::Kind::kNotImplemented;
    return response;
  }
  // Set in advance, so that each early return below reports a malformed reply; the kind changes
  // only after everything has been read and checked.
  response.kind = MethodResponse::Kind::kMalformedReply;
  Reader reader(data, size);
  uint8_t kind;
  // Cannot fail, as the empty buffer was dealt with above.
  reader.Byte(&kind);
  if (kind == 0) {
    EncodableValue value;
    if (!reader.Value(&value, 0) || !reader.AtEnd()) return response;
    response.kind = MethodResponse::Kind::kSuccess;
    response.value = std::move(value);
    return response;
  }
  if (kind == 1) {
    EncodableValue code, message, details;
    if (!reader.Value(&code, 0) || !reader.Value(&message, 0) || !reader.Value(&details, 0) ||
        !reader.AtEnd()) {
      return response;
    }
    // The code must be text and the message text or null; the details may be of any type.
    if (!code.Is<std::string>() || !(message.Is<std::string>() || message.IsNull())) return response;
    response.kind = MethodResponse::Kind::kError;
    response.error.code = std::move(*code.GetIf<std::string>());
    if (auto* text = message.GetIf<std::string>()) response.error.message = std::move(*text);
    response.error.details = std::move(details);
    return response;
  }
  return response;
}

}  // namespace engine
