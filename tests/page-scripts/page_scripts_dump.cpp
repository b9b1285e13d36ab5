// Prints, as one JSON object on its first line, the scripts that the web view
// runs at the start of every document: the page object of each runtime (with a
// fresh nonce) and the app's page script (with a fresh token), built by the
// product's own code, so that page_scripts_test.js runs exactly what a page gets.
//
// Then answers page messages as the product does, one JSON line per line read:
//   {"dispatch":<message text>,"top":<bool>}
//     hands the text to the web view's dispatcher (|top| is the runtime's word
//     that the top frame posted it), with the app's bridge as its
//     "tillbrioPrinter" handler, as the home screen registers it, and a printer
//     host that answers every call. Prints {"admitted":<bool>,"id":<n>,
//     "document":<key>,"ok":<bool>,"payload":<text>,"reply":<text>}: whether
//     the call reached the host, the address that the dispatcher read (id -1
//     when none), the answer that the runtime hands to the page, and that answer
//     as WebView2's backend posts it.
//   {"reply":{"id":<n>,"document":<key>,"ok":<bool>,"payload":<text>}}
//     prints {"reply":<text>}, an answer as WebView2's backend posts it.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "app/printer_bridge.h"
#include "engine/manual_task_runner.h"
#include "engine/method_channel.h"
#include "json.h"
#include "page_calls.h"
#include "page_object.h"
#include "shown_document_replies.h"

namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

const EncodableValue* Member(const EncodableValue& value, const char* key) {
  const auto* map = value.GetIf<EncodableMap>();
  return map ? map->Find(key) : nullptr;
}

std::string Text(const EncodableValue* value) {
  const auto* text = value ? value->GetIf<std::string>() : nullptr;
  return text ? *text : std::string();
}

int64_t Number(const EncodableValue* value) {
  if (const auto* small = value ? value->GetIf<int32_t>() : nullptr) return *small;
  if (const auto* large = value ? value->GetIf<int64_t>() : nullptr) return *large;
  return -1;
}

bool Flag(const EncodableValue* value) {
  const auto* flag = value ? value->GetIf<bool>() : nullptr;
  return flag && *flag;
}

}  // namespace

int main() {
  engine::ManualTaskRunner runner;
  engine::InProcessMessenger messenger(runner);
  app::PrinterBridge bridge(messenger, []() -> app::Task<bool> { co_return true; });

  // The printer host: every call that reaches it was admitted by the bridge.
  bool reached_host = false;
  std::string printed = "null";  // the bytes of a print that reached it, as a JSON list
  engine::MethodChannel host(messenger, "tillbrio/printer");
  host.SetMethodCallHandler([&](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
    reached_host = true;
    const EncodableValue* bytes = Member(call.arguments, "bytes");
    if (const auto* buffer = bytes ? bytes->GetIf<std::vector<uint8_t>>() : nullptr) {
      printed = "[";
      for (size_t i = 0; i < buffer->size(); ++i) printed += (i ? "," : "") + std::to_string((*buffer)[i]);
      printed += "]";
    }
    if (call.method == "list") {
      reply->Success(EncodableValue(EncodableList{}));
    } else {
      reply->Success();
    }
  });

  webview::PageCallDispatcher dispatcher(webview::MakePageNonce());
  dispatcher.Add("tillbrioPrinter", [&](EncodableList arguments, webview::HandlerReply reply) {
    app::Detach(bridge.handle(arguments),
                [reply](EncodableMap response) { reply.Resolve(EncodableValue(std::move(response))); });
  });

  const std::string& nonce = dispatcher.nonce();
  std::cout << "{\"webkitgtk\":" << webview::JsonQuote(webview::WebKitGtkPageObjectScript(nonce))
            << ",\"webview2\":" << webview::JsonQuote(webview::WebView2PageObjectScript(nonce))
            << ",\"app\":" << webview::JsonQuote(bridge.script()) << ",\"nonce\":" << webview::JsonQuote(nonce)
            << ",\"token\":" << webview::JsonQuote(bridge.token()) << "}" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    auto parsed = webview::ParseJson(line);
    const auto* command = std::get_if<EncodableValue>(&parsed);
    if (!command) return 2;
    if (const auto* reply = Member(*command, "reply")) {
      webview::PageCallAddress to{Number(Member(*reply, "id")), Text(Member(*reply, "document"))};
      std::cout << "{\"reply\":"
                << webview::JsonQuote(webview::ReplyJson(to, Flag(Member(*reply, "ok")),
                                                         Text(Member(*reply, "payload"))))
                << "}" << std::endl;
      continue;
    }
    reached_host = false;
    printed = "null";
    bool answered = false;
    webview::PageCallAddress to;
    bool ok = false;
    std::string payload;
    dispatcher.Dispatch(Text(Member(*command, "dispatch")), Flag(Member(*command, "top")),
                        [&](const webview::PageCallAddress& address, bool answer_ok, std::string answer) {
                          answered = true;
                          to = address;
                          ok = answer_ok;
                          payload = std::move(answer);
                        });
    runner.RunUntilIdle();
    if (!answered) return 3;  // every call here is answered once the runner is idle
    std::cout << "{\"admitted\":" << (reached_host ? "true" : "false") << ",\"printed\":" << printed << ",\"id\":" << to.id
              << ",\"document\":" << webview::JsonQuote(to.document) << ",\"ok\":" << (ok ? "true" : "false")
              << ",\"payload\":" << webview::JsonQuote(payload)
              << ",\"reply\":" << webview::JsonQuote(webview::ReplyJson(to, ok, payload)) << "}" << std::endl;
  }
  return 0;
}
