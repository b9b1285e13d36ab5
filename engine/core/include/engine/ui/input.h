// Input events that backends translate from the platform and feed to a Scene.
#pragma once

#include <cstdint>

#include "engine/ui/geometry.h"

namespace engine::ui {

enum class Key {
  kOther, kTab, kEnter, kSpace, kEscape, kBackspace, kDelete, kLeft, kRight, kUp, kDown, kHome, kEnd,
  kF6,
  kCharacter,  // a printable key; KeyEvent::character says which
};

struct Modifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
};

struct KeyEvent {
  Key key = Key::kOther;
  Modifiers modifiers = {};
  char32_t character = 0;  // for kCharacter, lower case
};

enum class PointerButton { kPrimary, kSecondary, kMiddle, kBack, kForward };

}  // namespace engine::ui
