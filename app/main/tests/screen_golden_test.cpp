// Golden images of the shell's screens, drawn with Cairo and Pango into an image
// surface and compared with the committed PNGs within a tolerance.
//
// Regenerate after an intended change of look:
//   ENGINE_UPDATE_GOLDENS=1 build/linux/bin/app_screen_golden_tests
// Each failure writes the image it got under the build folder (golden-actual/).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "engine/gtk/pango_text.h"
#include "shell_fixture.h"

namespace app::testing {
namespace {

using namespace engine::ui;
using namespace std::chrono_literals;

// Pango measures; inputs are the headless in-memory ones, drawn by the scene.
class OffscreenBackend : public SceneBackend {
 public:
  explicit OffscreenBackend(engine::gtk::PangoText& text) : text_(text) {}
  float MeasureText(std::string_view s, const FontSpec& f) override { return text_.Measure(s, f); }
  FontMetrics GetFontMetrics(const FontSpec& f) override { return text_.Metrics(f); }
  std::unique_ptr<NativeTextInput> CreateTextInput(NativeTextInput::Delegate& d) override {
    return std::make_unique<engine::headless::HeadlessTextInput>(d);
  }
  void ScheduleFrame() override {}

 private:
  engine::gtk::PangoText& text_;
};

// The shell in a scene measured by Pango.
struct PaintedShell {
  PaintedShell() : backend(text), scene(backend, runner) { scene.Resize({480, 640}); }

  void Start() {
    app = std::make_unique<TillbrioApp>(
        HomeServices{scene, runner, messenger, [this] { return &platform; }, &paths, &store});
    Settle();
  }
  void Settle() {
    for (int i = 0; i < 8; ++i) {
      runner.RunUntilIdle();
      scene.Frame(0ms);
    }
  }
  void Press(const std::string& text) {
    for (const auto& info : scene.Widgets())
      if (info.widget->text == text || info.widget->tooltip == text) {
        info.widget->on_pressed();
        Settle();
        return;
      }
    ADD_FAILURE() << "no " << text;
  }

  TemporaryFolder folder;
  engine::gtk::PangoText text;
  OffscreenBackend backend;
  engine::ManualTaskRunner runner;
  Scene scene;
  engine::InProcessMessenger messenger{runner};
  webview::FakePlatform platform{runner};
  JsonFilePreferenceStore store{folder.path() / "config"};
  FolderPaths paths{folder.path() / "data"};
  std::unique_ptr<TillbrioApp> app;
};

struct Golden {
  const char* name;
  std::function<void(PaintedShell&)> act;
};

void Stored(PaintedShell& s) { ASSERT_FALSE(s.store.writeText(kAddressPreferenceKey, kSite)); }

const Golden kGoldens[] = {
    {"loading", [](PaintedShell& s) {
       s.app = std::make_unique<TillbrioApp>(
           HomeServices{s.scene, s.runner, s.messenger, [&s] { return &s.platform; }, &s.paths, &s.store});
     }},
    {"configuration", [](PaintedShell& s) { s.Start(); }},
    {"configuration_invalid", [](PaintedShell& s) { s.Start(); s.Press("Ouvrir mon espace"); }},
    {"configuration_no_runtime", [](PaintedShell& s) {
       Stored(s);
       s.platform.SetRuntimeVersion(std::nullopt);
       s.Start();
     }},
    {"browser_progress", [](PaintedShell& s) {
       Stored(s);
       s.Start();
       s.platform.last_web_view()->SetLoadsCompleteAtOnce(false);
       s.platform.last_web_view()->Navigate("https://caisse.example/boutiques/nord/ventes");
       s.Settle();
       s.platform.last_web_view()->ReportProgress(45);
       s.Settle();
     }},
    {"browser_overlay", [](PaintedShell& s) {
       Stored(s);
       s.Start();
       s.platform.last_web_view()->RespondWithStatus(503, true);
       s.Settle();
     }},
    {"sheet", [](PaintedShell& s) { Stored(s); s.Start(); s.Press("Configurer l’adresse"); }},
    {"dialog", [](PaintedShell& s) {
       Stored(s);
       s.Start();
       s.Press("Configurer l’adresse");
       s.Press("Adresse du serveur");
     }},
    {"message", [](PaintedShell& s) {
       Stored(s);
       s.Start();
       s.platform.last_web_view()->SetPrintFailure("arrêté");
       s.Press("Imprimer la page");
     }},
};

// Share of pixels that differ by more than |tolerance| in any channel.
double DifferentPixels(cairo_surface_t* a, cairo_surface_t* b, int tolerance) {
  int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return 1;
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
          ++different;
          break;
        }
  return static_cast<double>(different) / (w * h);
}

class ScreenGoldenTest : public ::testing::TestWithParam<Golden> {};

TEST_P(ScreenGoldenTest, MatchesTheCommittedImage) {
  const Golden& g = GetParam();
  PaintedShell shell;
  g.act(shell);
  // Animations (the sheet rising, the spinner) at a fixed point in time.
  const DisplayList& list = shell.scene.Frame(1000ms);

  cairo_surface_t* actual = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 480, 640);
  cairo_t* cr = cairo_create(actual);
  engine::gtk::PaintDisplayList(cr, list, shell.text, engine::gtk::PaintPart::kAll);
  cairo_destroy(cr);

  std::string golden = std::string(GOLDEN_DIR) + "/" + g.name + ".png";
  if (std::getenv("ENGINE_UPDATE_GOLDENS")) {
    ASSERT_EQ(cairo_surface_write_to_png(actual, golden.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(actual);
    GTEST_SKIP() << "wrote " << golden;
  }
  cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
  ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << "missing " << golden;
  double different = DifferentPixels(actual, expected, 24);
  if (different > 0.005) {
    mkdir(ACTUAL_DIR, 0755);
    cairo_surface_write_to_png(actual, (std::string(ACTUAL_DIR) + "/" + g.name + ".png").c_str());
  }
  EXPECT_LE(different, 0.005) << g.name << ": " << different * 100 << " % of the pixels differ";
  cairo_surface_destroy(expected);
  cairo_surface_destroy(actual);
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenGoldenTest, ::testing::ValuesIn(kGoldens),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app::testing
