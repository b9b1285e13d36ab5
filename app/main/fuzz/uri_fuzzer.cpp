// Feeds arbitrary bytes to the parser and the address rules. Beyond not crashing,
// a parsed text form must parse back to itself, and the edition rule must never
// accept what the server rule refuses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "address_rules.h"
#include "uri.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto uri = app::Uri::parse(text)) {
    const auto form = uri->toString();
    const auto again = app::Uri::parse(form);
    if (!again || !(*again == *uri) || again->toString() != form) std::abort();
    (void)app::isSameOrigin(uri, form);
  }
  const auto server = app::validateServerAddress(text);
  const auto edition = app::validateEditionAddress(text);
  if (edition && (!server || !(*server == *edition))) std::abort();
  if (edition && !app::isSameOrigin(edition, edition->toString())) std::abort();
  return 0;
}
