// The app's end of the printing road: the per-run bridge token, the page script
// that the web view injects into every top-level page, and the handler of the
// page's calls, which admits them, checks them and forwards them to the host over
// the method channel "tillbrio/printer".
#pragma once

#include <functional>
#include <string>

#include "app/task.h"
#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"

namespace app {

class PrinterBridge {
 public:
  // Answers whether the page that the web view currently shows belongs to the
  // configured site. Asked afresh for every admitted call.
  using OriginCheck = std::function<Task<bool>()>;

  // Draws the token from the platform's secure random source; ends the process if
  // there is none, since a bridge without a secret would admit any page.
  // |messenger| must outlive the bridge and every `handle` task. UI thread only.
  PrinterBridge(engine::BinaryMessenger& messenger, OriginCheck originCheck);
  PrinterBridge(const PrinterBridge&) = delete;
  PrinterBridge& operator=(const PrinterBridge&) = delete;

  // The per-run secret that the page script passes with every call: 44
  // characters of base64url with "=" padding. Never logged, never answered.
  const std::string& token() const { return _token; }

  // The page script, the same text on every call.
  std::string script() const;

  // Handles one page call, |arguments| being the values that the page passed (the
  // token and the request). Yields the bridge response: {"ok": true, ...} or
  // {"ok": false, "error": <French text>}; it never fails. The arguments are read
  // before this returns; the task neither uses the bridge nor the arguments once
  // started, so it may outlive both. Calls are independent: several may be in
  // flight. UI thread only.
  Task<engine::EncodableMap> handle(const engine::EncodableList& arguments) const;

 private:
  OriginCheck _originCheck;
  std::string _platform;
  engine::MethodChannel _channel;
  std::string _token;
};

}  // namespace app
