/*
 * Turns a ui::DisplayList into Cairo calls, and measures and draws its text through Pango.
 * PaintDisplayList walks the ops in order and hands text and icons to PangoText, whose Configure
 * sets up layouts for measuring and drawing alike. Font descriptions, metrics and widths are
 * cached until Reload drops them. A layer break splits the list in two parts, below and above the
 * native children, which can be painted together or apart; DrawsAboveNatives tells whether the
 * upper one has anything to draw.
 */
#include "engine/gtk/pango_text.h"

#include <fontconfig/fontconfig.h>

#include <cmath>

#include "engine/ui/display_list.h"

namespace engine::gtk {

namespace {
std::string Utf8(uint32_t c) {
  char buffer[8];
  int n = g_unichar_to_utf8(c, buffer);
  return std::string(buffer, static_cast<size_t>(n));
}

void SetColor(cairo_t* cr, ui::Color c) {
  cairo_set_source_rgba(cr, c.r() / 255.0, c.g() / 255.0, c.b() / 255.0, c.a() / 255.0);
}

void RoundedRect(cairo_t* cr, const ui::Rect& r, double radius) {
  // At most half the shorter side: a 40 by 20 box with radius 50 gets 10 and becomes a pill. A box
  // without width or height ends up as a plain rectangle.
  radius = std::min<double>(radius, std::min(r.width, r.height) / 2);
  if (radius <= 0) {
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    return;
  }
  // cairo_arc first draws a line from the current point if there is one, and Draw may have left
  // one behind.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.right() - radius, r.y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.right() - radius, r.bottom() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.x + radius, r.bottom() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The same font options for measuring and drawing, so that measured widths
// match drawn ones: no metric hinting, unrounded glyph positions.
void ApplyFontOptions(PangoContext* context) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
}
}  // namespace

PangoText::PangoText() { Reload(); }

PangoText::~PangoText() {
  for (auto& [key, description] : descriptions_) pango_font_description_free(description);
  if (context_) g_object_unref(context_);
}

void PangoText::Reload() {
  // The cache owns these descriptions through raw pointers, so they are freed before clear()
  // forgets them.
  for (auto& [key, description] : descriptions_) pango_font_description_free(description);
  descriptions_.clear();
  metrics_.clear();
  widths_.clear();
  // The constructor's call has no context yet, so it takes the default font map as it is; only
  // later calls refresh the fonts.
  if (context_) {
    g_object_unref(context_);
    // A fresh font map over a fresh fontconfig sees fonts installed since.
    FcInitBringUptoDate();
    // Null drops the default map, so the next pango_cairo_font_map_get_default() builds a new one.
    pango_cairo_font_map_set_default(nullptr);
  }
  context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
  ApplyFontOptions(context_);
}

// The returned description belongs to the cache: callers must not free it, nor keep it beyond the
// next Reload.
PangoFontDescription* PangoText::Description(const ui::FontSpec& font) {
  auto key = std::make_tuple(font.size, font.weight, font.icon);
  auto it = descriptions_.find(key);
  if (it != descriptions_.end()) return it->second;
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, font.icon ? ui::kIconFontFamily : ui::kTextFontFamily);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(font.weight));
  // An absolute size is in device units, not points, so the resolution doesn't scale it: size 16
  // is stored as 16 * 1024 Pango units.
  pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
  descriptions_[key] = d;
  return d;
}

void PangoText::Configure(PangoLayout* layout, const std::string& text, const ui::FontSpec& font) {
  pango_layout_set_font_description(layout, Description(font));
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
}

float PangoText::Measure(std::string_view text, const ui::FontSpec& font) {
  // The text comes last, so a slash in it can't be mistaken for one of the separators before it.
  std::string key = std::to_string(font.size) + "/" + std::to_string(font.weight) + (font.icon ? "i/" : "/");
  key.append(text);
  auto it = widths_.find(key);
  if (it != widths_.end()) return it->second;
  PangoLayout* layout = pango_layout_new(context_);
  Configure(layout, std::string(text), font);
  PangoRectangle logical;
  // The logical width counts the advance of leading and trailing spaces, which the ink box would
  // leave out.
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  float width = static_cast<float>(logical.width) / PANGO_SCALE;
  // Bounds the cache by emptying it whole. This comes before the insertion, so the new width
  // survives the clearing.
  if (widths_.size() > 8192) widths_.clear();
  widths_.emplace(std::move(key), width);
  return width;
}

ui::FontMetrics PangoText::Metrics(const ui::FontSpec& font) {
  auto key = std::make_tuple(font.size, font.weight, font.icon);
  auto it = metrics_.find(key);
  if (it != metrics_.end()) return it->second;
  PangoLayout* layout = pango_layout_new(context_);
  Configure(layout, "Ag", font);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  // Both values are in pixels: the baseline's distance from the top of the line, then the line's
  // full height.
  ui::FontMetrics m{static_cast<float>(pango_layout_get_baseline(layout)) / PANGO_SCALE,
                    static_cast<float>(logical.height) / PANGO_SCALE};
  g_object_unref(layout);
  metrics_[key] = m;
  return m;
}

// The point x, y is the top left corner of the text's logical box, not its baseline.
void PangoText::Draw(cairo_t* cr, const std::string& text, const ui::FontSpec& font, double x, double y) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  ApplyFontOptions(pango_layout_get_context(layout));
  // The layout was created before its context got these options; this makes it discard anything
  // computed with the earlier ones.
  pango_layout_context_changed(layout);
  Configure(layout, text, font);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

void PangoText::DrawIcon(cairo_t* cr, uint32_t codepoint, const ui::FontSpec& font, double x, double y, double w,
                         double h) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  ApplyFontOptions(pango_layout_get_context(layout));
  pango_layout_context_changed(layout);
  Configure(layout, Utf8(codepoint), font);
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  // Centres the logical box, not the ink, so an icon's place doesn't depend on its shape: a 24 px
  // wide icon in a 48 px box starts 12 px in.
  cairo_move_to(cr, x + (w - logical.width) / 2.0, y + (h - logical.height) / 2.0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

bool DrawsAboveNatives(const ui::DisplayList& list) {
  using Kind = ui::DrawOp::Kind;
  bool above = false;
  for (const auto& op : list.ops) {
    if (op.kind == Kind::kLayerBreak) {
      above = true;
    } else if (above && op.kind != Kind::kPushClip && op.kind != Kind::kPopClip) {
      return true;
    }
  }
  return false;
}

void PaintDisplayList(cairo_t* cr, const ui::DisplayList& list, PangoText& text, PaintPart part) {
  using Kind = ui::DrawOp::Kind;
  cairo_save(cr);
  // The upper part gets no background, as it would hide the native children beneath.
  if (part != PaintPart::kAboveNatives) {
    SetColor(cr, list.background);
    cairo_paint(cr);
  }
  bool above = false;
  // Counts the clips still open, so that those the list never pops are undone at the end, before
  // the outer save is.
  int clips = 0;
  for (const auto& op : list.ops) {
    if (op.kind == Kind::kLayerBreak) {
      above = true;
      continue;
    }
    // Clips apply to both parts; other ops only to their own.
    bool mine = part == PaintPart::kAll || (part == PaintPart::kAboveNatives) == above;
    switch (op.kind) {
      case Kind::kPushClip:
        // Done for both parts, whatever mine says: a clip pushed before the layer break can still
        // enclose ops after it.
        cairo_save(cr);
        cairo_rectangle(cr, op.rect.x, op.rect.y, op.rect.width, op.rect.height);
        cairo_clip(cr);
        ++clips;
        break;
      case Kind::kPopClip:
        // A pop without its push is ignored; restoring for it would undo the save made at the top.
        if (clips > 0) {
          cairo_restore(cr);
          --clips;
        }
        break;
      case Kind::kRect:
        if (!mine) break;
        SetColor(cr, op.color);
        if (op.stroke > 0) {
          // Cairo centres a stroke on its path, so the path moves in by half the stroke to keep
          // the outline inside the box. For width 100, stroke 2 and radius 8 the path is 98 wide
          // with radius 7, and its outer edge is back at 100 and 8.
          ui::Rect r{op.rect.x + op.stroke / 2, op.rect.y + op.stroke / 2, op.rect.width - op.stroke,
                     op.rect.height - op.stroke};
          RoundedRect(cr, r, std::max(0.f, op.radius - op.stroke / 2));
          cairo_set_line_width(cr, op.stroke);
          cairo_stroke(cr);
        } else {
          RoundedRect(cr, op.rect, op.radius);
          cairo_fill(cr);
        }
        break;
      case Kind::kText:
        if (!mine) break;
        SetColor(cr, op.color);
        text.Draw(cr, op.text, op.font, op.rect.x, op.rect.y);
        break;
      case Kind::kIcon:
        if (!mine) break;
        SetColor(cr, op.color);
        text.DrawIcon(cr, op.codepoint, op.font, op.rect.x, op.rect.y, op.rect.width, op.rect.height);
        break;
      case Kind::kLine:
        if (!mine) break;
        SetColor(cr, op.color);
        cairo_set_line_width(cr, op.stroke);
        cairo_move_to(cr, op.rect.x, op.rect.y);
        cairo_line_to(cr, op.rect.right(), op.rect.bottom());
        cairo_stroke(cr);
        break;
      case Kind::kArc: {
        if (!mine) break;
        SetColor(cr, op.color);
        cairo_set_line_width(cr, op.stroke);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        ui::Point c = op.rect.center();
        // Inset like the rectangle's outline: a 24 px box with stroke 4 gives radius 10, and the
        // outer edge reaches 12.
        double radius = std::min(op.rect.width, op.rect.height) / 2.0 - op.stroke / 2.0;
        cairo_new_sub_path(cr);
        cairo_arc(cr, c.x, c.y, radius, op.start, op.start + op.sweep);
        cairo_stroke(cr);
        break;
      }
      case Kind::kLayerBreak:
        break;
    }
  }
  while (clips-- > 0) cairo_restore(cr);
  cairo_restore(cr);
}

}  // namespace engine::gtk
