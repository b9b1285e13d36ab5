// Text measurement and drawing with Pango: Roboto for texts (Debian's package),
// the outlined Material Icons for icons (engine/fonts, which the program adds),
// both found through fontconfig. Needs no
// display, so golden-image tests use it too.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "engine/ui/backend.h"

namespace engine::gtk {

class PangoText {
 public:
  PangoText();
  ~PangoText();
  PangoText(const PangoText&) = delete;
  PangoText& operator=(const PangoText&) = delete;

  float Measure(std::string_view text, const ui::FontSpec& font);
  ui::FontMetrics Metrics(const ui::FontSpec& font);
  // Draws one line with its top-left corner at (x, y).
  void Draw(cairo_t* cr, const std::string& text, const ui::FontSpec& font, double x, double y);
  // Draws an icon glyph centred in the box.
  void DrawIcon(cairo_t* cr, uint32_t codepoint, const ui::FontSpec& font, double x, double y, double w, double h);
  // Forgets every measurement and font (fonts were installed or removed).
  void Reload();

 private:
  PangoFontDescription* Description(const ui::FontSpec& font);
  void Configure(PangoLayout* layout, const std::string& text, const ui::FontSpec& font);

  PangoContext* context_ = nullptr;  // owned
  std::map<std::tuple<float, int, bool>, PangoFontDescription*> descriptions_;  // owned
  std::map<std::tuple<float, int, bool>, ui::FontMetrics> metrics_;
  std::unordered_map<std::string, float> widths_;
};

// Which part of a frame to draw: everything (golden images), or the ops below or
// above the native children (the view draws these on two layers around them).
enum class PaintPart { kAll, kBelowNatives, kAboveNatives };

// Draws |list| on |cr| in logical pixels.
void PaintDisplayList(cairo_t* cr, const ui::DisplayList& list, PangoText& text, PaintPart part);

// True when |list| draws anything above its native children.
bool DrawsAboveNatives(const ui::DisplayList& list);

}  // namespace engine::gtk
