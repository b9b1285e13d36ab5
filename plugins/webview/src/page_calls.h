// The page-to-app call protocol shared by every backend.
//
// The page object sends each call as one JSON text:
//   {"id": <number>, "nonce": <text>, "name": <handler name>, "args": [<arguments>]}
// The nonce is a secret of the web view that only the page object of the top
// frame holds (it lives in a closure of the injected script), so a message that
// an inner frame posts to the runtime's channel directly is told apart even where
// the runtime does not say which frame sent it.
#pragma once

#include <cstdint>
#include <map>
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

// The handlers of one web view and the dispatch of page messages to them.
// UI thread only.
class PageCallDispatcher {
 public:
  explicit PageCallDispatcher(std::string nonce);

  const std::string& nonce() const { return nonce_; }

  void Add(const std::string& name, Handler handler);
  void Remove(const std::string& name);

  // Reads one page message and hands the call to its handler, or answers it at
  // once through |respond| with a rejection: from an inner frame (where the
  // runtime says so), too large, malformed, with the wrong nonce, or for a name
  // without a handler. |respond| runs at most once. Returns the call's id, or -1
  // when the message carried none.
  int64_t Dispatch(std::string_view message, bool from_top_frame, PageResponder respond);

 private:
  std::string nonce_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace webview
