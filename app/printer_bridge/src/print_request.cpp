#include "print_request.h"

#include <type_traits>

namespace app {

using engine::EncodableList;
using engine::EncodableValue;

size_t Utf16Length(std::string_view utf8) noexcept {
  size_t units = 0;
  for (unsigned char byte : utf8) {
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // characters beyond U+FFFF take a surrogate pair
  }
  return units;
}

namespace {

bool ToByte(const EncodableValue& item, uint8_t* out) {
  int64_t n;
  if (!item.GetInteger(&n) || n < 0 || n > 255) return false;
  *out = static_cast<uint8_t>(n);
  return true;
}

template <typename Number>
bool ToByte(Number item, uint8_t* out) {
  if constexpr (std::is_integral_v<Number>) {
    if (item < 0 || item > 255) return false;
    *out = static_cast<uint8_t>(item);
    return true;
  } else {
    return false;  // a double is not an integer, whatever its value
  }
}

// Reads one kind of list; page arrays arrive as value lists, and the channel's
// typed number lists count as lists too.
template <typename List>
std::optional<std::vector<uint8_t>> ReadBytes(const List& items) {
  if (items.empty() || items.size() > kMaxTicketBytes) return std::nullopt;
  std::vector<uint8_t> bytes(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (!ToByte(items[i], &bytes[i])) return std::nullopt;
  }
  return bytes;
}

std::optional<std::vector<uint8_t>> ReadBytes(const EncodableValue* value) {
  if (!value) return std::nullopt;
  if (const auto* list = value->GetIf<EncodableList>()) return ReadBytes(*list);
  if (const auto* list = value->GetIf<std::vector<uint8_t>>()) return ReadBytes(*list);
  if (const auto* list = value->GetIf<std::vector<int32_t>>()) return ReadBytes(*list);
  if (const auto* list = value->GetIf<std::vector<int64_t>>()) return ReadBytes(*list);
  if (const auto* list = value->GetIf<std::vector<double>>()) return ReadBytes(*list);
  return std::nullopt;
}

// The value of one letter of the base64 alphabet (RFC 4648, section 4), or -1.
int Base64Value(unsigned char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a' + 26;
  if (letter >= '0' && letter <= '9') return letter - '0' + 52;
  if (letter == '+') return 62;
  if (letter == '/') return 63;
  return -1;
}

// Reads the packed form of a ticket: base64 text in its one canonical spelling
// (groups of four letters, "=" only to pad the last group, unused bits zero),
// for 1 to 65 536 bytes. Anything else is not a ticket.
std::optional<std::vector<uint8_t>> ReadPackedBytes(const EncodableValue& value) {
  const std::string* text = value.GetIf<std::string>();
  if (!text || text->empty() || text->size() % 4 != 0) return std::nullopt;
  if (text->size() > (kMaxTicketBytes + 2) / 3 * 4) return std::nullopt;
  const size_t padding = text->ends_with("==") ? 2 : text->ends_with('=') ? 1 : 0;
  const size_t size = text->size() / 4 * 3 - padding;
  if (size < 1 || size > kMaxTicketBytes) return std::nullopt;
  std::vector<uint8_t> bytes(size);
  size_t out = 0;
  for (size_t at = 0; at < text->size(); at += 4) {
    const bool last = at + 4 == text->size();
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const unsigned char letter = static_cast<unsigned char>((*text)[at + k]);
      int digit = Base64Value(letter);
      if (digit < 0) {
        if (!(last && letter == '=' && k >= 4 - padding)) return std::nullopt;
        digit = 0;
      }
      group = group << 6 | static_cast<uint32_t>(digit);
    }
    // A padded group must leave its unused bits zero, or two texts would spell
    // the same ticket.
    if (last && padding == 1 && (group & 0xFF) != 0) return std::nullopt;
    if (last && padding == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    for (int shift = 16; shift >= 0 && out < size; shift -= 8) bytes[out++] = static_cast<uint8_t>(group >> shift);
  }
  return bytes;
}

// The ticket of a print request: today's "bytes" list, or the packed text that
// the app's page script sends in its place when every item is a byte. A request
// with both, or with a packed text that does not read, has no ticket.
std::optional<std::vector<uint8_t>> ReadTicket(const engine::EncodableMap& request) {
  const EncodableValue* packed = request.Find(kPackedBytesKey);
  if (!packed) return ReadBytes(request.Find("bytes"));
  if (request.Find("bytes")) return std::nullopt;
  return ReadPackedBytes(*packed);
}

}  // namespace

std::optional<std::string> ValidateStatusRequest(const engine::EncodableMap& request) {
  const EncodableValue* device = request.Find("device");
  const std::string* text = device ? device->GetIf<std::string>() : nullptr;
  if (!text) return std::nullopt;
  size_t length = Utf16Length(*text);
  if (length < 1 || length > kMaxDeviceLength) return std::nullopt;
  return *text;
}

std::optional<PrintArguments> ValidatePrintRequest(const engine::EncodableMap& request) {
  std::optional<std::string> device = ValidateStatusRequest(request);
  if (!device) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes = ReadTicket(request);
  if (!bytes) return std::nullopt;
  const EncodableValue* confirm = request.Find("confirm");
  const bool* confirmed = confirm ? confirm->GetIf<bool>() : nullptr;
  return PrintArguments{std::move(*device), std::move(*bytes), confirmed != nullptr && *confirmed};
}

}  // namespace app
