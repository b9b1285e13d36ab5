// The shared state behind the one-shot answers of webview.h, for the backends
// that create them. Each state runs its action once: with the app's answer, or
// with the default answer when the last copy of the handle is dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "webview/webview.h"

namespace webview {

struct NavigationAnswer::State {
  explicit State(std::function<void(NavigationDecision)> apply) : apply(std::move(apply)) {}
  ~State() {
    if (apply) apply(NavigationDecision::kCancel);
  }
  std::function<void(NavigationDecision)> apply;
};

struct NewWindowAnswer::State {
  explicit State(std::function<void(bool)> apply) : apply(std::move(apply)) {}
  ~State() {
    if (apply) apply(false);
  }
  std::function<void(bool)> apply;
};

// What a backend does with the app's reply to a page call: |ok| with the reply
// value's JSON text, or not |ok| with the error message.
using PageResponder = std::function<void(bool ok, std::string payload)>;

struct HandlerReply::State {
  explicit State(PageResponder respond) : respond(std::move(respond)) {}
  ~State();
  PageResponder respond;
};

// Helpers for backends: a fresh answer whose action is |apply|.
inline NavigationAnswer MakeNavigationAnswer(std::function<void(NavigationDecision)> apply) {
  return NavigationAnswer(std::make_shared<NavigationAnswer::State>(std::move(apply)));
}
inline NewWindowAnswer MakeNewWindowAnswer(std::function<void(bool)> apply) {
  return NewWindowAnswer(std::make_shared<NewWindowAnswer::State>(std::move(apply)));
}
inline HandlerReply MakeHandlerReply(PageResponder respond) {
  return HandlerReply(std::make_shared<HandlerReply::State>(std::move(respond)));
}

}  // namespace webview
