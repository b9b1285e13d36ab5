// International domain names in the form in which browsers send and report
// them: every label that is not plain ASCII becomes its A-label ("xn--..."), as
// the IDNA processing of Unicode TR46 (non-transitional, as browsers do it)
// prescribes. Written with the platform's maintained IDNA code, one file per
// platform (platform/domain_to_ascii_*.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// |name| is UTF-8 with its percent escapes already decoded. Returns the name in
// ASCII, lower case, or nothing when it is no valid international name (bad
// UTF-8, a character that IDNA forbids, an "xn--" label that is not valid
// Punycode, ...). Pure and thread-safe.
[[nodiscard]] std::optional<std::string> domainToAscii(std::string_view name);

}  // namespace app
