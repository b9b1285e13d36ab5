#include "page_calls.h"

#include <random>
#include <variant>

#include "engine/trace_marks.h"
#include "json.h"

namespace webview {

HandlerReply::State::~State() {
  if (respond) respond(false, kRejectUnanswered);
}

HandlerReply::HandlerReply(std::shared_ptr<State> state) : state_(std::move(state)) {}

void HandlerReply::Resolve(engine::EncodableValue value) const {
  if (!state_ || !state_->respond) return;
  auto respond = std::exchange(state_->respond, nullptr);
  if (auto json = EncodeJson(value)) {
    respond(true, std::move(*json));
  } else {
    respond(false, kRejectUnencodable);
  }
}

void HandlerReply::Reject(std::string message) const {
  if (!state_ || !state_->respond) return;
  auto respond = std::exchange(state_->respond, nullptr);
  respond(false, std::move(message));
}

NavigationAnswer::NavigationAnswer(std::shared_ptr<State> state) : state_(std::move(state)) {}

void NavigationAnswer::operator()(NavigationDecision decision) const {
  if (!state_ || !state_->apply) return;
  std::exchange(state_->apply, nullptr)(decision);
}

NewWindowAnswer::NewWindowAnswer(std::shared_ptr<State> state) : state_(std::move(state)) {}

void NewWindowAnswer::operator()(bool handled) const {
  if (!state_ || !state_->apply) return;
  std::exchange(state_->apply, nullptr)(handled);
}

std::string MakePageNonce() {
  // std::random_device reads the system's secure source on both platforms
  // (getrandom on Linux, rand_s on Windows).
  std::random_device source;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string nonce;
  for (int i = 0; i < 8; ++i) {
    const uint32_t word = source();
    for (int k = 0; k < 8; ++k) nonce += kHex[(word >> (4 * k)) & 0xF];
  }
  return nonce;
}

PageCallDispatcher::PageCallDispatcher(std::string nonce) : nonce_(std::move(nonce)) {}

void PageCallDispatcher::Add(const std::string& name, Handler handler) { handlers_[name] = std::move(handler); }

void PageCallDispatcher::Remove(const std::string& name) { handlers_.erase(name); }

int64_t PageCallDispatcher::Dispatch(std::string_view message, bool from_top_frame, PageResponder respond) {
  if (!from_top_frame) {
    respond(false, kRejectInnerFrame);
    return -1;
  }
  if (message.size() > kMaxJsonBytes) {
    respond(false, kRejectTooLarge);
    return -1;
  }
  auto parsed = ParseJson(message);
  engine::TraceMark("page-message-parsed");
  auto* envelope = std::get_if<engine::EncodableValue>(&parsed);
  const auto* map = envelope ? envelope->GetIf<engine::EncodableMap>() : nullptr;
  if (!map) {
    respond(false, kRejectMalformed);
    return -1;
  }
  int64_t id = -1;
  if (const auto* id_value = map->Find("id")) {
    if (!id_value->GetInteger(&id) || id < 0) id = -1;
  }
  const auto* nonce = map->Find("nonce");
  const auto* name = map->Find("name");
  // The envelope is ours and not const; the arguments are moved out of it.
  auto* args = const_cast<engine::EncodableValue*>(map->Find("args"));
  if (!nonce || !nonce->Is<std::string>() || !name || !name->Is<std::string>() || !args ||
      !args->Is<engine::EncodableList>()) {
    respond(false, kRejectMalformed);
    return id;
  }
  // Without the nonce the message did not come from the top frame's page object.
  if (*nonce->GetIf<std::string>() != nonce_) {
    respond(false, kRejectInnerFrame);
    return id;
  }
  const std::string& handler_name = *name->GetIf<std::string>();
  const auto found = handlers_.find(handler_name);
  if (found == handlers_.end() || !found->second) {
    respond(false, kRejectUnknownHandler + handler_name);
    return id;
  }
  // Copy the handler: it may replace or remove itself while it runs.
  Handler handler = found->second;
  handler(std::move(*args->GetIf<engine::EncodableList>()), MakeHandlerReply(std::move(respond)));
  return id;
}

}  // namespace webview
