// Answers to page calls on a runtime that delivers them to whatever top-level
// document it shows at that moment, whichever document asked (WebView2's
// PostWebMessageAsJson), and that does not order a page's messages with the
// events of navigations: a new document's first call may come before the
// runtime says that the document changed, and an old document's last call
// after it.
//
// So documents are told apart by the key that the page object draws for each
// of them (see page_object.js), not by when their messages arrive. A key
// learnt while a navigation is under way belongs to the document it brings;
// when the runtime reports that a new document replaced the one shown, the key
// of the replaced one is retired, and answers still owed to a retired key are
// dropped instead of landing in another document. Every other answer is posted
// once; the page object also checks the key on its side.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "page_calls.h"

namespace webview {

// The answer's JSON text:
//   {"tillbrioReply":<id>,"document":"<key>","ok":true,"value":<value JSON>}
//   {"tillbrioReply":<id>,"document":"<key>","ok":false,"error":<message>}
std::string ReplyJson(const PageCallAddress& to, bool ok, const std::string& payload);

// UI thread only.
class ShownDocumentReplies {
 public:
  // |post| hands one answer's JSON text to the runtime for the document shown.
  // It never runs after this object is gone.
  explicit ShownDocumentReplies(std::function<void(const std::string& json)> post);
  ~ShownDocumentReplies();
  ShownDocumentReplies(const ShownDocumentReplies&) = delete;
  ShownDocumentReplies& operator=(const ShownDocumentReplies&) = delete;

  // A navigation of the top document has started: it may bring a new document.
  void NavigationStarted();
  // A new top-level document has replaced the one shown (ContentLoading): the
  // replaced document's answers are dropped from now on.
  void DocumentReplaced();
  // The navigation under way ended without a new document (a download, a
  // cancellation): the document shown stays.
  void NavigationEnded();
  // Every document of the web view is gone (its renderer or its runtime ended).
  void AllDocumentsGone();

  // The sink for |message|, which the shown document or the one coming has just
  // sent. An answer posts nothing when the message's document is gone by then,
  // when this object is gone, or when the message gave no address.
  PageReplySink ForMessage(std::string_view message);

 private:
  struct Documents {
    std::function<void(const std::string& json)> post;
    // The key of the document shown, and of the one a navigation under way
    // brings, once they have spoken.
    std::string shown;
    std::string coming;
    bool navigating = false;
    // Keys of documents that are gone, the latest last; a few dozen are kept,
    // far more than answers are ever held across navigations.
    std::deque<std::string> gone;
    bool Gone(const std::string& key) const;
    void Retire(std::string& key);
  };
  std::shared_ptr<Documents> documents_;
};

}  // namespace webview
