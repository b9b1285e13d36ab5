/*
 * Cuts the name out of a device identifier and rejects one that C interfaces could misread, using
 * a UTF-8 check that decodes each sequence to its code point.
 */
#include "device_name.h"

#include "printer_error.h"

namespace host {

bool IsStrictUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    char32_t code;
    char32_t smallest;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
      smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
      smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
      smallest = 0x10000;
    } else {
      // Continuation bytes out of place, C0/C1 (always overlong) and F5 and above.
      return false;
    }
    // Since i is below the size, the subtraction cannot wrap; this check keeps the loop below
    // inside the text.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 82 80 decodes to 0x80, below the 0x800 that
    // three bytes require, and ED A0 80 gives the surrogate 0xD800.
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string DeviceNameFrom(const std::string& device_id, std::size_t prefix_length) {
  // substr throws when the start lies beyond the end, hence the size test first.
  const std::string name = device_id.size() > prefix_length ? device_id.substr(prefix_length) : std::string();
  if (name.empty() || name.find('\0') != std::string::npos || !IsStrictUtf8(name)) {
    throw PrinterError("Nom d’imprimante invalide.");
  }
  return name;
}

}  // namespace host
