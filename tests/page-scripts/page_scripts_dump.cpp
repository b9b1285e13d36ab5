// Prints, as one JSON object, the scripts that the web view runs at the start of
// every document: the page object of each runtime (with a fresh nonce) and the
// app's page script (with a fresh token), built by the product's own code, so
// that page_scripts_test.js runs exactly what a page gets.
#include <iostream>

#include "app/printer_bridge.h"
#include "engine/manual_task_runner.h"
#include "json.h"
#include "page_calls.h"
#include "page_object.h"

int main() {
  engine::ManualTaskRunner runner;
  engine::InProcessMessenger messenger(runner);
  app::PrinterBridge bridge(messenger, []() -> app::Task<bool> { co_return true; });
  const std::string nonce = webview::MakePageNonce();
  std::cout << "{\"webkitgtk\":" << webview::JsonQuote(webview::WebKitGtkPageObjectScript(nonce))
            << ",\"webview2\":" << webview::JsonQuote(webview::WebView2PageObjectScript(nonce))
            << ",\"app\":" << webview::JsonQuote(bridge.script()) << ",\"nonce\":" << webview::JsonQuote(nonce)
            << ",\"token\":" << webview::JsonQuote(bridge.token()) << "}\n";
  return 0;
}
