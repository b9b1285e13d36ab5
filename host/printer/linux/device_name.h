// The name part of a device identifier ("printer:<queue>", "serial:<path>"), as
// the C interfaces of CUPS and the kernel will receive it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// The identifier from byte |prefix_length| on. Throws PrinterError with
// "Nom d’imprimante invalide." when that rest is empty, is not strict UTF-8
// (truncated, overlong, surrogate or beyond U+10FFFF sequences), or holds a NUL
// byte, which C interfaces would take for the end of a shorter name.
std::string DeviceNameFrom(const std::string& device_id, std::size_t prefix_length);

// Strict UTF-8, as above; an empty text is valid.
bool IsStrictUtf8(std::string_view text);

}  // namespace host
