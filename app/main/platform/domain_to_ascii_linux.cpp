// International domain names on Linux: libidn2, with Unicode TR46 non-transitional
// processing and NFC of the input, which is what WebKit and Chromium apply.
#include <idn2.h>

#include <cstdint>
#include <memory>

#include "domain_to_ascii.h"

namespace app {

std::optional<std::string> domainToAscii(std::string_view name) {
  // libidn2 reads up to the first NUL.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string input(name);
  char* output = nullptr;
  const int status = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()),
                                    reinterpret_cast<std::uint8_t**>(&output), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  const std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
  if (status != IDN2_OK || !output) return std::nullopt;
  return std::string(output);
}

}  // namespace app
