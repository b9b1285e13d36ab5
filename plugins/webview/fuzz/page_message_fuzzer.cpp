// Page messages are untrusted: any bytes must parse or be refused without a
// crash, and whatever parses must encode back to JSON that parses again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json.h"
#include "page_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = webview::ParseJson(text);
  if (auto* value = std::get_if<engine::EncodableValue>(&parsed)) {
    auto encoded = webview::EncodeJson(*value);
    if (!encoded || !std::holds_alternative<engine::EncodableValue>(webview::ParseJson(*encoded))) __builtin_trap();
  }
  webview::PageCallDispatcher dispatcher("nonce");
  dispatcher.Add("echo", [](engine::EncodableList arguments, webview::HandlerReply reply) {
    reply.Resolve(engine::EncodableValue(std::move(arguments)));
  });
  dispatcher.Dispatch(text, true, [](const webview::PageCallAddress&, bool, std::string) {});
  return 0;
}
