/*
 * Builds each runtime's script by copying the shared page object text and filling in its two
 * marks, the channel first and then the nonce. A nonce that fails the hexadecimal check yields an
 * empty string before anything is composed.
 */
#include "page_object.h"

#include "page_scripts.h"

namespace webview {
namespace {

constexpr std::string_view kChannelMark = "/* @channel@ */";
constexpr std::string_view kNonceMark = "@nonce@";

// Only the first occurrence changes; without the mark, the text stays as it is.
void ReplaceOnce(std::string& text, std::string_view mark, std::string_view by) {
  const size_t at = text.find(mark);
  if (at != std::string::npos) text.replace(at, mark.size(), by);
}

std::string ComposePageObject(std::string_view channel, std::string_view nonce) {
  if (nonce.empty() || nonce.find_first_not_of("0123456789abcdef") != std::string_view::npos) return {};
  std::string script = kPageObjectScript;
  ReplaceOnce(script, kChannelMark, channel);
  ReplaceOnce(script, kNonceMark, nonce);
  return script;
}

}  // namespace

std::string WebKitGtkPageObjectScript(std::string_view nonce) {
  return ComposePageObject(kWebKitGtkPageChannelScript, nonce);
}

std::string WebView2PageObjectScript(std::string_view nonce) {
  return ComposePageObject(kWebView2PageChannelScript, nonce);
}

}  // namespace webview
