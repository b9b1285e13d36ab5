#include "page_calls.h"

#include <algorithm>
#include <optional>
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

namespace {

// Reads the head that the page object opens every message with:
//   {"id":<1 to 15 digits>,"document":"<1 to 64 hexadecimal digits>",
// Fifteen digits stay below 2^53, where JavaScript counts exactly; the key's
// alphabet lets a backend echo it into an answer without escaping.
std::optional<PageCallAddress> ReadHead(std::string_view message) {
  constexpr std::string_view kIdMark = R"({"id":)";
  constexpr std::string_view kDocumentMark = R"(,"document":")";
  constexpr std::string_view kHeadEnd = R"(",)";
  if (!message.starts_with(kIdMark)) return std::nullopt;
  message.remove_prefix(kIdMark.size());
  PageCallAddress address;
  address.id = 0;
  size_t digits = 0;
  while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9') {
    address.id = address.id * 10 + (message[digits] - '0');
    if (++digits > 15) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  message.remove_prefix(digits);
  if (!message.starts_with(kDocumentMark)) return std::nullopt;
  message.remove_prefix(kDocumentMark.size());
  const size_t key_length = std::min(message.find_first_not_of("0123456789abcdef"), message.size());
  if (key_length == 0 || key_length > 64) return std::nullopt;
  address.document = std::string(message.substr(0, key_length));
  if (!message.substr(key_length).starts_with(kHeadEnd)) return std::nullopt;
  return address;
}

}  // namespace

PageCallDispatcher::PageCallDispatcher(std::string nonce) : nonce_(std::move(nonce)) {}

void PageCallDispatcher::Add(const std::string& name, Handler handler) { handlers_[name] = std::move(handler); }

void PageCallDispatcher::Remove(const std::string& name) { handlers_.erase(name); }

std::optional<PageCallAddress> ReadPageCallHead(std::string_view message) { return ReadHead(message); }

void PageCallDispatcher::Dispatch(std::string_view message, bool from_top_frame, PageReplySink reply) {
  // The address is read before anything is refused, so that every answer,
  // refusals included, reaches the call that it answers.
  const PageCallAddress address = ReadHead(message).value_or(PageCallAddress{});
  PageResponder respond = [reply = std::move(reply), address](bool ok, std::string payload) {
    reply(address, ok, std::move(payload));
  };
  if (!from_top_frame) {
    respond(false, kRejectInnerFrame);
    return;
  }
  if (message.size() > kMaxJsonBytes) {
    respond(false, kRejectTooLarge);
    return;
  }
  if (address.id < 0) {
    respond(false, kRejectMalformed);
    return;
  }
  auto parsed = ParseJson(message);
  engine::TraceMark("page-message-parsed");
  auto* envelope = std::get_if<engine::EncodableValue>(&parsed);
  const auto* map = envelope ? envelope->GetIf<engine::EncodableMap>() : nullptr;
  if (!map) {
    respond(false, kRejectMalformed);
    return;
  }
  const auto* nonce = map->Find("nonce");
  const auto* name = map->Find("name");
  // The envelope is ours and not const; the arguments are moved out of it.
  auto* args = const_cast<engine::EncodableValue*>(map->Find("args"));
  if (!nonce || !nonce->Is<std::string>() || !name || !name->Is<std::string>() || !args ||
      !args->Is<engine::EncodableList>()) {
    respond(false, kRejectMalformed);
    return;
  }
  // Without the nonce the message did not come from the top frame's page object.
  if (*nonce->GetIf<std::string>() != nonce_) {
    respond(false, kRejectInnerFrame);
    return;
  }
  const std::string& handler_name = *name->GetIf<std::string>();
  const auto found = handlers_.find(handler_name);
  if (found == handlers_.end() || !found->second) {
    respond(false, kRejectUnknownHandler + handler_name);
    return;
  }
  // Copy the handler: it may replace or remove itself while it runs.
  Handler handler = found->second;
  handler(std::move(*args->GetIf<engine::EncodableList>()), MakeHandlerReply(std::move(respond)));
}

}  // namespace webview
