// Plain geometry and colour values of the UI engine. Every length is in logical
// pixels (96 per inch); backends scale to physical pixels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace engine::ui {

// Small value types for colours, points, boxes and edge insets; their helpers return new values
// and change nothing. A box stores its origin and size, and the hit, overlap and cover tests
// derive its far edges from them. Default values are all zero: a transparent colour, an empty box.
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A colour as 0xAARRGGBB.
struct Color {
  constexpr Color() = default;
  constexpr explicit Color(uint32_t argb_value) : argb(argb_value) {}
  constexpr uint8_t a() const { return argb >> 24; }
  constexpr uint8_t r() const { return (argb >> 16) & 0xFF; }
  constexpr uint8_t g() const { return (argb >> 8) & 0xFF; }
  constexpr uint8_t b() const { return argb & 0xFF; }
  // The same colour with alpha |alpha| (0..1) times its own.
  constexpr Color WithOpacity(float alpha) const {
    // Adding 0.5 rounds to nearest: 0xFF at 0.5 gives 127.5, then 128 (0x80). Above 1 the product
    // can pass 255 and the shift drops its high bits.
    return Color((argb & 0x00FFFFFFu) | (static_cast<uint32_t>(a() * alpha + 0.5f) << 24));
  }
  friend constexpr bool operator==(Color x, Color y) { return x.argb == y.argb; }
  uint32_t argb = 0;
};

struct Point {
  float x = 0;
  float y = 0;
};

struct Size {
  float width = 0;
  float height = 0;
};

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  float right() const { return x + width; }
  float bottom() const { return y + height; }
  Point center() const { return {x + width / 2, y + height / 2}; }
  // The far edges are excluded, so a point on the border shared by two adjacent boxes belongs to
  // only one.
  bool Contains(Point p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
  bool empty() const { return width <= 0 || height <= 0; }
  Rect Intersect(const Rect& o) const {
    float l = std::max(x, o.x), t = std::max(y, o.y);
    float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    // Clamping keeps disjoint boxes from giving negative sizes: spans 0..10 and 20..30 yield x 20,
    // width 0.
    return {l, t, std::max(0.f, r - l), std::max(0.f, b - t)};
  }
  // Edges are inclusive here, so a box covers itself.
  bool Covers(const Rect& o) const { return x <= o.x && y <= o.y && right() >= o.right() && bottom() >= o.bottom(); }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Insets {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  static constexpr Insets All(float v) { return {v, v, v, v}; }
  static constexpr Insets Symmetric(float horizontal, float vertical) {
    // Each amount applies per side: Symmetric(8, 4) makes horizontal() 16.
    return {horizontal, vertical, horizontal, vertical};
  }
  float horizontal() const { return left + right; }
  float vertical() const { return top + bottom; }
};

}  // namespace engine::ui
