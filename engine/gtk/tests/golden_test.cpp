// Golden images, one per widget family, drawn with Cairo and Pango into an image
// surface and compared with the committed PNGs within a tolerance.
//
// Regenerate after an intended change of look:
//   ENGINE_UPDATE_GOLDENS=1 build/linux/bin/engine_gtk_tests --gtest_filter='*Golden*'
// Each failure writes the image it got under the build folder (golden-actual/).
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace engine::gtk
