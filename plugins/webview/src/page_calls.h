// The page-to-app call protocol shared by every backend.
//
// The page object (page_object.js) sends each call as one JSON text, always
// written in this form and order, without spaces:
//   {"id":<digits>,"document":"<hex>","nonce":"<text>","name":<text>,"args":[<arguments>]}
// The id numbers the calls of one document; the document key is drawn afresh by
// the page object of each document. They open the message in a fixed form so
// that the answer can be addressed even when the rest is refused unread.
// The nonce is a secret of the web view that only the page object of the top
// frame holds (it lives in a closure of the injected script), so a message that
// an inner frame posts to the runtime's channel directly is told apart even where
// the runtime does not say which frame sent it. Whether a message came from the
// top frame is the runtime's word alone; nothing in the message can claim it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "answer_state.h"
#include "webview/webview.h"

namespace webview {

// Texts of the Errors that reject a page's promise without the app's word.
inline constexpr char kRejectInnerFrame[] = "Appel refusé : seule la page principale peut appeler l’application.";
inline constexpr char kRejectMalformed[] = "Appel refusé : message invalide";
inline constexpr char kRejectTooLarge[] = "Appel refusé : message trop volumineux";
inline constexpr char kRejectUnknownHandler[] = "Aucun gestionnaire de ce nom : ";
inline constexpr char kRejectUnanswered[] = "L’application n’a pas répondu.";
inline constexpr char kRejectUnencodable[] = "Réponse de l’application impossible à transmettre.";

// A random secret for a web view's page object: 32 bytes from the system's
// secure source, as 64 hexadecimal digits.
std::string MakePageNonce();

// Where the answer to a page call goes: the call's id and its document's key as
// the message's head gives them; id -1 and no key when the head is unreadable,
// which the page object never sends.
struct PageCallAddress {
  int64_t id = -1;
  std::string document;
};

// The address that |message| opens with, if it opens with one in the page
// object's form.
std::optional<PageCallAddress> ReadPageCallHead(std::string_view message);

// What a backend does with the answer to a page call: |ok| with the reply
// value's JSON text, or not |ok| with the error message. Runs once per message,
// on the UI thread, possibly inside Dispatch.
using PageReplySink = std::function<void(const PageCallAddress& to, bool ok, std::string payload)>;

// The handlers of one web view and the dispatch of page messages to them.
// UI thread only.
class PageCallDispatcher {
 public:
  explicit PageCallDispatcher(std::string nonce);

  const std::string& nonce() const { return nonce_; }

  void Add(const std::string& name, Handler handler);
  void Remove(const std::string& name);

  // Reads one page message and hands the call to its handler, or answers it at
  // once through |reply| with a rejection: from an inner frame (|from_top_frame|
  // is the runtime's word), too large, malformed, with the wrong nonce, or for a
  // name without a handler. |reply| runs exactly once, with the message's
  // address: inside this call for a rejection or a handler that answers at
  // once, later for one that answers later.
  void Dispatch(std::string_view message, bool from_top_frame, PageReplySink reply);

 private:
  std::string nonce_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace webview
