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
  std::optional<std::vector<uint8_t>> bytes = ReadBytes(request.Find("bytes"));
  if (!bytes) return std::nullopt;
  const EncodableValue* confirm = request.Find("confirm");
  const bool* confirmed = confirm ? confirm->GetIf<bool>() : nullptr;
  return PrintArguments{std::move(*device), std::move(*bytes), confirmed != nullptr && *confirmed};
}

}  // namespace app
