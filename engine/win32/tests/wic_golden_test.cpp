// The Linux golden images drawn again with Direct2D and DirectWrite into a WIC
// bitmap render target: the same scenes, laid out with DirectWrite's measures,
// must give the same picture within a tolerance (the two rasterisers differ in
// their anti-aliasing, not in what goes where), and the same colours at the
// key pixels (filled buttons, outlines, scrims, surfaces).
//
// Each comparison writes the image it got under the build folder (golden-win32/).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/win32/wic_image.h"
#include "engine/win32/win32_view.h"
#include "gallery_widgets.h"

namespace engine::win32 {
namespace {

using namespace engine::ui;

int ChannelDistance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 32; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return worst;
}

// Share of pixels that differ by more than |tolerance| in any channel.
double DifferentPixels(const Image& a, const Image& b, int tolerance) {
  if (a.width != b.width || a.height != b.height) return 1;
  long different = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if (ChannelDistance(a.pixels[i], b.pixels[i]) > tolerance) ++different;
  return static_cast<double>(different) / static_cast<double>(a.pixels.size());
}

class ComApartment {
 public:
  ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComApartment() { CoUninitialize(); }
};

class WicGoldenTest : public ::testing::TestWithParam<gallery::GoldenScene> {};

TEST(PrivateFontsTest, TheCollectionHoldsRobotoAndMaterialIconsFromTheDataFolder) {
  DirectWriteText text(ResolveProjectPath(L"data\\fonts"));
  EXPECT_TRUE(text.HasEngineFonts());
  EXPECT_GE(text.font_files().size(), 4u);
  // Nothing else: the system's fonts stay out of the private collection.
  for (const auto& family : text.FamilyNames()) EXPECT_TRUE(family == L"Roboto" || family == L"Material Icons Outlined");
  // An icon has the width of its font size, not of a fallback glyph or a code point's text.
  EXPECT_NEAR(text.Measure("\xEE\xA2\xB8", {24, 400, true}), 24, 0.5);
  // Roboto's metrics: a 16-pixel line is about 18.75 pixels high.
  EXPECT_NEAR(text.Metrics({16, 400, false}).line_height, 18.75, 0.6);
  // A folder without fonts gives no engine fonts, and nothing breaks.
  DirectWriteText empty(ResolveProjectPath(L"no-such-folder"));
  EXPECT_FALSE(empty.HasEngineFonts());
  EXPECT_GE(empty.Measure("abc", {14, 400, false}), 0);
}

TEST_P(WicGoldenTest, MatchesTheLinuxImage) {
  const gallery::GoldenScene& g = GetParam();
  ComApartment com;
  DirectWriteText text(ResolveProjectPath(L"data\\fonts"));
  ASSERT_TRUE(text.HasEngineFonts());
  gallery::OffscreenBackend<DirectWriteText> backend(text);
  // Animations (the sheet rising, the spinner) at the same point in time as the
  // Linux images.
  gallery::GoldenFrame frame(g, backend);
  const DisplayList& list = frame.list();
  Image actual = RenderDisplayList(list, text, g.width, g.height);
  ASSERT_FALSE(actual.pixels.empty());
  std::wstring name = std::wstring(g.name, g.name + strlen(g.name));
  CreateDirectoryW(ResolveProjectPath(L"golden-win32").c_str(), nullptr);
  WritePng(ResolveProjectPath(L"golden-win32\\" + name + L".png"), actual);
  Image expected = ReadPng(std::wstring(GOLDEN_DIR) + L"\\" + name + L".png");
  ASSERT_EQ(expected.width, g.width);
  ASSERT_EQ(expected.height, g.height);

  // Structure: where things are drawn. Anti-aliased edges and glyph shapes
  // differ between the rasterisers; whole boxes, lines and texts out of place
  // would differ by far more.
  double different = DifferentPixels(actual, expected, 64);
  EXPECT_LE(different, 0.04) << g.name << ": " << different * 100 << " % of the pixels differ";

  // Key pixels: the middle of every filled box of the frame, away from its edges
  // and from texts, has the same colour on both platforms.
  // The screen's background in the bottom-right corner, which every scene leaves bare.
  EXPECT_LE(ChannelDistance(actual.at(g.width - 2, g.height - 2), expected.at(g.width - 2, g.height - 2)), 12);
  for (const auto& op : list.ops) {
    if (op.kind != DrawOp::Kind::kRect || op.stroke > 0 || op.rect.width < 24 || op.rect.height < 3) continue;
    int x = static_cast<int>(op.rect.x + 6 + op.radius / 2), y = static_cast<int>(op.rect.center().y);
    if (x < 0 || y < 0 || x >= g.width || y >= g.height) continue;
    bool under_text = false;
    for (const auto& other : list.ops)
      if ((other.kind == DrawOp::Kind::kText || other.kind == DrawOp::Kind::kIcon) &&
          Rect{other.rect.x - 2, other.rect.y - 2, std::max(other.rect.width, 1.f) + 200, 40}.Contains(
              {static_cast<float>(x), static_cast<float>(y)}))
        under_text = true;
    if (under_text) continue;
    EXPECT_LE(ChannelDistance(actual.at(x, y), expected.at(x, y)), 12)
        << g.name << " at " << x << "," << y << std::hex << ": " << actual.at(x, y) << " vs " << expected.at(x, y);
  }
}

INSTANTIATE_TEST_SUITE_P(Families, WicGoldenTest, ::testing::ValuesIn(gallery::GoldenScenes()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine::win32
