// Layout and painting of the scene: sizes from constraints, then a display list
// of Material Design 3 shapes, texts and icons.
#include <algorithm>
#include <cmath>

#include "node.h"

namespace engine::ui {

namespace {
constexpr float kPi = 3.14159265358979f;
constexpr float kFieldHeight = 56;
constexpr float kButtonHeight = 40;
constexpr float kToolbarHeight = 56;
constexpr float kListTileHeight = 56;
// Controls hold their text with this much room above and below it; a larger
// text size (the system's text scaling) makes them taller, never clipped.
constexpr float kFieldTextRoom = 16;
constexpr float kControlTextRoom = 16;
constexpr float kSheetMaxWidth = 640;
constexpr float kSheetTop = 24;  // room for the drag handle

bool Finite(float v) { return std::isfinite(v); }
float Clamp(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }
// |top| composed over the translucent |bottom| ("source over").
Color Over(Color bottom, Color top) {
  // Alpha runs from 0 to 1 here, and each colour is weighted by its share of the result.
  // Half-transparent black (alpha 128) over opaque white gives a = 1 and channels of 255 * (1 -
  // 128/255) = 127.
  float ta = top.a() / 255.f, ba = bottom.a() / 255.f;
  float a = ta + ba * (1 - ta);
  // Two fully transparent colours have no mix, and a would be a zero divisor below.
  if (a <= 0) return Color();
  auto mix = [&](uint8_t b, uint8_t t) {
    return static_cast<uint32_t>(std::lround((t * ta + b * ba * (1 - ta)) / a)) & 0xFF;
  };
  return Color(static_cast<uint32_t>(std::lround(a * 255)) << 24 | mix(bottom.r(), top.r()) << 16 |
               mix(bottom.g(), top.g()) << 8 | mix(bottom.b(), top.b()));
}

// A negative d shrinks the box on all four sides, which the spinner and the inner focus ring rely
// on.
Rect Inflate(Rect r, float d) { return {r.x - d, r.y - d, r.width + 2 * d, r.height + 2 * d}; }
// |r| grown to whole pixels.
Rect Snap(Rect r) {
  // Both edges are rounded outwards and the width is taken between them. With x = 10.6 and width =
  // 20.5 the right edge is 31.1, so the result spans 10 to 32; rounding the width alone would stop
  // at 31 and cut the edge.
  const float x = std::floor(r.x), y = std::floor(r.y);
  return {x, y, std::ceil(r.right()) - x, std::ceil(r.bottom()) - y};
}

// A stroke of 0 means a filled box. PaintAll depends on this: only boxes with neither stroke nor
// radius count as a tint over a native child.
DrawOp RectOp(Rect r, Color c, float radius = 0, float stroke = 0) {
  DrawOp op;
  op.kind = DrawOp::Kind::kRect;
  op.rect = r;
  op.color = c;
  op.radius = radius;
  op.stroke = stroke;
  return op;
}

// Splits |text| into lines no wider than |max_width|, at spaces; a word wider
// than the line stays whole on a line of its own.
template <typename Measure>
std::vector<TextLine> Wrap(const std::string& text, float max_width, Measure measure) {
  // The result holds at least one line: empty text gives one empty line, so it still takes up a
  // line's height. A newline at the end likewise adds an empty line.
  std::vector<TextLine> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    TextLine line;
    size_t pos = 0;
    // The bound includes size() so that a space at the end yields a last, empty word; substr
    // accepts that position. Repeated spaces inside a line survive in the same way, while spaces
    // at the start of a line are dropped because the line is still empty.
    while (pos <= paragraph.size()) {
      size_t space = paragraph.find(' ', pos);
      std::string word = paragraph.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
      std::string candidate = line.text.empty() ? word : line.text + " " + word;
      // The whole candidate is measured rather than adding up word widths, so the stored width
      // belongs to exactly the text that is drawn, spaces included.
      float width = measure(candidate);
      // An empty line accepts its first word untested, which keeps an overlong word whole and
      // guarantees progress. With a limit of 100, "aa bb" at 90 stays, and a candidate "aa bb cc"
      // at 130 closes that line and starts the next with "cc". An infinite limit breaks only at
      // newlines.
      if (!line.text.empty() && Finite(max_width) && width > max_width) {
        lines.push_back(std::move(line));
        line = TextLine{word, measure(word)};
      } else {
        line = TextLine{std::move(candidate), width};
      }
      if (space == std::string::npos) break;
      pos = space + 1;
    }
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}
// |text| when it fits in |max_width|; otherwise its longest beginning (whole
// UTF-8 characters, trailing spaces dropped) followed by "…" that fits, or
// nothing when not even the ellipsis does.
template <typename Measure>
std::string Ellipsized(const std::string& text, float max_width, Measure measure) {
  if (measure(text) <= max_width) return text;
  static const std::string kEllipsis = "\u2026";
  // Character boundaries: a byte that does not continue a UTF-8 sequence.
  std::vector<size_t> cuts;
  // Each cut is the byte length of a beginning that ends on a whole character. "aé" has three
  // bytes and gives the cuts 1 and 3; the 2 would split the é. The empty beginning is not listed:
  // low == 0 stands for it.
  for (size_t i = 1; i <= text.size(); ++i)
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
  // The widths grow with the length: search the longest beginning that fits.
  size_t low = 0, high = cuts.size();
  while (low < high) {
    // Rounding up keeps the search moving. With low = 3 and high = 4, rounding down would try 3
    // again and never end. low and high count characters, so the cut for mid is at mid - 1.
    size_t mid = (low + high + 1) / 2;
    std::string candidate = text.substr(0, cuts[mid - 1]);
    while (!candidate.empty() && candidate.back() == ' ') candidate.pop_back();
    if (measure(candidate + kEllipsis) <= max_width) low = mid;
    else high = mid - 1;
  }
  // Not even one character fits beside the ellipsis, so it stands alone if it has room.
  if (low == 0) return measure(kEllipsis) <= max_width ? kEllipsis : std::string();
  std::string kept = text.substr(0, cuts[low - 1]);
  while (!kept.empty() && kept.back() == ' ') kept.pop_back();
  return kept + kEllipsis;
}
}  // namespace

Color Scene::ToneColor(Tone tone) const {
  const ColorScheme& c = theme_.colors;
  switch (tone) {
    case Tone::kNormal: return c.on_surface;
    case Tone::kMuted: return c.on_surface_variant;
    case Tone::kError: return c.error;
    case Tone::kPrimary: return c.primary;
    case Tone::kBrand: return theme_.brand;
    case Tone::kOnDark: return theme_.on_toolbar;
    case Tone::kOnPrimary: return c.on_primary;
  }
  // A tone not named above is shown as normal text.
  return c.on_surface;
}

// The text scale enters here alone. Icons and the logo build their FontSpec directly, so their
// glyphs keep their size when the user enlarges text.
FontSpec Scene::Font(const TextStyle& style) const {
  return FontSpec{style.size * theme_.text_scale, style.weight, false};
}

float Scene::FieldHeight() {
  // Layout and Paint both call this, because a field's node.size also includes its error lines and
  // Paint could not recover the box height from it. A line height up to 32 leaves the field at 56;
  // a line height of 40 makes it 64.
  return std::max(kFieldHeight, backend_.GetFontMetrics(Font({16, 400})).line_height + kFieldTextRoom + 8);
}

Size Scene::LayoutText(Node& node, float max_w) {
  FontSpec font = Font(node.widget.style);
  std::string& text = node.widget.text;
  // Wrapping is repeated only if the width, the text or the font has changed, which matters
  // because a node may be laid out several times in one frame. A new text scale is noticed through
  // the font size. Whatever else comes to affect the lines has to join this test.
  if (node.lines_width != max_w || node.lines_text != text || !(node.lines_font == font)) {
    FontMetrics metrics = backend_.GetFontMetrics(font);
    node.line_height = metrics.line_height;
    node.ascent = metrics.ascent;
    node.lines = Wrap(text, max_w, [&](const std::string& s) { return backend_.MeasureText(s, font); });
    node.lines_text = text;
    node.lines_font = font;
    node.lines_width = max_w;
  }
  float width = 0;
  for (auto& line : node.lines) width = std::max(width, line.width);
  // Centred text claims the full width so that Paint has room to centre each line in it. Other
  // text is as wide as its widest line.
  if (node.widget.style.align == TextAlign::kCenter && Finite(max_w)) width = max_w;
  return {width, node.line_height * static_cast<float>(node.lines.size())};
}

// Limits go down the tree and sizes come back up. Each container picks the limits for its
// children, then sets their offsets relative to its own corner, and the size is kept in the node
// for Paint. A maximum may be infinite, for instance inside a scrollable, so kinds that fill their
// space test Finite first. Laying out a node again simply replaces the earlier result.
Size Scene::Layout(Node& node, float min_w, float max_w, float min_h, float max_h) {
  const Widget& w = node.widget;
  auto& kids = node.children;
  Size size;
  // Serves the kinds with a single child and lays out the first one only. It resets the child's
  // offset, so a caller that centres or pads must set the offset after this call. Without a child
  // the size is zero.
  auto child_or_zero = [&](float a, float b, float c, float d) -> Size {
    if (kids.empty()) return {};
    kids[0]->offset = {};
    return Layout(*kids[0], a, b, c, d);
  };

  switch (w.kind) {
    case WidgetKind::kColumn:
    case WidgetKind::kRow: {
      const bool column = w.kind == WidgetKind::kColumn;
      const float main_max = column ? max_h : max_w;
      const float cross_max = column ? max_w : max_h;
      // Stretching needs a bounded cross axis; in an unbounded one the children keep their own
      // size.
      const bool stretch = w.cross_align == CrossAxisAlignment::kStretch && Finite(cross_max);
      int total_flex = 0;
      for (auto& k : kids)
        if (k->widget.kind == WidgetKind::kExpanded) total_flex += std::max(1, k->widget.flex);
      // Without a bounded main axis there is no remainder to share, so expanded children are then
      // laid out in the first pass like all others.
      const bool flexing = total_flex > 0 && Finite(main_max);
      // An empty list needs its own case because kids.size() - 1 is unsigned and would wrap
      // around.
      float used = kids.empty() ? 0 : w.spacing * static_cast<float>(kids.size() - 1);
      float cross = 0;
      std::vector<Size> sizes(kids.size());
      auto lay = [&](size_t i, float main_min, float main_lim) {
        float cmin = stretch ? cross_max : 0;
        sizes[i] = column ? Layout(*kids[i], cmin, cross_max, main_min, main_lim)
                          : Layout(*kids[i], main_min, main_lim, cmin, cross_max);
      };
      for (size_t i = 0; i < kids.size(); ++i) {
        if (flexing && kids[i]->widget.kind == WidgetKind::kExpanded) continue;
        // Children that do not flex come first, since the space for the others is what these leave
        // over. They get no limit along the main axis, so a text placed directly in a row does not
        // wrap; inside an expanded child it does.
        lay(i, 0, kInfinity);
        used += column ? sizes[i].height : sizes[i].width;
      }
      if (flexing) {
        // Fixed children that already overflow leave zero for the flexible ones, never a negative
        // size.
        float remaining = std::max(0.f, main_max - used);
        for (size_t i = 0; i < kids.size(); ++i) {
          if (kids[i]->widget.kind != WidgetKind::kExpanded) continue;
          // With 400 available, 100 used and flex values of 1 and 2, the shares are 100 and 200.
          // The share is passed as both minimum and maximum, so the child fills it exactly. A flex
          // below 1 counts as 1, here and in total_flex.
          float share = remaining * static_cast<float>(std::max(1, kids[i]->widget.flex)) / total_flex;
          lay(i, share, share);
          used += share;
        }
      }
      for (auto& s : sizes) cross = std::max(cross, column ? s.width : s.height);
      // The container takes the whole main axis only if something needs the extra room: flexible
      // children or an alignment other than start. Otherwise it ends with its last child.
      float main = (flexing || (w.main_align != MainAxisAlignment::kStart && Finite(main_max))) ? main_max : used;
      if (stretch) cross = cross_max;
      // The minimum height must be known before the children are centred. If only the clamp at the
      // end applied it, the row would grow after its offsets were set and the children would sit
      // too high.
      if (w.kind == WidgetKind::kRow) cross = std::max(cross, Finite(min_h) ? min_h : 0);
      float free = std::max(0.f, main - used);
      float pos = 0, gap = w.spacing;
      if (w.main_align == MainAxisAlignment::kCenter) pos = free / 2;
      if (w.main_align == MainAxisAlignment::kEnd) pos = free;
      // Free space is added to the normal spacing: 60 free among three children with a spacing of
      // 8 makes each gap 38. A single child stays at the start.
      if (w.main_align == MainAxisAlignment::kSpaceBetween && kids.size() > 1)
        gap += free / static_cast<float>(kids.size() - 1);
      for (size_t i = 0; i < kids.size(); ++i) {
        float c_size = column ? sizes[i].width : sizes[i].height;
        float c_pos = w.cross_align == CrossAxisAlignment::kCenter ? (cross - c_size) / 2 : 0;
        kids[i]->offset = column ? Point{c_pos, pos} : Point{pos, c_pos};
        pos += (column ? sizes[i].height : sizes[i].width) + gap;
      }
      size = column ? Size{cross, main} : Size{main, cross};
      break;
    }
    case WidgetKind::kStack: {
      // A bounded stack fills its space; otherwise the first child decides the size. That child is
      // then laid out a second time with the rest, all of them forced to the stack's size, and the
      // second result is the one kept.
      if (Finite(max_w) && Finite(max_h)) {
        size = {max_w, max_h};
      } else if (!kids.empty()) {
        size = Layout(*kids[0], min_w, max_w, min_h, max_h);
      }
      for (auto& k : kids) {
        k->offset = {};
        Layout(*k, size.width, size.width, size.height, size.height);
      }
      break;
    }
    case WidgetKind::kCenter: {
      // The child gets no minimum, since a child forced to fill the space would leave nothing to
      // centre.
      Size c = child_or_zero(0, max_w, 0, max_h);
      size = {Finite(max_w) ? max_w : std::max(min_w, c.width), Finite(max_h) ? max_h : std::max(min_h, c.height)};
      if (!kids.empty()) kids[0]->offset = {(size.width - c.width) / 2, (size.height - c.height) / 2};
      break;
    }
    case WidgetKind::kPadding:
    case WidgetKind::kSafeArea: {
      Insets p = w.kind == WidgetKind::kPadding ? w.padding : safe_area_;
      // The insets come off the limits before the child is laid out and are added back to its
      // size. Of a width of 100 with 16 on each side the child may use 68. An infinite maximum
      // stays infinite, and insets larger than the space leave the child zero.
      Size c = child_or_zero(std::max(0.f, min_w - p.horizontal()), std::max(0.f, max_w - p.horizontal()),
                             std::max(0.f, min_h - p.vertical()), std::max(0.f, max_h - p.vertical()));
      if (!kids.empty()) kids[0]->offset = {p.left, p.top};
      size = {c.width + p.horizontal(), c.height + p.vertical()};
      break;
    }
    case WidgetKind::kConstrained: {
      float limit = std::min(max_w, w.max_width);
      // The minimum is lowered along with the maximum: a parent that insists on 800 with a limit
      // of 640 would otherwise hand down a minimum above the maximum.
      size = child_or_zero(std::min(min_w, limit), limit, min_h, max_h);
      break;
    }
    case WidgetKind::kExpanded:
    case WidgetKind::kForm:
    case WidgetKind::kSemantics:
      size = child_or_zero(min_w, max_w, min_h, max_h);
      break;
    case WidgetKind::kScrollable: {
      float viewport_h = Finite(max_h) ? max_h : 0;
      // The child must be at least as tall as the viewport but may grow without limit, so short
      // content still fills the view and long content scrolls. In an unbounded height the node
      // takes the height of its content and nothing scrolls.
      Size c = child_or_zero(Finite(max_w) ? max_w : 0, max_w, viewport_h, kInfinity);
      size = {Finite(max_w) ? max_w : c.width, Finite(max_h) ? max_h : c.height};
      node.content_height = c.height;
      // The old position may lie past the end after the content shrinks or the window grows. A
      // content height of 1000 in a view of 400 allows an offset of 600; when the content drops to
      // 700 the offset is pulled back to 300.
      node.scroll_offset = Clamp(node.scroll_offset, 0, std::max(0.f, c.height - size.height));
      break;
    }
    case WidgetKind::kColoredBox: {
      if (Finite(max_w) && Finite(max_h)) {
        size = {max_w, max_h};
        child_or_zero(max_w, max_w, max_h, max_h);
      } else {
        size = child_or_zero(min_w, max_w, min_h, max_h);
      }
      break;
    }
    case WidgetKind::kSizedBox: {
      float cw_min = min_w, cw_max = max_w, ch_min = min_h, ch_max = max_h;
      // A negative width means none was set and the parent's limits pass through. Infinity asks
      // for all the space there is and falls back to the minimum where the space is unbounded.
      // Other values are held within the limits.
      if (w.width >= 0) cw_min = cw_max = std::isinf(w.width) ? (Finite(max_w) ? max_w : min_w) : Clamp(w.width, min_w, max_w);
      if (w.height >= 0) ch_min = ch_max = std::isinf(w.height) ? (Finite(max_h) ? max_h : min_h) : Clamp(w.height, min_h, max_h);
      Size c = child_or_zero(cw_min, cw_max, ch_min, ch_max);
      size = {w.width >= 0 ? cw_min : c.width, w.height >= 0 ? ch_min : c.height};
      break;
    }
    case WidgetKind::kCard: {
      Insets p = w.padding;
      float inner_max = Finite(max_w) ? std::max(0.f, max_w - p.horizontal()) : kInfinity;
      Size c = child_or_zero(0, inner_max, 0, Finite(max_h) ? std::max(0.f, max_h - p.vertical()) : kInfinity);
      if (!kids.empty()) kids[0]->offset = {p.left, p.top};
      size = {Finite(max_w) ? max_w : c.width + p.horizontal(), c.height + p.vertical()};
      break;
    }
    case WidgetKind::kText:
      size = LayoutText(node, max_w);
      break;
    case WidgetKind::kLogo:
      size = {w.width, w.height};
      break;
    case WidgetKind::kIcon:
      size = {w.icon_size, w.icon_size};
      break;
    case WidgetKind::kSpinner:
      size = {w.width, w.width};
      break;
    case WidgetKind::kTextField: {
      float width = Finite(max_w) ? max_w : 280;
      size = {width, FieldHeight()};
      const auto& error = node.shown_error();
      // For a field these lines hold the error message. Without clearing them, a message that no
      // longer applies would still be painted.
      node.lines.clear();
      if (error) {
        FontSpec font = Font(TextStyle::Small());
        FontMetrics m = backend_.GetFontMetrics(font);
        node.line_height = m.line_height;
        node.ascent = m.ascent;
        // The 32 is the indent of 16 on both sides that Paint uses, and the 4 added to the height
        // below is its gap under the box. These numbers must change together.
        node.lines = Wrap(*error, width - 32, [&](const std::string& s) { return backend_.MeasureText(s, font); });
        node.lines_width = -1;  // the cache belongs to texts
        size.height += 4 + m.line_height * static_cast<float>(node.lines.size());
      }
      break;
    }
    case WidgetKind::kButton: {
      if (w.button_style == ButtonStyle::kIcon) {
        size = {kButtonHeight, kButtonHeight};
      } else {
        float label = backend_.MeasureText(w.text, Font({14, 500}));
        float height = std::max(kButtonHeight, backend_.GetFontMetrics(Font({14, 500})).line_height + kControlTextRoom);
        // The label gets 24 on each side in a filled button and 12 in the other text buttons.
        size = {label + (w.button_style == ButtonStyle::kFilled ? 48 : 24), height};
      }
      break;
    }
    case WidgetKind::kListTile: {
      float label = backend_.MeasureText(w.text, Font(w.style));
      float height = std::max(kListTileHeight, backend_.GetFontMetrics(Font(w.style)).line_height + kControlTextRoom);
      // Without an icon there are 16 on each side. An icon adds 40, the same step by which Paint
      // moves the label: 24 for the glyph and 16 of gap.
      size = {Finite(max_w) ? max_w : label + (w.icon ? 72 : 32), height};
      break;
    }
    case WidgetKind::kToolbar: {
      const float bar = std::max(kToolbarHeight, backend_.GetFontMetrics(Font({20, 700})).line_height + kControlTextRoom);
      size = {Finite(max_w) ? max_w : 600, bar};
      float x = 4;
      for (int i = 0; i < w.leading_count && i < static_cast<int>(kids.size()); ++i) {
        Size c = Layout(*kids[i], 0, 48, 0, bar);
        kids[i]->offset = {x, (bar - c.height) / 2};
        x += c.width + 4;
      }
      float right = size.width - 4;
      // The test runs before the decrement, so with five children and one leading child the body
      // sees 4, 3, 2, 1. Trailing buttons are placed from the right edge inwards and the last
      // child ends up outermost; the child at leading_count is therefore the leftmost of them,
      // which Paint uses to end the title.
      for (size_t i = kids.size(); i-- > static_cast<size_t>(std::max(0, w.leading_count));) {
        Size c = Layout(*kids[i], 0, 48, 0, bar);
        right -= c.width;
        kids[i]->offset = {right, (bar - c.height) / 2};
        right -= 4;
      }
      break;
    }
    case WidgetKind::kProgressLine:
      size = {Finite(max_w) ? max_w : 100, 2};
      break;
    case WidgetKind::kPlatformView:
      size = {Finite(max_w) ? max_w : 300, Finite(max_h) ? max_h : 150};
      break;
  }
  // If the limits contradict each other the minimum wins. Only the size is corrected here; the
  // offsets of the children stay as they were set above.
  size.width = Clamp(size.width, min_w, std::max(min_w, max_w));
  size.height = Clamp(size.height, min_h, std::max(min_h, max_h));
  node.size = size;
  return size;
}

// Draws a single line without wrapping. The y is the top of the line, and the baseline is stored
// relative to it.
void Scene::AddText(const std::string& text, const FontSpec& font, Color color, float x, float y) {
  FontMetrics m = backend_.GetFontMetrics(font);
  DrawOp op;
  op.kind = DrawOp::Kind::kText;
  op.rect = {x, y, backend_.MeasureText(text, font), m.line_height};
  op.baseline = m.ascent;
  op.font = font;
  op.color = color;
  op.text = text;
  list_.ops.push_back(std::move(op));
}

// Works on the sizes and offsets of the last Layout. A parent appends its operations before its
// children do, and the order of the list decides what lies on top.
void Scene::Paint(Node& node, Point origin, Rect clip, int layer) {
  const Widget& w = node.widget;
  const ColorScheme& c = theme_.colors;
  Rect r{origin.x + node.offset.x, origin.y + node.offset.y, node.size.width, node.size.height};
  node.abs_rect = r;
  node.clip = clip.Intersect(r);
  node.painted = true;
  auto& ops = list_.ops;
  const bool visible = !node.clip.empty();
  const bool hovered = hover_id_ == node.id;
  const bool pressed = pressed_id_ == node.id;
  const bool focused = focus_id_ == node.id;
  const bool interactive_layer = layer == ActiveLayerIndex();
  // Targets are recorded in painting order, and also when scrolled out of view with an empty clip.
  if (node.Focusable() || w.kind == WidgetKind::kScrollable || w.kind == WidgetKind::kPlatformView)
    targets_.push_back({&node, node.clip, layer});
  // Pressed takes precedence over hovered, so the two tints never add up, and a disabled control
  // shows neither.
  auto state_layer = [&](Color content, float radius) {
    if (!w.enabled) return;
    if (pressed) ops.push_back(RectOp(r, content.WithOpacity(0.12f), radius));
    else if (hovered) ops.push_back(RectOp(r, content.WithOpacity(0.08f), radius));
  };
  // The keyboard focus: a 3-px ring laid on whole pixels, 2 px or more outside
  // the control, so that it touches only the surface around it and never a
  // button's fill. Material's focus colour (secondary) on the light surfaces;
  // on the dark toolbar, whose controls say so by their tone, the bar's content
  // colour, where secondary would stand at about 2:1.
  const Color ring = w.style.tone == Tone::kOnDark ? theme_.on_toolbar : c.secondary;
  auto focus_ring = [&](float radius) {
    if (focused) ops.push_back(RectOp(Snap(Inflate(r, 5)), ring, radius + 5, 3));
  };
  // The same 2 px inside a control whose box already leaves room around its
  // content (an icon button, whose glyph takes the middle half) or spans its
  // surface (a list tile in the sheet), where a ring outside would be cut by the
  // toolbar's or the surface's edges.
  auto inner_focus_ring = [&](float radius) {
    if (focused) ops.push_back(RectOp(Inflate(Snap(r), -2), ring, std::max(0.f, radius - 2), 3));
  };

  if (visible) switch (w.kind) {
    case WidgetKind::kColoredBox:
      ops.push_back(RectOp(r, w.color));
      // The stored index is one past the box, because the box has just been appended. PaintAll
      // compares it with the position of a native child's layer break to tell which of the two was
      // painted later. Translucent boxes are left out, as they hide nothing.
      if (w.color.a() == 255) opaque_rects_.push_back({ops.size(), r});
      break;
    case WidgetKind::kCard:
      // Both shadows go under the card, so only the strips of 2 and 1 px below its lower edge
      // remain visible.
      ops.push_back(RectOp({r.x, r.y + 2, r.width, r.height}, c.shadow.WithOpacity(0.06f), 16));
      ops.push_back(RectOp({r.x, r.y + 1, r.width, r.height}, c.shadow.WithOpacity(0.10f), 16));
      ops.push_back(RectOp(r, theme_.card, 16));
      break;
    case WidgetKind::kText: {
      FontSpec font = Font(w.style);
      Color color = ToneColor(w.style.tone);
      float y = r.y;
      for (auto& line : node.lines) {
        float x = r.x;
        // Each line is centred by its own width, not by that of the widest line.
        if (w.style.align == TextAlign::kCenter) x += (r.width - line.width) / 2;
        AddText(line.text, font, color, x, y);
        y += node.line_height;
      }
      break;
    }
    case WidgetKind::kLogo: {
      ops.push_back(RectOp(r, theme_.brand, r.width * 0.22f));
      FontSpec font{r.height * 0.42f, 700, false};
      float tw = backend_.MeasureText(w.text, font);
      FontMetrics m = backend_.GetFontMetrics(font);
      AddText(w.text, font, Color(0xFFFFFFFF), r.x + (r.width - tw) / 2, r.y + (r.height - m.line_height) / 2);
      break;
    }
    case WidgetKind::kIcon: {
      DrawOp op;
      op.kind = DrawOp::Kind::kIcon;
      op.rect = r;
      op.codepoint = w.icon;
      op.font = {w.icon_size, 400, true};
      op.color = ToneColor(w.style.tone);
      ops.push_back(op);
      break;
    }
    case WidgetKind::kTextField: {
      const float field_height = FieldHeight();
      Rect box{r.x, r.y, r.width, field_height};
      bool error = node.shown_error().has_value();
      // An error outranks focus and focus outranks hover. The thickness follows focus alone, so a
      // focused field with an error still stands out.
      Color outline = error ? c.error : focused ? c.primary : hovered ? c.on_surface : c.outline;
      ops.push_back(RectOp(box, outline, 4, focused ? 2 : 1));
      Rect text_box{box.x + 16, box.y + 8, std::max(0.f, box.width - 32), field_height - 16};
      FontSpec font = Font({16, 400});
      FontMetrics m = backend_.GetFontMetrics(font);
      float ty = box.y + (field_height - m.line_height) / 2;
      // A native input that draws its own text also replaces the caret here; drawing both would
      // show them twice. The placeholder is still drawn by the scene whenever the field is empty.
      bool native_text = node.input && node.input->DrawsText();
      DrawOp push;
      push.kind = DrawOp::Kind::kPushClip;
      push.rect = text_box;
      // Text longer than the field is cut at the text box. The matching pop must come before the
      // error lines, which lie outside that box.
      ops.push_back(push);
      if (node.field_text.empty()) {
        if (!w.text.empty()) AddText(w.text, font, c.on_surface_variant, text_box.x, ty);
      } else if (!native_text) {
        AddText(node.field_text, font, c.on_surface, text_box.x, ty);
      }
      if (focused && !native_text) {
        // The caret stands behind the last character, and the clip hides it once the text is wider
        // than the box.
        float cx = text_box.x + (node.field_text.empty() ? 0 : backend_.MeasureText(node.field_text, font));
        ops.push_back(RectOp({cx, ty + 2, 1.5f, m.line_height - 4}, c.primary));
      }
      DrawOp pop;
      pop.kind = DrawOp::Kind::kPopClip;
      ops.push_back(pop);
      float y = box.bottom() + 4;
      FontSpec small = Font(TextStyle::Small());
      for (auto& line : node.lines) {
        AddText(line.text, small, c.error, box.x + 16, y);
        y += node.line_height;
      }
      if (node.input) {
        NativeChild child;
        child.kind = NativeChild::Kind::kTextInput;
        child.node_id = node.id;
        child.handle = node.input->NativeHandle();
        child.rect = text_box;
        child.clip = clip.Intersect(text_box);
        child.interactive = interactive_layer;
        // The native child and its layer break are appended as a pair. PaintAll matches the first
        // break with the first child, the second with the second and so on, so adding one without
        // the other would shift all later pairs.
        list_.natives.push_back(child);
        DrawOp brk;
        brk.kind = DrawOp::Kind::kLayerBreak;
        brk.rect = text_box;
        ops.push_back(brk);
      }
      break;
    }
    case WidgetKind::kButton: {
      if (w.button_style == ButtonStyle::kIcon) {
        Color tone = w.enabled ? ToneColor(w.style.tone) : ToneColor(w.style.tone).WithOpacity(0.38f);
        state_layer(tone, r.height / 2);
        inner_focus_ring(r.height / 2);
        DrawOp op;
        op.kind = DrawOp::Kind::kIcon;
        op.rect = r;
        op.codepoint = w.icon;
        op.font = {24, 400, true};
        op.color = tone;
        ops.push_back(op);
        break;
      }
      const bool filled = w.button_style == ButtonStyle::kFilled;
      Color label = !w.enabled ? c.on_surface.WithOpacity(0.38f) : filled ? c.on_primary : c.primary;
      if (filled) ops.push_back(RectOp(r, w.enabled ? c.primary : c.on_surface.WithOpacity(0.12f), r.height / 2));
      state_layer(filled ? c.on_primary : c.primary, r.height / 2);
      focus_ring(r.height / 2);
      FontSpec font = Font({14, 500});
      float tw = backend_.MeasureText(w.text, font);
      FontMetrics m = backend_.GetFontMetrics(font);
      AddText(w.text, font, label, r.x + (r.width - tw) / 2, r.y + (r.height - m.line_height) / 2);
      break;
    }
    case WidgetKind::kListTile: {
      state_layer(c.on_surface, 0);
      inner_focus_ring(0);
      float x = r.x + 16;
      if (w.icon) {
        DrawOp op;
        op.kind = DrawOp::Kind::kIcon;
        op.rect = {x, r.y + (r.height - 24) / 2, 24, 24};
        op.codepoint = w.icon;
        op.font = {24, 400, true};
        op.color = c.on_surface_variant;
        ops.push_back(op);
        x += 40;
      }
      FontSpec font = Font(w.style);
      FontMetrics m = backend_.GetFontMetrics(font);
      AddText(w.text, font, ToneColor(w.style.tone), x, r.y + (r.height - m.line_height) / 2);
      break;
    }
    case WidgetKind::kToolbar: {
      ops.push_back(RectOp(r, theme_.toolbar));
      opaque_rects_.push_back({ops.size(), r});
      float x = 16;
      // With one leading button of 40 at offset 4 the title starts at 4 + 40 + 12 = 56; without
      // one it starts at 16. Offsets are relative to the toolbar, so r.x is added only when the
      // title is drawn.
      for (int i = 0; i < w.leading_count && i < static_cast<int>(node.children.size()); ++i)
        x = std::max(x, node.children[i]->offset.x + node.children[i]->size.width + 12);
      // The title ends before the first trailing button; a longer one is cut
      // with an ellipsis rather than drawn under the buttons.
      float end = r.width - 16;
      if (static_cast<size_t>(std::max(0, w.leading_count)) < node.children.size())
        end = node.children[static_cast<size_t>(std::max(0, w.leading_count))]->offset.x - 12;
      FontSpec font = Font({20, 700});
      FontMetrics m = backend_.GetFontMetrics(font);
      std::string title = Ellipsized(w.text, std::max(0.f, end - x),
                                     [&](const std::string& t) { return backend_.MeasureText(t, font); });
      if (!title.empty()) AddText(title, font, theme_.on_toolbar, r.x + x, r.y + (r.height - m.line_height) / 2);
      break;
    }
    case WidgetKind::kProgressLine:
      ops.push_back(RectOp(r, c.surface_container_highest));
      ops.push_back(RectOp({r.x, r.y, static_cast<float>(r.width * w.progress), r.height}, c.primary));
      break;
    case WidgetKind::kSpinner: {
      // Asks for another frame. PaintAll clears the flag at its start, so the animation ends by
      // itself once no visible spinner is painted.
      animating_ = true;
      float t = static_cast<float>(now_.count()) / 1000.f;
      DrawOp op;
      op.kind = DrawOp::Kind::kArc;
      op.rect = Inflate(r, -4);
      op.color = c.primary;
      op.stroke = 4;
      // The arc makes three quarters of a turn per second, and fmod keeps the angle within one
      // turn.
      op.start = std::fmod(t * 2 * kPi * 0.75f, 2 * kPi);
      // The sine is mapped to 0 to 1, so the arc's length swings between 0.35 and 0.95 of a half
      // circle every 1.4 seconds.
      op.sweep = kPi * (0.35f + 0.6f * (0.5f + 0.5f * std::sin(t * 2 * kPi / 1.4f)));
      ops.push_back(op);
      break;
    }
    case WidgetKind::kPlatformView: {
      NativeChild child;
      child.kind = NativeChild::Kind::kPlatformView;
      child.node_id = node.id;
      child.handle = node.platform_view ? node.platform_view->NativeHandle() : nullptr;
      child.rect = r;
      child.clip = node.clip;
      child.interactive = interactive_layer;
      list_.natives.push_back(child);
      DrawOp brk;
      brk.kind = DrawOp::Kind::kLayerBreak;
      brk.rect = r;
      ops.push_back(brk);
      break;
    }
    default:
      break;
  }
  if (debug_paint_ && visible) ops.push_back(RectOp(r, Color(0x80FF00FF), 0, 1));

  if (w.kind == WidgetKind::kScrollable) {
    DrawOp push;
    push.kind = DrawOp::Kind::kPushClip;
    push.rect = node.clip;
    ops.push_back(push);
    // Scrolling shifts the children's origin and leaves their offsets alone, so a new scroll
    // position does not alter the layout. Their clip is narrowed to the viewport, which also
    // limits the areas recorded as targets.
    for (auto& k : node.children) Paint(*k, {r.x, r.y - node.scroll_offset}, node.clip, layer);
    DrawOp pop;
    pop.kind = DrawOp::Kind::kPopClip;
    ops.push_back(pop);
    if (node.content_height > r.height && r.height > 0) {
      // The thumb takes the same share of the track as the view takes of the content: a view of
      // 400 on 1600 gives 100. At the largest offset, 1200, it starts at 300 and ends exactly at
      // the bottom. The test above keeps the divisor positive.
      float thumb = std::max(24.f, r.height * r.height / node.content_height);
      float y = r.y + (r.height - thumb) * node.scroll_offset / (node.content_height - r.height);
      ops.push_back(RectOp({r.right() - 6, y, 4, thumb}, c.on_surface.WithOpacity(0.3f), 2));
    }
    // The children have already been painted with the scroll offset and must not be painted again
    // below.
    return;
  }
  // Children inherit the clip from outside rather than this node's box, so a child that overflows
  // its parent remains visible.
  Rect child_clip = clip;
  for (auto& k : node.children) Paint(*k, {r.x, r.y}, child_clip, layer);
}

void Scene::PaintModal(Layer& layer, int index) {
  const ColorScheme& c = theme_.colors;
  Rect view{0, 0, size_.width, size_.height};
  // The scrim is a plain translucent box over the whole window, so PaintAll also adds it to the
  // tint of native children underneath.
  list_.ops.push_back(RectOp(view, c.scrim.WithOpacity(0.32f)));
  if (!layer.root) return;
  if (layer.kind == Layer::Kind::kSheet) {
    float width = std::min(size_.width, kSheetMaxWidth);
    // The sheet may reach about nine tenths of the window's height; the room for the handle comes
    // off before the content is laid out.
    Size content = Layout(*layer.root, width, width, 0, std::max(0.f, size_.height * 0.9f - kSheetTop));
    float height = content.height + kSheetTop + 16 + safe_area_.bottom;
    // The sheet rises from the bottom edge over its first 250 ms (ease out).
    if (!layer.opened_at) layer.opened_at = now_;
    float t = Clamp(static_cast<float>((now_ - *layer.opened_at).count()) / 250.f, 0, 1);
    // The movement is fast at first and slows down: after 125 ms, t = 0.5 gives a rise of 0.875,
    // so a sheet 400 tall is only 50 below its place.
    float rise = 1 - (1 - t) * (1 - t) * (1 - t);
    if (t < 1) animating_ = true;
    else layer.settled = true;
    float offset = (1 - rise) * height + layer.drag_offset;
    layer.surface = {(size_.width - width) / 2, size_.height - height + offset, width, height};
    // Leaves out both the opening movement and the drag, so it tells where the sheet comes to rest
    // whatever surface shows at this moment.
    layer.resting_surface = {layer.surface.x, size_.height - height, width, height};
    Rect shape = layer.surface;
    shape.height += 28;  // the bottom corners lie below the window's edge
    list_.ops.push_back(RectOp(shape, c.surface_container_low, 28));
    list_.ops.push_back(RectOp({layer.surface.center().x - 16, layer.surface.y + 10, 32, 4},
                               c.on_surface_variant.WithOpacity(0.4f), 2));
    Paint(*layer.root, {layer.surface.x, layer.surface.y + kSheetTop}, view, index);
  } else {
    // A margin of 24 on each side leaves exactly 280 in a window of 328, and from 608 on the width
    // stays at 560. Narrower windows use a margin of 8 instead.
    float width = size_.width >= 328 ? Clamp(size_.width - 48, 280, 560) : std::max(0.f, size_.width - 16);
    // The 48 is the inner padding of 24 on both sides. The 96 covers that padding vertically plus
    // 24 of space above and below the dialog.
    Size content = Layout(*layer.root, width - 48, width - 48, 0, std::max(0.f, size_.height - 96));
    float height = content.height + 48;
    layer.surface = {(size_.width - width) / 2, (size_.height - height) / 2, width, height};
    layer.resting_surface = layer.surface;
    layer.settled = true;
    list_.ops.push_back(RectOp(layer.surface, c.surface_container_high, 28));
    Paint(*layer.root, {layer.surface.x + 24, layer.surface.y + 24}, view, index);
  }
}

void Scene::PaintMessage() {
  if (!message_ || !message_->root) return;
  const ColorScheme& c = theme_.colors;
  float width = std::min(std::max(0.f, size_.width - 32), 600.f);
  Size text = Layout(*message_->root, 0, std::max(0.f, width - 32), 0, kInfinity);
  // One line of 20 fits the minimum of 48; two lines make 40 + 28 = 68.
  float height = std::max(48.f, text.height + 28);
  Rect box{(size_.width - width) / 2, size_.height - height - 16 - safe_area_.bottom, width, height};
  message_->surface = box;
  list_.ops.push_back(RectOp(box, c.inverse_surface, 4));
  // The message takes no input: its nodes get no layer that input reaches.
  Paint(*message_->root, {box.x + 16, box.y + (height - text.height) / 2}, {0, 0, size_.width, size_.height}, -1);
}

void Scene::PaintTooltip() {
  Node* n = FindNode(tooltip_id_);
  // The node may be gone or left out of this pass. The painted flag is set by Paint, so the
  // tooltip has to come after all layers.
  if (!n || !n->painted) return;
  const ColorScheme& c = theme_.colors;
  FontSpec font = Font({12, 400});
  FontMetrics m = backend_.GetFontMetrics(font);
  float tw = backend_.MeasureText(n->widget.tooltip, font);
  Rect box{n->abs_rect.center().x - (tw + 16) / 2, n->abs_rect.bottom() + 4, tw + 16, m.line_height + 8};
  // Keeps 4 px to both window edges. For a tooltip wider than the window the inner max holds the
  // left edge at 4, so its beginning can be read.
  box.x = Clamp(box.x, 4, std::max(4.f, size_.width - box.width - 4));
  // Without room below the control, the tooltip moves above it.
  if (box.bottom() > size_.height) box.y = n->abs_rect.y - box.height - 4;
  list_.ops.push_back(RectOp(box, c.inverse_surface.WithOpacity(0.9f), 4));
  AddText(n->widget.tooltip, font, c.on_inverse_surface, box.x + 8, box.y + 4);
}

// Painting may run up to three times here, because focus depends on the result of a finished pass
// and changes what the next one draws. The returned list belongs to the scene and is replaced by
// the next pass.
const DisplayList& Scene::Frame(std::chrono::milliseconds now) {
  closed_layers_.clear();
  now_ = now;
  if (needs_build_) BuildLayers();
  PaintAll();
  // A surface that opened with its first control focused: that control is
  // known once laid out, and the frame shows its focus ring at once.
  Layer& top = *layers_.back();
  if (top.focus_first && top.root) {
    // Cleared before the search, so a surface without a focusable control is not tried again on
    // every frame.
    top.focus_first = false;
    std::vector<Node*> order = FocusOrder();
    if (!order.empty()) {
      SetFocus(order.front());
      PaintAll();
    }
  }
  // A page that an overlay now hides, or that a surface put out of reach,
  // cannot keep the keyboard: the engine's view takes it back.
  if (Node* focused = FindNode(focus_id_); focused && focused->platform_view && !focused->native_reachable) {
    focus_id_ = 0;
    backend_.PlaceKeyboardFocus(nullptr, PlatformView::FocusEntry::kFirst);
    PaintAll();
  }

  needs_layout_ = false;
  // A running animation keeps the scene due for another frame; otherwise it rests until something
  // changes.
  needs_frame_ = animating_;
  if (animating_) backend_.ScheduleFrame();
  if (semantics_observer_) UpdateSemantics();
  return list_;
}

// Rebuilds the list, the targets and the covering boxes from nothing, so it can be repeated within
// a frame without leaving traces of the previous pass.
void Scene::PaintAll() {
  list_ = DisplayList();
  list_.size = size_;
  list_.background = theme_.background;
  targets_.clear();
  opaque_rects_.clear();
  animating_ = false;
  for (auto& [id, node] : nodes_) {
    // Nodes that this pass does not reach must not keep the marks of an earlier one.
    node->painted = false;
    node->native_reachable = false;
  }

  Rect view{0, 0, size_.width, size_.height};
  if (layers_[0]->root) {
    Layout(*layers_[0]->root, size_.width, size_.width, size_.height, size_.height);
    Paint(*layers_[0]->root, {0, 0}, view, 0);
  }
  // Layers are painted from the bottom up, then the message and finally the tooltip, so each lies
  // over those before it.
  for (size_t i = 1; i < layers_.size(); ++i) PaintModal(*layers_[i], static_cast<int>(i));
  PaintMessage();
  PaintTooltip();

  // A native child is hidden when an opaque box painted after it covers it, or
  // when it is scrolled or clipped away entirely.
  size_t native_index = 0;
  for (size_t op = 0; op < list_.ops.size() && native_index < list_.natives.size(); ++op) {
    if (list_.ops[op].kind != DrawOp::Kind::kLayerBreak) continue;
    NativeChild& child = list_.natives[native_index++];
    bool covered = false;
    // One box must cover the child's entire visible part. Several boxes that cover it only
    // together do not hide it.
    for (auto& [index, rect] : opaque_rects_)
      if (index > op && rect.Covers(child.clip)) covered = true;
    child.visible = !child.clip.empty() && !covered;
    // Translucent boxes painted over the child are composed in painting order into one tint. Two
    // black layers of 32 % over a clear tint add up to about 54 %. Rounded boxes and outlines are
    // skipped, and opaque boxes belong to the test above.
    for (size_t later = op + 1; later < list_.ops.size(); ++later) {
      const DrawOp& box = list_.ops[later];
      if (box.kind == DrawOp::Kind::kRect && box.stroke == 0 && box.radius == 0 && box.color.a() > 0 &&
          box.color.a() < 255 && box.rect.Covers(child.clip))
        child.tint = Over(child.tint, box.color);
    }
    // Being visible is not enough: the child must also lie in the active layer. Frame reads this
    // mark afterwards to decide whether a platform view may keep the keyboard.
    if (Node* node = FindNode(child.node_id)) node->native_reachable = child.visible && child.interactive;
  }
}

}  // namespace engine::ui
