// Golden images, one per widget family, drawn with Cairo and Pango into an image
// surface and compared with the committed PNGs within a tolerance.
//
// Regenerate after an intended change of look:
//   ENGINE_UPDATE_GOLDENS=1 build/linux/bin/engine_gtk_tests --gtest_filter='*Golden*'
// Each failure writes the image it got under the build folder (golden-actual/).
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/gtk/pango_text.h"
#include "gallery_widgets.h"
#include "golden_compare.h"

namespace engine::gtk {
namespace {

class GoldenTest : public ::testing::TestWithParam<gallery::GoldenScene> {};

TEST_P(GoldenTest, MatchesTheCommittedImage) {
  const gallery::GoldenScene& g = GetParam();
  PangoText text;
  gallery::OffscreenBackend<PangoText> backend(text);
  gallery::GoldenFrame frame(g, backend);
  ExpectMatchesGolden(frame.list(), text, {g.name, GOLDEN_DIR, ACTUAL_DIR, g.width, g.height});
}

INSTANTIATE_TEST_SUITE_P(Families, GoldenTest, ::testing::ValuesIn(gallery::GoldenScenes()),
                         [](const auto& info) { return std::string(info.param.name); });

// WCAG 2's relative luminance of an sRGB colour 0xRRGGBB.
double Luminance(uint32_t rgb) {
  const auto linear = [](uint32_t channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear((rgb >> 16) & 0xFF) + 0.7152 * linear((rgb >> 8) & 0xFF) + 0.0722 * linear(rgb & 0xFF);
}

double ContrastRatio(uint32_t a, uint32_t b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The focus indicator in every committed image that shows one contrasts at least
// 3:1 with the colours on both sides of it (WCAG 2's non-text contrast). It is
// measured on the image's pixels, along a line through the middle of each side
// of the focused control, from 10 px outside its box to 8 px inside: the first
// band whose colour stands apart from the surface there (1.5:1) is the
// indicator, and the pixels just before and just after that band are its
// neighbours.
TEST(FocusRingTest, ContrastsThreeToOneWithItsNeighboursOnEverySurface) {
  int measured = 0;
  for (const gallery::GoldenScene& g : gallery::GoldenScenes()) {
    PangoText text;
    gallery::OffscreenBackend<PangoText> backend(text);
    gallery::GoldenFrame frame(g, backend);
    const std::optional<ui::WidgetInfo> focused = frame.scene().FocusedWidget();
    if (!focused) continue;
    ++measured;
    const std::string path = std::string(GOLDEN_DIR) + "/" + g.name + ".png";
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << path;
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const auto pixel = [&](int x, int y) -> std::optional<uint32_t> {
      if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
      uint32_t argb;
      std::memcpy(&argb, data + y * stride + x * 4, 4);
      return argb & 0xFFFFFF;  // the goldens are opaque
    };
    const ui::Rect r = focused->rect;
    const int left = static_cast<int>(std::floor(r.x)), top = static_cast<int>(std::floor(r.y));
    const int right = static_cast<int>(std::ceil(r.right())) - 1, bottom = static_cast<int>(std::ceil(r.bottom())) - 1;
    const int cx = static_cast<int>(r.center().x), cy = static_cast<int>(r.center().y);
    const struct {
      const char* side;
      int x, y, dx, dy;  // the outermost pixel and the step inwards
    } probes[] = {{"top", cx, top - 10, 0, 1},
                  {"bottom", cx, bottom + 10, 0, -1},
                  {"left", left - 10, cy, 1, 0},
                  {"right", right + 10, cy, -1, 0}};
    for (const auto& probe : probes) [&] {
      SCOPED_TRACE(std::string(g.name) + ", " + probe.side + " side of \"" + focused->widget->text +
                   focused->widget->tooltip + "\"");
      std::vector<uint32_t> line;
      for (int i = 0; i <= 18; ++i)
        if (auto p = pixel(probe.x + i * probe.dx, probe.y + i * probe.dy)) line.push_back(*p);
      ASSERT_GE(line.size(), 6u) << "the side lies outside the image";
      size_t start = 1;
      while (start < line.size() && ContrastRatio(line[start], line[0]) < 1.5) ++start;
      ASSERT_LT(start, line.size()) << "no focus indicator";
      size_t end = start + 1;
      while (end < line.size() && ContrastRatio(line[end], line[start]) < 1.2) ++end;
      ASSERT_LT(end, line.size()) << "the indicator runs into the control";
      char colours[64];
      std::snprintf(colours, sizeof colours, "#%06X, between #%06X and #%06X", line[start], line[start - 1],
                    line[end]);
      EXPECT_GE(ContrastRatio(line[start], line[start - 1]), 3.0) << colours << " (outside)";
      EXPECT_GE(ContrastRatio(line[start], line[end]), 3.0) << colours << " (inside)";
    }();
    cairo_surface_destroy(image);
  }
  // The field, the filled and text buttons, the toolbar, a card, the sheet and the dialog.
  EXPECT_GE(measured, 7);
}

}  // namespace
}  // namespace engine::gtk
