#include "app/printer_bridge.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "app/method_call.h"
#include "base64url.h"
#include "bridge_platform.h"
#include "engine/trace_marks.h"
#include "print_request.h"

namespace app {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

namespace {

constexpr char kChannelName[] = "tillbrio/printer";
constexpr size_t kTokenBytes = 32;

constexpr char kRefused[] = "Cette page ne peut pas accéder aux imprimantes.";
constexpr char kUnknownAction[] = "Action imprimante inconnue.";
constexpr char kInvalidPrintData[] = "Données d’impression invalides.";
constexpr char kInvalidDevice[] = "Imprimante invalide.";
constexpr char kUnconfirmed[] = "Ticket envoyé. L’imprimante n’a pas confirmé l’impression.";
constexpr char kPrinterUnavailable[] = "Imprimante indisponible. Vérifiez la connexion avant de réessayer.";
constexpr char kPrintingUnavailable[] =
    "Impression indisponible. Utilisez une version récente de Tillbrio et vérifiez les réglages de l’appareil.";

std::string DrawToken() {
  uint8_t bytes[kTokenBytes];
  // Without a secret any page could call the printers; there is no safe way on.
  if (!FillSecureRandom(bytes, sizeof bytes)) std::abort();
  return EncodeBase64Url(bytes, sizeof bytes);
}

EncodableMap Failure(std::string text) { return EncodableMap{{"ok", false}, {"error", std::move(text)}}; }

EncodableMap Succeeded() { return EncodableMap{{"ok", true}}; }

// The page's text for a channel call that did not succeed. Only an error reply
// from the host carries a text for the page; a missing handler, a method that the
// host does not know and a reply that does not decode all mean an unusable host.
std::string FailureText(const MethodResponse& response) {
  if (response.kind == MethodResponse::Kind::kError) {
    return response.error.message ? *response.error.message : kPrinterUnavailable;
  }
  return kPrintingUnavailable;
}

// Compares the presented token with the secret in a time that does not depend on
// where they first differ.
bool IsToken(const std::string& presented, const std::string& token) {
  if (presented.size() != token.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(presented[i] ^ token[i]);
  }
  return difference == 0;
}

bool HasOnlyTextKeys(const EncodableMap& map) {
  for (const auto& [key, value] : map) {
    if (!key.Is<std::string>()) return false;
  }
  return true;
}

Task<EncodableMap> Answer(EncodableMap response) { co_return response; }

// The page's answer to a confirmed print from the host's {"outcome", "status",
// "text"}. A ticket that will not print is a failure like any other, with its
// outcome and status beside the text. The host answered with success, so the
// ticket was handed over: an answer that cannot be read is an unknown outcome,
// never a failure that would make the site send the ticket again.
EncodableMap ConfirmedAnswer(const EncodableValue& value) {
  const EncodableMap* answer = value.GetIf<EncodableMap>();
  const EncodableValue* outcome = answer ? answer->Find("outcome") : nullptr;
  const EncodableValue* status = answer ? answer->Find("status") : nullptr;
  const EncodableValue* text = answer ? answer->Find("text") : nullptr;
  const std::string* outcome_name = outcome ? outcome->GetIf<std::string>() : nullptr;
  const bool readable = outcome_name && status && status->Is<EncodableMap>() && text && text->Is<std::string>();
  if (readable && *outcome_name == "failed") {
    return EncodableMap{{"ok", false}, {"error", *text}, {"outcome", *outcome}, {"status", *status}};
  }
  if (readable && (*outcome_name == "printed" || *outcome_name == "queued" || *outcome_name == "unknown")) {
    return EncodableMap{{"ok", true}, {"outcome", *outcome}, {"status", *status}, {"text", *text}};
  }
  const EncodableMap nothingKnown{{"online", EncodableValue()}, {"paper", EncodableValue()},
                                  {"cover", EncodableValue()},  {"drawer", EncodableValue()},
                                  {"error", EncodableValue()},  {"jobs", EncodableValue()}};
  return EncodableMap{{"ok", true}, {"outcome", "unknown"}, {"status", nothingKnown}, {"text", kUnconfirmed}};
}

// Carries out an admitted request. Any exception that escapes becomes the
// "unavailable" answer in Serve.
Task<EncodableMap> Dispatch(engine::MethodChannel channel, std::string platform, EncodableMap request) {
  const EncodableValue* action = request.Find("action");
  const std::string* name = action ? action->GetIf<std::string>() : nullptr;
  if (!name) co_return Failure(kUnknownAction);

  if (*name == "list") {
    MethodResponse response = co_await InvokeMethodAsync(channel, "list");
    if (response.kind != MethodResponse::Kind::kSuccess) co_return Failure(FailureText(response));
    EncodableList devices;
    if (auto* list = response.value.GetIf<EncodableList>()) {
      devices = std::move(*list);
    } else if (!response.value.IsNull()) {
      co_return Failure(kPrintingUnavailable);
    }
    co_return EncodableMap{{"ok", true}, {"devices", std::move(devices)}, {"platform", std::move(platform)}};
  }

  if (*name == "settings") {
    MethodResponse response = co_await InvokeMethodAsync(channel, "settings");
    if (response.kind != MethodResponse::Kind::kSuccess) co_return Failure(FailureText(response));
    co_return Succeeded();
  }

  if (*name == "status") {
    std::optional<std::string> device = ValidateStatusRequest(request);
    if (!device) co_return Failure(kInvalidDevice);
    EncodableMap arguments;
    arguments.AppendUnchecked("device", std::move(*device));
    MethodResponse response = co_await InvokeMethodAsync(channel, "status", std::move(arguments));
    if (response.kind != MethodResponse::Kind::kSuccess) co_return Failure(FailureText(response));
    const EncodableMap* answer = response.value.GetIf<EncodableMap>();
    const EncodableValue* status = answer ? answer->Find("status") : nullptr;
    const EncodableValue* text = answer ? answer->Find("text") : nullptr;
    if (!status || !status->Is<EncodableMap>() || !text || !text->Is<std::string>()) {
      co_return Failure(kPrintingUnavailable);
    }
    co_return EncodableMap{{"ok", true}, {"status", *status}, {"text", *text}};
  }

  if (*name == "print") {
    std::optional<PrintArguments> print = ValidatePrintRequest(request);
    if (!print) co_return Failure(kInvalidPrintData);
    request = EncodableMap();  // The ticket now lives in |print| alone.
    const bool confirm = print->confirm;
    // A plain print sends exactly the two arguments that it always did.
    EncodableMap arguments{{"device", std::move(print->device)}, {"bytes", std::move(print->bytes)}};
    if (confirm) arguments.AppendUnchecked("confirm", true);
    engine::TraceMark("print-validated");
    MethodResponse response = co_await InvokeMethodAsync(channel, "print", std::move(arguments));
    engine::TraceMark("print-answered");
    if (response.kind != MethodResponse::Kind::kSuccess) co_return Failure(FailureText(response));
    if (!confirm) co_return Succeeded();
    co_return ConfirmedAnswer(response.value);
  }

  co_return Failure(kUnknownAction);
}

// The part of a call that waits: the origin check, then the request. Holds
// copies of everything it needs, so that it may outlive the bridge.
Task<EncodableMap> Serve(PrinterBridge::OriginCheck originCheck, engine::MethodChannel channel,
                         std::string platform, EncodableMap request) {
  // A failing origin check refuses the call like a "no": it never admits a page.
  bool admitted = false;
  try {
    if (originCheck) admitted = co_await originCheck();
  } catch (...) {
    admitted = false;
  }
  if (!admitted) co_return Failure(kRefused);
  engine::TraceMark("page-call-admitted");

  // From here on every failure is an answer to the page.
  std::optional<EncodableMap> response;
  try {
    if (HasOnlyTextKeys(request)) {
      response = co_await Dispatch(std::move(channel), std::move(platform), std::move(request));
    }
  } catch (...) {
    response.reset();
  }
  if (!response) co_return Failure(kPrintingUnavailable);
  co_return std::move(*response);
}

// The part of the page script that packs a ticket (see kPackedBytesKey). It only
// chooses how a request travels, never whether it is good: it packs the ticket
// when every item of "bytes" is a byte and the request would read the same as
// JSON either way, and otherwise hands the page's own request on, so that the
// app sees exactly what it always saw and answers as it always did. It runs
// before any script of the page, so it takes every built-in that it uses now;
// the page's request is read through its own data properties only (no getter of
// the request runs), and the items of "bytes" once each, as JSON.stringify would
// read them (when an item is not a byte, JSON.stringify reads them once more).
// Nothing here ever sees the token.
constexpr char kPackScript[] = R"JS(  const getPrototypeOf = Object.getPrototypeOf;
  const ownKeys = Object.keys;
  const descriptorOf = Object.getOwnPropertyDescriptor;
  const createObject = Object.create;
  const isArray = Array.isArray;
  const hasOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
  const ObjectPrototype = Object.prototype;
  const ArrayPrototype = Array.prototype;
  const ByteArray = Uint8Array;
  const Buffer = ArrayBuffer;
  const apply = Reflect.apply;
  const fromCharCode = String.fromCharCode;
  // The browser's own base64 encoders, native and so quick even in code that the
  // script engine has not optimised yet: the typed array's (which reads the
  // bytes as they are), else window.btoa (which needs them as a text first);
  // the written one below stands in where the realm has neither.
  const bytesToBase64 = typeof ByteArray.prototype.toBase64 === 'function' ? ByteArray.prototype.toBase64 : null;
  const nativeBase64 = typeof window.btoa === 'function' ? window.btoa : null;
  // Every pair of base64 letters, by the 12 bits that they spell.
  const pairs = (() => {
    const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    const all = createObject(null);
    for (let i = 0; i < 4096; i++) all[i] = letters[i >> 6] + letters[i & 63];
    return all;
  })();
  const toBase64 = (buffer, bytes, count) => {
    if (bytesToBase64) return apply(bytesToBase64, bytes, []);
    if (nativeBase64) {
      // Bytes as the characters U+0000 to U+00FF, 8 192 at a time (an argument
      // list has a limit), which the encoder takes as they are.
      let binary = '';
      for (let at = 0; at < count; at += 8192) {
        binary += apply(fromCharCode, null, new ByteArray(buffer, at, count - at < 8192 ? count - at : 8192));
      }
      return apply(nativeBase64, window, [binary]);
    }
    let text = '';
    let i = 0;
    for (; i + 2 < count; i += 3) {
      const group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      text += pairs[group >> 12] + pairs[group & 4095];
    }
    if (count - i === 1) text += pairs[bytes[i] << 4] + '==';
    if (count - i === 2) {
      const group = (bytes[i] << 16) | (bytes[i + 1] << 8);
      text += pairs[group >> 12] + pairs[group & 4095][0] + '=';
    }
    return text;
  };
  // The JSON of a page message may not pass 1 MiB (the web view refuses it
  // unread): a request is packed only when its unpacked form stays well below,
  // so that packing never turns that refusal into another answer.
  const kMessageLimit = 1048576 - 8192;
  const pack = request => {
    if (typeof request !== 'object' || request === null || getPrototypeOf(request) !== ObjectPrototype ||
        'toJSON' in ObjectPrototype) {
      return request;
    }
    const keys = ownKeys(request);
    const packed = createObject(null);
    let items;
    let size = 0;
    for (let k = 0; k < keys.length; k++) {
      const key = keys[k];
      const property = descriptorOf(request, key);
      if (property === undefined || !hasOwn(property, 'value') || key === '@packedKey@') return request;
      const value = property.value;
      const kind = typeof value;
      if (key === 'bytes') {
        items = value;
        continue;
      }
      if (kind === 'string') size += 6 * value.length;
      else if (kind !== 'number' && kind !== 'boolean' && kind !== 'undefined' && value !== null) return request;
      size += 6 * key.length + 32;
      packed[key] = value;
    }
    // Only a print reads the ticket.
    if (packed.action !== 'print') return request;
    if (!isArray(items) || getPrototypeOf(items) !== ArrayPrototype || 'toJSON' in ArrayPrototype ||
        hasOwn(items, 'toJSON')) {
      return request;
    }
    const count = items.length;
    if (count < 1 || count > @maxBytes@ || size + 4 * count > kMessageLimit) return request;
    const buffer = new Buffer(count);
    const bytes = new ByteArray(buffer);
    for (let i = 0; i < count; i++) {
      const item = items[i];
      if (typeof item !== 'number' || !(item >= 0 && item <= 255) || (item | 0) !== item) return request;
      bytes[i] = item;
    }
    packed['@packedKey@'] = toBase64(buffer, bytes, count);
    return packed;
  };
)JS";

}  // namespace

PrinterBridge::PrinterBridge(engine::BinaryMessenger& messenger, OriginCheck originCheck)
    : _originCheck(std::move(originCheck)),
      _platform(BridgePlatformName()),
      _channel(messenger, kChannelName),
      _token(DrawToken()) {}

std::string PrinterBridge::script() const {
  // `invoke` is the only reader of the token, and it hands the token to nothing
  // that a page script can replace: the web view's call function is taken when
  // the document starts (the web view's page object runs first), not looked up
  // on `window` at each call, and strict mode keeps hooks from reaching this
  // code's frames through `caller`. The token is base64url text, which JSON
  // carries between quotes unescaped.
  std::string pack = kPackScript;
  const auto replace = [&pack](std::string_view mark, const std::string& with) {
    for (size_t at = pack.find(mark); at != std::string::npos; at = pack.find(mark, at + with.size())) {
      pack.replace(at, mark.size(), with);
    }
  };
  replace("@packedKey@", kPackedBytesKey);
  replace("@maxBytes@", std::to_string(kMaxTicketBytes));
  std::string script;
  script += "(() => {\n";
  script += "  'use strict';\n";
  script += "  if (window.top !== window.self) return;\n";
  script += "  const token = \"" + _token + "\";\n";
  script += "  const callHandler = window.tillbrioWebView?.callHandler;\n";
  script += pack;
  script += "  window.tillbrioPrinter = { invoke: async request => {\n";
  script +=
      "    if (!callHandler) throw new Error('L’application prépare la connexion imprimante. Réessayez.');\n";
  script += "    let sent = request;\n";
  script += "    try {\n";
  script += "      sent = pack(request);\n";
  script += "    } catch (error) {\n";
  script += "      // A proxy's trap that throws: the request goes as the page made it.\n";
  script += "    }\n";
  script += "    return await callHandler('tillbrioPrinter', token, sent);\n";
  script += "  }};\n";
  script += "})();\n";
  return script;
}

Task<EncodableMap> PrinterBridge::handle(const EncodableList& arguments) const {
  // The admission tests that need no wait are made now, in their order; the
  // origin check comes last, when the task runs.
  if (arguments.size() != 2) return Answer(Failure(kRefused));
  const std::string* token = arguments[0].GetIf<std::string>();
  if (!token || !IsToken(*token, _token)) return Answer(Failure(kRefused));
  const EncodableMap* request = arguments[1].GetIf<EncodableMap>();
  if (!request) return Answer(Failure(kRefused));
  return Serve(_originCheck, _channel, _platform, *request);
}

}  // namespace app
