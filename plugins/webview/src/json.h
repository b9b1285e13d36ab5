// JSON text to and from channel values, for what crosses between a page and the
// app. Both directions are bounded, because the page side is untrusted: a text
// larger than kMaxJsonBytes or nested deeper than kMaxJsonDepth is refused, never
// parsed.
//
// Numbers: JavaScript has one number type, so a value that is whole and within
// +-2^53 (what JavaScript represents exactly) becomes an integer, int32 when it
// fits and int64 otherwise, the same choice the standard codec makes; any other
// number becomes a double. Object keys become text keys, in the page's order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/encodable_value.h"

namespace webview {

// A full ticket (65 536 numbers of up to three digits) takes about 262 KB; 1 MiB
// leaves room for that four times over while keeping the UI thread's worst case
// (half a million small values) short: see page_message_bench.
inline constexpr size_t kMaxJsonBytes = 1024 * 1024;
inline constexpr int kMaxJsonDepth = 64;

// Parses one JSON text (surrounding white space allowed). Yields the value, or
// the reason for refusing it.
std::variant<engine::EncodableValue, std::string> ParseJson(std::string_view text);

// Encodes |value| as JSON. Byte buffers and typed lists become arrays of
// numbers; map keys that are not texts are written as their JSON text; numbers
// that JSON cannot hold (NaN, infinities) become null; invalid UTF-8 in texts is
// replaced by U+FFFD. Yields nullopt when the value is nested too deeply.
std::optional<std::string> EncodeJson(const engine::EncodableValue& value);

// A JSON string literal for |text|, with the quotes.
std::string JsonQuote(std::string_view text);

}  // namespace webview
