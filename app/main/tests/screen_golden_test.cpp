// Golden images of the shell's screens, drawn with Cairo and Pango into an image
// surface and compared with the committed PNGs within a tolerance.
//
// Regenerate after an intended change of look:
//   ENGINE_UPDATE_GOLDENS=1 build/linux/bin/app_screen_golden_tests
// Each failure writes the image it got under the build folder (golden-actual/).
#include <gtest/gtest.h>

#include <functional>

#include "engine/gtk/pango_text.h"
#include "gallery_widgets.h"
#include "golden_compare.h"
#include "shell_fixture.h"

namespace app::testing {
namespace {

using namespace engine::ui;
using namespace std::chrono_literals;

// The shell in a scene measured by Pango.
struct PaintedShell {
  explicit PaintedShell(float width) : backend(text), scene(backend, runner) { scene.Resize({width, 640}); }

  void Start() {
    app = std::make_unique<TillbrioApp>(
        HomeServices{scene, runner, messenger, &platform, &paths, &store});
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
  engine::gallery::OffscreenBackend<engine::gtk::PangoText> backend;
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
  int width = 480;
};

void Stored(PaintedShell& s) { ASSERT_FALSE(s.store.writeText(kAddressPreferenceKey, kSite)); }

const Golden kGoldens[] = {
    {"loading", [](PaintedShell& s) {
       s.app = std::make_unique<TillbrioApp>(
           HomeServices{s.scene, s.runner, s.messenger, &s.platform, &s.paths, &s.store});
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
    // A narrow window: the toolbar's title ends with an ellipsis before the buttons.
    {"browser_narrow", [](PaintedShell& s) { Stored(s); s.Start(); }, 420},
};

class ScreenGoldenTest : public ::testing::TestWithParam<Golden> {};

TEST_P(ScreenGoldenTest, MatchesTheCommittedImage) {
  const Golden& g = GetParam();
  PaintedShell shell(static_cast<float>(g.width));
  g.act(shell);
  // Animations (the sheet rising, the spinner) at a fixed point in time.
  const DisplayList& list = shell.scene.Frame(1000ms);

  engine::gtk::ExpectMatchesGolden(list, shell.text, {g.name, GOLDEN_DIR, ACTUAL_DIR, g.width, 640});
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenGoldenTest, ::testing::ValuesIn(kGoldens),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app::testing
