// Conversions between the channel's UTF-8 texts and the UTF-16 texts of the
// Windows API. Thread-safe; they keep no state.
#pragma once

#include <string>

namespace host {

// Strict: an empty text or one that is not valid UTF-8 throws PrinterError
// "Nom d’imprimante invalide.", since the only texts converted this way are the
// device names that a transport is about to open.
std::wstring Utf8ToWide(const std::string& text);

// Lenient: never fails. Unpaired surrogates become the system's replacement
// character; an empty text gives an empty text.
std::string WideToUtf8(const std::wstring& text);

}  // namespace host
