// The page object's script for each runtime: the protocol part that both share
// (page_object.js) with the runtime's channel (page_channel.js in the backend's
// folder) and the web view's nonce built in.
#pragma once

#include <string>
#include <string_view>

namespace webview {

// Empty when |nonce| is not lowercase hexadecimal (as MakePageNonce draws it):
// the script quotes the nonce as it stands, which is only safe for that alphabet.
std::string WebKitGtkPageObjectScript(std::string_view nonce);
std::string WebView2PageObjectScript(std::string_view nonce);

}  // namespace webview
