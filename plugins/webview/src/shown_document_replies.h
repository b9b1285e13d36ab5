// Answers to page calls on a runtime that delivers them to whatever top-level
// document it shows at that moment, whichever document asked (WebView2's
// PostWebMessageAsJson). Each answer is tagged with the document generation that
// was shown when its call arrived; once the backend reports that a new document
// replaced it, answers still owed to the old one are dropped instead of landing
// in the new one. The answer also names the call's document key, which the page
// object checks on its side as well (see page_object.js).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

  // A new top-level document has replaced the one shown: answers owed to the
  // documents before it are dropped from now on.
  void DocumentReplaced();

  // The sink for a message that the shown document has just sent. An answer
  // posts nothing when the document has been replaced meanwhile, when this
  // object is gone, or when the message gave no address.
  PageReplySink ForShownDocument() const;

 private:
  struct Shown {
    uint64_t generation = 0;
    std::function<void(const std::string& json)> post;
  };
  std::shared_ptr<Shown> shown_;
};

}  // namespace webview
