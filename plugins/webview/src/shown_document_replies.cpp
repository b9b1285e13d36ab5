#include "shown_document_replies.h"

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
    : shown_(std::make_shared<Shown>(Shown{0, std::move(post)})) {}

ShownDocumentReplies::~ShownDocumentReplies() = default;

void ShownDocumentReplies::DocumentReplaced() { ++shown_->generation; }

PageReplySink ShownDocumentReplies::ForShownDocument() const {
  return [weak = std::weak_ptr<Shown>(shown_), generation = shown_->generation](const PageCallAddress& to, bool ok,
                                                                                  std::string payload) {
    auto shown = weak.lock();
    if (!shown || shown->generation != generation || to.id < 0) return;
    shown->post(ReplyJson(to, ok, payload));
  };
}

}  // namespace webview
