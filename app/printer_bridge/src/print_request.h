// The checks of a page's "print" request, and the channel arguments it becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/encodable_value.h"

namespace app {

inline constexpr size_t kMaxDeviceLength = 512;     // UTF-16 code units
inline constexpr size_t kMaxTicketBytes = 65536;

struct PrintArguments {
  std::string device;
  std::vector<uint8_t> bytes;
  // The page asked to be told what became of the ticket ("confirm": true; any
  // other value, or none, is a plain print as it always was).
  bool confirm = false;
};

// The request entry that carries a ticket as base64 text in place of "bytes".
// The app's page script writes it when every item of the page's "bytes" is a
// byte, since a list of 65 536 numbers takes some 230 KB of JSON to write, send
// and read, and the text a third of that. It decides nothing: whatever the page
// sent, the request is checked here.
inline constexpr char kPackedBytesKey[] = "bytesBase64";

// Checks |request| in this order, stopping at the first failure: "device" is a
// text of 1 to 512 UTF-16 code units; "bytes" is a list of 1 to 65 536 items,
// each an integer from 0 to 255 (the scan stops at the first that is not), or,
// in its place and never beside it, "bytesBase64" is the canonical base64 text
// of 1 to 65 536 bytes.
// Yields the device text and the bytes when all pass, nullopt otherwise.
std::optional<PrintArguments> ValidatePrintRequest(const engine::EncodableMap& request);

// The "device" of a "status" request, by the same rule as print's: a text of 1
// to 512 UTF-16 code units. nullopt otherwise.
std::optional<std::string> ValidateStatusRequest(const engine::EncodableMap& request);

// The number of UTF-16 code units that |utf8| takes, as the page measures its
// text. Malformed UTF-8 is counted leniently: every byte that does not continue a
// sequence starts a unit, and four-byte sequences count two.
size_t Utf16Length(std::string_view utf8) noexcept;

}  // namespace app
