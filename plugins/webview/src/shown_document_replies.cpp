#include "shown_document_replies.h"

#include <algorithm>

#include "json.h"

namespace webview {

std::string ReplyJson(const PageCallAddress& to, bool ok, const std::string& payload) {
  // The key is hexadecimal (the dispatcher reads no other), so it needs no escaping.
  std::string json = "{\"tillbrioReply\":" + std::to_string(to.id) + ",\"document\":\"" + to.document + "\"";
  json += ok ? ",\"ok\":true,\"value\":" + payload : ",\"ok\":false,\"error\":" + JsonQuote(payload);
  json += "}";
  return json;
}

ShownDocumentReplies::ShownDocumentReplies(std::function<void(const std::string& json)> post)
    : documents_(std::make_shared<Documents>()) {
  documents_->post = std::move(post);
}

ShownDocumentReplies::~ShownDocumentReplies() = default;

bool ShownDocumentReplies::Documents::Gone(const std::string& key) const {
  return std::find(gone.begin(), gone.end(), key) != gone.end();
}

void ShownDocumentReplies::Documents::Retire(std::string& key) {
  if (key.empty()) return;
  gone.push_back(std::move(key));
  key.clear();
  constexpr size_t kKept = 64;
  while (gone.size() > kKept) gone.pop_front();
}

void ShownDocumentReplies::NavigationStarted() { documents_->navigating = true; }

void ShownDocumentReplies::DocumentReplaced() {
  Documents& d = *documents_;
  d.Retire(d.shown);
  d.shown = std::move(d.coming);
  d.coming.clear();
  d.navigating = false;
}

void ShownDocumentReplies::NavigationEnded() {
  Documents& d = *documents_;
  if (!d.navigating) return;
  d.navigating = false;
  // What spoke meanwhile was the document still shown.
  if (d.shown.empty()) d.shown = std::move(d.coming);
  d.coming.clear();
}

void ShownDocumentReplies::AllDocumentsGone() {
  Documents& d = *documents_;
  d.Retire(d.shown);
  d.Retire(d.coming);
  d.navigating = false;
}

PageReplySink ShownDocumentReplies::ForMessage(std::string_view message) {
  Documents& d = *documents_;
  const auto head = ReadPageCallHead(message);
  const std::string key = head ? head->document : std::string();
  if (!key.empty() && key != d.shown && key != d.coming && !d.Gone(key)) {
    // A document has one key: a new one while a navigation is under way is the
    // coming document's, else the shown one's.
    if (d.navigating) d.coming = key;
    else d.shown = key;
  }
  return [weak = std::weak_ptr<Documents>(documents_)](const PageCallAddress& to, bool ok, std::string payload) {
    auto documents = weak.lock();
    if (!documents || to.id < 0 || documents->Gone(to.document)) return;
    documents->post(ReplyJson(to, ok, payload));
  };
}

}  // namespace webview
