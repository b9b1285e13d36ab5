// Golden images drawn with Cairo and Pango: a frame painted into an image
// surface and compared with its committed PNG within a tolerance (font
// rasterisation differs slightly between machines).
#pragma once

#include <string>

#include "engine/gtk/pango_text.h"
#include "engine/ui/display_list.h"

namespace engine::gtk {

struct GoldenImage {
  std::string name;         // the PNG's name without ".png"
  std::string golden_dir;   // where the committed images are
  std::string actual_dir;   // where a differing image is written, for a look
  int width = 0;
  int height = 0;
};

// Paints |list| and checks it against |image| with GoogleTest's checks: at most
// 0.5 % of the pixels may differ by more than 24 in a channel. A differing
// image is written to the actual folder. With ENGINE_UPDATE_GOLDENS set in the
// environment it writes the committed image instead and skips the test.
void ExpectMatchesGolden(const ui::DisplayList& list, PangoText& text, const GoldenImage& image);

}  // namespace engine::gtk
