// What a frame shows: the engine paints every widget into a display list that a
// backend draws (Cairo, Direct2D, or nothing at all headless), plus the places of
// the native children (text inputs, platform views) that the backend moves there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ui/geometry.h"

namespace engine::ui {

inline constexpr char kTextFontFamily[] = "Roboto";
inline constexpr char kIconFontFamily[] = "Material Icons Outlined";

struct FontSpec {
  float size = 14;
  int weight = 400;
  bool icon = false;  // the icon font instead of the text font
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

struct DrawOp {
  enum class Kind {
    kRect,       // |rect| filled with |color|, corners rounded by |radius|, or outlined when |stroke| > 0
    kText,       // one line of |text| in |font|, its box's top-left at rect.x/rect.y; |baseline| below the top
    kIcon,       // glyph |codepoint| of the icon font, |font.size| high, centred in |rect|
    kLine,       // from (rect.x, rect.y) to (rect.right(), rect.bottom()), |stroke| wide
    kArc,        // arc of the circle inscribed in |rect|, from |start| turning |sweep| radians, |stroke| wide
    kPushClip,   // later ops are clipped to |rect| (intersected with the current clip)
    kPopClip,    // restores the clip of the matching kPushClip
    kLayerBreak, // native children were placed here; later ops are drawn above them
  };
  Kind kind = Kind::kRect;
  Rect rect;
  Color color;
  float radius = 0;
  float stroke = 0;
  float start = 0;
  float sweep = 0;
  float baseline = 0;
  FontSpec font;
  std::string text;
  uint32_t codepoint = 0;
};

// Where a native child goes in this frame.
struct NativeChild {
  enum class Kind { kTextInput, kPlatformView };
  Kind kind = Kind::kTextInput;
  uint64_t node_id = 0;
  void* handle = nullptr;  // GtkWidget*, HWND, or nullptr headless
  Rect rect;               // logical pixels, in the view
  Rect clip;               // the visible part of |rect|
  bool visible = true;     // false when something opaque covers it or it is scrolled away
  bool interactive = true; // false while a modal surface is above it: input goes to the engine
  // The translucent boxes painted above it that cover all of it (modal scrims),
  // composed into one colour: a backend that cannot draw over the native child
  // lays this tint over it. Fully transparent when there is none.
  Color tint;
};

struct DisplayList {
  std::vector<DrawOp> ops;
  std::vector<NativeChild> natives;
  Size size;
  Color background;
};

}  // namespace engine::ui
