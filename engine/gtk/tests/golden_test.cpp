// Golden images, one per widget family, drawn with Cairo and Pango into an image
// surface and compared with the committed PNGs within a tolerance (font
// rasterisation differs slightly between machines).
//
// Regenerate after an intended change of look:
//   ENGINE_UPDATE_GOLDENS=1 build/linux/bin/engine_gtk_tests --gtest_filter='Golden*'
// Each failure writes the image it got under the build folder (golden-actual/).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "engine/gtk/pango_text.h"
#include "engine/headless/headless_view.h"
#include "engine/manual_task_runner.h"

namespace engine::gtk {
namespace {

using namespace engine::ui;

// Pango measures; inputs are the headless in-memory ones, drawn by the scene.
class OffscreenBackend : public SceneBackend {
 public:
  explicit OffscreenBackend(PangoText& text) : text_(text) {}
  float MeasureText(std::string_view s, const FontSpec& f) override { return text_.Measure(s, f); }
  FontMetrics GetFontMetrics(const FontSpec& f) override { return text_.Metrics(f); }
  std::unique_ptr<NativeTextInput> CreateTextInput(NativeTextInput::Delegate& d) override {
    return std::make_unique<headless::HeadlessTextInput>(d);
  }
  void ScheduleFrame() override {}

 private:
  PangoText& text_;
};

struct Golden {
  const char* name;
  int width;
  int height;
  std::function<Widget()> build;
  std::function<void(Scene&, ManualTaskRunner&)> act;  // after the first frame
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

Widget Sample(std::vector<Widget> children) {
  return Padding(Insets::All(16), Column(std::move(children), CrossAxisAlignment::kStart, 12));
}

const Golden kGoldens[] = {
    {"texts", 420, 330,
     [] {
       return Sample({Row({Logo(), Icon(icons::kCloudOff, 48, Tone::kBrand), Icon(icons::kPrint),
                           Icon(icons::kDns, 24, Tone::kMuted)},
                          16),
                      Text("Tillbrio Administration", TextStyle::Title()),
                      Text("Retrouvons votre espace", TextStyle::Heading()),
                      Text("Adresse de votre espace", TextStyle::SemiBold()),
                      Text("Votre commerce, simplement.", TextStyle::Muted()),
                      Text("Copiez le lien de connexion fourni par votre administrateur.", TextStyle::Small()),
                      Text("Les données sont conservées sur votre serveur.", TextStyle::Smallest()),
                      Text("Connexion au serveur impossible.", TextStyle::Error())});
     },
     nullptr},
    {"text_field", 420, 260,
     [] {
       static auto filled = std::make_shared<TextEditingController>("https://caisse.local/boutiques/nord/connexion");
       return Sample({TextField(nullptr, {.hint = "https://votre-serveur/boutiques/…/connexion"}),
                      TextField(filled, {}),
                      TextField(nullptr, {.error_text = "Collez le lien de connexion correspondant à cette "
                                                        "application (HTTPS ou réseau local)."})});
     },
     [](Scene& scene, ManualTaskRunner&) { scene.KeyDown({Key::kTab}); scene.KeyDown({Key::kTab}); }},
    {"buttons", 420, 300,
     [] {
       return Sample({Row({FilledButton("Ouvrir mon espace", [] {}), FilledButton("Configurer", [] {}, false)}, 8),
                      Row({TextButton("Modifier l’adresse", [] {}), TextButton("Annuler", [] {}),
                           IconButton(icons::kSettings, "Configurer l’adresse", [] {})},
                          8),
                      SizedBox(kInfinity, -1, FilledButton("Pleine largeur", [] {})),
                      ListTile("Paramètres", 0, {}, TextStyle::SemiBold()),
                      ListTile("Imprimantes et tickets", icons::kPrint, [] {})});
     },
     // Focus on the first button, hover on the icon button.
     [](Scene& scene, ManualTaskRunner&) {
       scene.KeyDown({Key::kTab});
       for (auto& info : scene.Widgets())
         if (info.widget->tooltip == "Configurer l’adresse") scene.PointerMove(info.rect.center());
     }},
    {"toolbar", 480, 160,
     [] {
       return Column({Toolbar("Tillbrio Administration", {IconButton(icons::kArrowBack, "Retour", [] {})},
                              {IconButton(icons::kHome, "Accueil", [] {}),
                               IconButton(icons::kPrint, "Imprimer la page", [] {}),
                               IconButton(icons::kRefresh, "Actualiser", [] {}),
                               IconButton(icons::kSettings, "Configurer l’adresse", [] {})}),
                      ProgressLine(0.4), SizedBox(0, 24), Center(Spinner())});
     },
     nullptr},
    {"card", 420, 420,
     [] {
       return Center(Padding(Insets::All(16), Card(Column({Logo(), Text("Tillbrio Administration", TextStyle::Title()),
                                                            Text("Votre commerce, simplement.", TextStyle::Muted()),
                                                            SizedBox(kInfinity, -1,
                                                                     FilledButton("Ouvrir mon espace", [] {}))},
                                                           CrossAxisAlignment::kStart, 12))));
     },
     nullptr},
    {"sheet", 420, 320, [] { return Center(Text("Page du site")); },
     [](Scene& scene, ManualTaskRunner&) {
       scene.ShowBottomSheet(
           [](const CloseModal& close) {
             return Column({ListTile("Paramètres", 0, {}, TextStyle::SemiBold()),
                            ListTile("Imprimantes et tickets", icons::kPrint, [close] { close("printer"); }),
                            ListTile("Adresse du serveur", icons::kDns, [close] { close("server"); })},
                           CrossAxisAlignment::kStretch);
           },
           [](std::optional<EncodableValue>) {});
     }},
    {"dialog", 420, 320, [] { return Center(Text("Page du site")); },
     [](Scene& scene, ManualTaskRunner&) {
       scene.ShowAlertDialog("Adresse de votre espace",
                             "Revenir à la configuration de Tillbrio ? Les tickets déjà enregistrés restent sur "
                             "votre serveur.",
                             {{"Annuler", EncodableValue(false)}, {"Configurer", EncodableValue(true), true}},
                             [](std::optional<EncodableValue>) {});
     }},
    {"message", 420, 200, [] { return Center(Text("Page du site")); },
     [](Scene& scene, ManualTaskRunner&) {
       scene.ShowMessage("Impression indisponible. Vérifiez le service d’impression de votre appareil.",
                         std::chrono::seconds(4));
     }},
};

class GoldenTest : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenTest, MatchesTheCommittedImage) {
  const Golden& g = GetParam();
  PangoText text;
  OffscreenBackend backend(text);
  ManualTaskRunner runner;
  Scene scene(backend, runner);
  scene.Resize({static_cast<float>(g.width), static_cast<float>(g.height)});
  scene.SetRoot(g.build);
  scene.Frame(std::chrono::milliseconds(0));
  if (g.act) {
    g.act(scene, runner);
    runner.RunUntilIdle();
    scene.Frame(std::chrono::milliseconds(0));
  }
  // Animations (the sheet rising, the spinner) at a fixed point in time.
  const DisplayList& list = scene.Frame(std::chrono::milliseconds(1000));

  cairo_surface_t* actual = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, g.width, g.height);
  cairo_t* cr = cairo_create(actual);
  PaintDisplayList(cr, list, text, PaintPart::kAll);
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

INSTANTIATE_TEST_SUITE_P(Families, GoldenTest, ::testing::ValuesIn(kGoldens),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine::gtk
