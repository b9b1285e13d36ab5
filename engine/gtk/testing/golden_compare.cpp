/*
 * Paints a display list into an image surface and compares it with a stored PNG, pixel by pixel.
 * ExpectMatchesGolden either rewrites that PNG or reports the result through GoogleTest, with
 * DifferentPixels supplying the share of differing pixels.
 */
#include "golden_compare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fontconfig/fontconfig.h>

#include <cstdlib>

namespace engine::gtk {

namespace {

// The engine's own fonts (the outlined icons) join the system's for every
// program that draws goldens, as the host adds its shipped ones at start.
const bool kEngineFontsAdded = FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(ENGINE_FONT_DIR));

// Share of pixels that differ by more than |tolerance| in any channel.
double DifferentPixels(cairo_surface_t* a, cairo_surface_t* b, int tolerance) {
  int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  // Images of different sizes count as wholly different, which also keeps the loops below inside
  // both buffers.
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return 1;
  // Cairo may hold back drawing, so it must be flushed before the pixels are read directly.
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
  long different = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        if (std::abs(pa[y * sa + x * 4 + c] - pb[y * sb + x * 4 + c]) > tolerance) {
          // A pixel counts once, however many of its channels differ.
          ++different;
          break;
        }
  return static_cast<double>(different) / (w * h);
}

}  // namespace

void ExpectMatchesGolden(const ui::DisplayList& list, PangoText& text, const GoldenImage& image) {
  cairo_surface_t* actual = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  cairo_t* cr = cairo_create(actual);
  PaintDisplayList(cr, list, text, PaintPart::kAll);
  cairo_destroy(cr);

  std::string golden = image.golden_dir + "/" + image.name + ".png";
  if (std::getenv("ENGINE_UPDATE_GOLDENS")) {
    EXPECT_EQ(cairo_surface_write_to_png(actual, golden.c_str()), CAIRO_STATUS_SUCCESS);
    // Released before GTEST_SKIP, which returns from this function.
    cairo_surface_destroy(actual);
    GTEST_SKIP() << "wrote " << golden;
  }
  // On failure Cairo returns an error surface rather than null, so the status tells, and
  // destroying it below is valid in both cases.
  cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
  if (cairo_surface_status(expected) != CAIRO_STATUS_SUCCESS) {
    ADD_FAILURE() << "missing " << golden;
  } else {
    double different = DifferentPixels(actual, expected, 24);
    // For a 200 by 100 image, 100 of the 20000 pixels may differ.
    if (different > 0.005) {
      mkdir(image.actual_dir.c_str(), 0755);
      cairo_surface_write_to_png(actual, (image.actual_dir + "/" + image.name + ".png").c_str());
    }
    EXPECT_LE(different, 0.005) << image.name << ": " << different * 100 << " % of the pixels differ";
  }
  cairo_surface_destroy(expected);
  cairo_surface_destroy(actual);
}

}  // namespace engine::gtk
