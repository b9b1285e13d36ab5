// Shows every widget of the engine in one window, for looking at the Material 3
// look by eye and for screenshots.
//
//   engine_gallery [--open=sheet|dialog|message] [--tooltip]
#include <gtk/gtk.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/gtk/gtk_view.h"

namespace {

using namespace engine::ui;

// A native child standing in for the web view.
class LabelView : public engine::PlatformView {
 public:
  LabelView() {
    label_ = gtk_label_new("Vue native (platform view)");
    g_object_ref_sink(label_);
    gtk_widget_add_css_class(label_, "gallery-native");
  }
  ~LabelView() override { g_object_unref(label_); }
  void* NativeHandle() override { return label_; }

 private:
  GtkWidget* label_;
};

struct Gallery {
  engine::gtk::GtkView view{1100, 760};
  engine::ui::Scene scene{view, engine::gtk::MainLoopTaskRunner::ForProcess()};
  std::shared_ptr<TextEditingController> address = std::make_shared<TextEditingController>();
  std::shared_ptr<FormKey> form = std::make_shared<FormKey>();
  std::string last = "aucune";

  void OpenSheet() {
    scene.ShowBottomSheet(
        [](const CloseModal& close) {
          return Column({ListTile("Paramètres", 0, {}, TextStyle::SemiBold()),
                         ListTile("Imprimantes et tickets", icons::kPrint, [close] { close("printer"); }),
                         ListTile("Adresse du serveur", icons::kDns, [close] { close("server"); })},
                        CrossAxisAlignment::kStretch);
        },
        [this](std::optional<engine::EncodableValue> a) { Answered(a); });
  }
  void OpenDialog() {
    scene.ShowAlertDialog("Adresse de votre espace",
                          "Revenir à la configuration de Tillbrio ? Les tickets déjà enregistrés restent sur "
                          "votre serveur.",
                          {{"Annuler", engine::EncodableValue(false)}, {"Configurer", engine::EncodableValue(true), true}},
                          [this](std::optional<engine::EncodableValue> a) { Answered(a); });
  }
  void ShowMessage() {
    scene.ShowMessage("Impression indisponible. Vérifiez le service d’impression de votre appareil.",
                      std::chrono::seconds(4));
  }
  void Answered(const std::optional<engine::EncodableValue>& answer) {
    last = answer ? engine::DebugString(*answer) : "rien (fermée)";
    scene.MarkNeedsBuild();
  }

  Widget Build() {
    Widget card = Card(Form(
        form,
        Column({Logo(), Text("Tillbrio Administration", TextStyle::Title()),
                Text("Votre commerce, simplement.", TextStyle::Muted()),
                Text("Adresse de votre espace", TextStyle::SemiBold()),
                TextField(address, {.hint = "https://votre-serveur/boutiques/…/connexion",
                                    .keyboard = KeyboardHint::kUrl,
                                    .autocorrect = false,
                                    .validator = [](const std::string& t) -> std::optional<std::string> {
                                      if (t.rfind("https://", 0) == 0) return std::nullopt;
                                      return "Collez le lien de connexion correspondant à cette application "
                                             "(HTTPS ou réseau local).";
                                    }}),
                Text("Copiez le lien de connexion fourni par votre administrateur. Sur Android, utilisez "
                     "l’adresse réseau de l’ordinateur serveur, pas localhost.",
                     TextStyle::Small()),
                Text("Connexion au serveur impossible. Vérifiez votre adresse et votre réseau.", TextStyle::Error()),
                SizedBox(kInfinity, -1, FilledButton("Ouvrir mon espace", [this] { form->Validate(); })),
                Text("Les données et les ventes sont conservées sur votre serveur Tillbrio. Une connexion au "
                     "serveur est nécessaire.",
                     TextStyle::Smallest())},
               CrossAxisAlignment::kStart, 14)));
    Widget controls = Column(
        {Text("Boutons", TextStyle::Heading()),
         Row({FilledButton("Réessayer", [] {}), FilledButton("Désactivé", [] {}, false),
              TextButton("Modifier l’adresse", [] {})},
             8),
         Row({IconButton(icons::kArrowBack, "Retour", [] {}), IconButton(icons::kHome, "Accueil", [] {}),
              IconButton(icons::kPrint, "Imprimer la page", [] {}), IconButton(icons::kRefresh, "Actualiser", [] {}),
              IconButton(icons::kSettings, "Configurer l’adresse", [] {})},
             4),
         Text("Surfaces", TextStyle::Heading()),
         Row({FilledButton("Feuille", [this] { OpenSheet(); }), FilledButton("Dialogue", [this] { OpenDialog(); }),
              FilledButton("Message", [this] { ShowMessage(); })},
             8),
         Text("Dernière réponse : " + last, TextStyle::Muted()),
         Row({Spinner(), Icon(icons::kCloudOff, 56, Tone::kBrand), Logo(48)}, 16),
         ListTile("Imprimantes et tickets", icons::kPrint, [] {}),
         Expanded(PlatformViewWidget("native", [] { return std::make_unique<LabelView>(); }))},
        CrossAxisAlignment::kStretch, 12);
    return SafeArea(Column(
        {Toolbar("Tillbrio Administration", {IconButton(icons::kArrowBack, "Retour", [] {})},
                 {IconButton(icons::kHome, "Accueil", [] {}), IconButton(icons::kPrint, "Imprimer la page", [] {}),
                  IconButton(icons::kRefresh, "Actualiser", [] {}),
                  IconButton(icons::kSettings, "Configurer l’adresse", [this] { OpenSheet(); })}),
         ProgressLine(0.45),
         Expanded(Row({Expanded(Scrollable(Center(Padding(Insets::All(24), MaxWidth(470, card))))),
                       Expanded(Padding(Insets::All(24), controls))}))}));
  }
};

}  // namespace

int main(int argc, char** argv) {
  gtk_init();
  std::string open;
  bool tooltip = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--open=", 7) == 0) open = argv[i] + 7;
    if (std::strcmp(argv[i], "--tooltip") == 0) tooltip = true;
  }
  GtkCssProvider* css = gtk_css_provider_new();
  const char* style = "label.gallery-native { background: #DDE4E1; color: #3F4945; font-family: Roboto; }";
  gtk_css_provider_load_from_data(css, style, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  auto gallery = std::make_unique<Gallery>();
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Galerie du moteur");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  gtk_window_set_child(GTK_WINDOW(window), gallery->view.widget());
  gallery->scene.SetRoot([g = gallery.get()] { return g->Build(); });
  gallery->view.Attach(&gallery->scene, nullptr);
  if (open == "sheet") gallery->OpenSheet();
  if (open == "dialog") gallery->OpenDialog();
  if (open == "message") gallery->ShowMessage();
  if (tooltip) {
    // Rest the pointer on the settings button once laid out.
    g_timeout_add(300, +[](gpointer data) -> gboolean {
      auto* g = static_cast<Gallery*>(data);
      g->scene.PointerMove({1100 - 24, 28});
      return G_SOURCE_REMOVE;
    }, gallery.get());
  }
  gtk_window_present(GTK_WINDOW(window));

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(window, "close-request", G_CALLBACK(g_main_loop_quit), loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  gallery->view.Detach();
  gtk_window_destroy(GTK_WINDOW(window));
  return 0;
}
