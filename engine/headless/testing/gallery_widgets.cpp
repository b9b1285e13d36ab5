/*
 * Builds sample scenes that put widgets, text styles and overlays into known states, both as fixed
 * pictures and as one interactive page. GoldenScenes is a table of sizes, build functions and
 * optional input steps; GoldenFrame plays one entry on a given backend at fixed frame times and
 * keeps the resulting display list. GalleryScreen gathers the widgets on a single page, whose
 * buttons open the same sheet, dialog and message as the table. Their answers come back through
 * Answered, which stores the text and asks for a rebuild so that the page shows it.
 */
#include "gallery_widgets.h"

#include <set>

namespace engine::gallery {

using namespace engine::ui;

namespace {

// Children are aligned to the start, so each keeps its own width; one that should fill the row has
// to ask for it, as the full-width button does with SizedBox(kInfinity, ...).
Widget Sample(std::vector<Widget> children) {
  return Padding(Insets::All(16), Column(std::move(children), CrossAxisAlignment::kStart, 12));
}

// Each row copies close into its callback, because the callbacks run after this function has
// returned and the reference may be gone by then. The string given to close is the sheet's answer;
// the title row has an empty callback and gives none.
Widget SettingsSheet(const CloseModal& close) {
  return Column({ListTile("Paramètres", 0, {}, TextStyle::SemiBold()),
                 ListTile("Imprimantes et tickets", icons::kPrint, [close] { close("printer"); }),
                 ListTile("Adresse du serveur", icons::kDns, [close] { close("server"); })},
                CrossAxisAlignment::kStretch);
}

// These texts are used by both the table and GalleryScreen, so a change in wording alters the
// pictures as well as the interactive page.
constexpr char kDialogTitle[] = "Adresse de votre espace";
constexpr char kDialogText[] =
    "Revenir à la configuration de Tillbrio ? Les tickets déjà enregistrés restent sur votre serveur.";
constexpr char kMessageText[] = "Impression indisponible. Vérifiez le service d’impression de votre appareil.";

// The value beside each label is what the dialog's callback receives: false for the first action,
// true for the second. Closing the dialog without a choice gives an empty optional instead, so
// false and "no answer" stay distinct.
std::vector<DialogAction> DialogActions() {
  return {{"Annuler", EncodableValue(false)}, {"Configurer", EncodableValue(true), true}};
}

}  // namespace

// Built on the first call and kept until the process ends, so references to entries stay valid.
// Each entry holds a name, width, height, build function and act function; a null act means that
// the scene is pictured just as built.
const std::vector<GoldenScene>& GoldenScenes() {
  static const std::vector<GoldenScene> scenes = {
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
         // Static, so every build of this scene gets the same controller instead of a new one.
         // Text changed in it would therefore carry over to later uses of the scene in the same
         // process.
         static auto filled =
             std::make_shared<TextEditingController>("https://caisse.local/boutiques/nord/connexion");
         return Sample({TextField(nullptr, {.hint = "https://votre-serveur/boutiques/…/connexion"}),
                        TextField(filled, {}),
                        TextField(nullptr, {.error_text = "Collez le lien de connexion correspondant à cette "
                                                          "application (HTTPS ou réseau local)."})});
       },
       [](Scene& scene, ManualTaskRunner&) {
         // The first Tab focuses the empty field and the second the filled one, so the picture
         // shows focus together with text.
         scene.KeyDown({Key::kTab});
         scene.KeyDown({Key::kTab});
       }},
      {"buttons", 420, 300,
       [] {
         // The trailing false disables the second button, which puts both states side by side.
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
         // The button is found by its tooltip because its position depends on the text widths that
         // the backend measures. This needs the frame that GoldenFrame draws before it calls act;
         // without it there would be no laid-out rectangle to aim at.
         for (auto& info : scene.Widgets())
           if (info.widget->tooltip == "Configurer l’adresse") scene.PointerMove(info.rect.center());
       }},
      {"toolbar", 480, 160,
       [] {
         // The progress value is a constant and the spinner is pictured at GoldenFrame's fixed
         // last frame time, so neither depends on when the picture is taken.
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
         return Center(Padding(Insets::All(16),
                               Card(Column({Logo(), Text("Tillbrio Administration", TextStyle::Title()),
                                            Text("Votre commerce, simplement.", TextStyle::Muted()),
                                            SizedBox(kInfinity, -1, FilledButton("Ouvrir mon espace", [] {}))},
                                           CrossAxisAlignment::kStart, 12))));
       },
       nullptr},
      {"sheet", 420, 320, [] { return Center(Text("Page du site")); },
       [](Scene& scene, ManualTaskRunner&) {
         // Nothing in this scene answers the sheet, so the callback has nothing to do.
         scene.ShowBottomSheet(SettingsSheet, [](std::optional<EncodableValue>) {});
       }},
      {"dialog", 420, 320, [] { return Center(Text("Page du site")); },
       [](Scene& scene, ManualTaskRunner&) {
         scene.ShowAlertDialog(kDialogTitle, kDialogText, DialogActions(), [](std::optional<EncodableValue>) {});
       }},
      {"message", 420, 200, [] { return Center(Text("Page du site")); },
       [](Scene& scene, ManualTaskRunner&) { scene.ShowMessage(kMessageText, std::chrono::seconds(4)); }},
      // The keyboard focus on each surface that the field and the filled button
      // above do not show: the dark toolbar, a card, a text button, the sheet and
      // the dialog's filled button.
      {"focus_toolbar", 480, 120,
       [] {
         return Column({Toolbar("Tillbrio Administration", {IconButton(icons::kArrowBack, "Retour", [] {})},
                                {IconButton(icons::kHome, "Accueil", [] {}),
                                 IconButton(icons::kPrint, "Imprimer la page", [] {}),
                                 IconButton(icons::kSettings, "Configurer l’adresse", [] {})}),
                        Expanded(Center(Text("Page du site")))});
       },
       [](Scene& scene, ManualTaskRunner&) {
         // Taken in order, the back and home buttons come first, so the third Tab stops at the
         // print button.
         for (int i = 0; i < 3; ++i) scene.KeyDown({Key::kTab});
       }},
      {"focus_card", 420, 300,
       [] {
         return Center(Padding(Insets::All(16),
                               Card(Column({Text("Tillbrio Administration", TextStyle::Title()),
                                            SizedBox(kInfinity, -1, FilledButton("Ouvrir mon espace", [] {}))},
                                           CrossAxisAlignment::kStart, 12))));
       },
       [](Scene& scene, ManualTaskRunner&) { scene.KeyDown({Key::kTab}); }},
      {"focus_text_button", 420, 120,
       [] {
         return Sample({Row({TextButton("Modifier l’adresse", [] {}), TextButton("Annuler", [] {}),
                             IconButton(icons::kSettings, "Configurer l’adresse", [] {})},
                            8)});
       },
       [](Scene& scene, ManualTaskRunner&) { scene.KeyDown({Key::kTab}); }},
      {"focus_sheet", 420, 320, [] { return Center(Text("Page du site")); },
       [](Scene& scene, ManualTaskRunner& runner) {
         scene.ShowBottomSheet(SettingsSheet, [](std::optional<EncodableValue>) {});
         // The order matters: the tasks posted by opening the sheet run first, then a frame lays
         // out its rows, and only then is there something in the sheet for Tab to focus. The frame
         // time is 0, like the frames around it in GoldenFrame, so no animation time passes.
         runner.RunUntilIdle();
         scene.Frame(std::chrono::milliseconds(0));
         scene.KeyDown({Key::kTab});
       }},
      {"focus_dialog", 420, 320, [] { return Center(Text("Page du site")); },
       [](Scene& scene, ManualTaskRunner& runner) {
         scene.ShowAlertDialog(kDialogTitle, kDialogText, DialogActions(), [](std::optional<EncodableValue>) {});
         // As for the sheet, the dialog's buttons must be laid out before Tab can reach one.
         runner.RunUntilIdle();
         scene.Frame(std::chrono::milliseconds(0));
         scene.KeyDown({Key::kTab});
       }},
  };
  return scenes;
}

GoldenFrame::GoldenFrame(const GoldenScene& golden, SceneBackend& backend) : scene_(backend, runner_) {
  scene_.Resize({static_cast<float>(golden.width), static_cast<float>(golden.height)});
  scene_.SetRoot(golden.build);
  // Lays out the root before act runs, so that act can look up widgets and send input to them.
  scene_.Frame(std::chrono::milliseconds(0));
  if (golden.act) {
    golden.act(scene_, runner_);
    // Tasks posted by act run before the next frame, so their effects are in it. That frame is at
    // time 0 and gives animations begun by act their starting point.
    runner_.RunUntilIdle();
    scene_.Frame(std::chrono::milliseconds(0));
  }
  // One second after the previous frame, overlays that slide or fade in have had time to settle.
  // Only the frame time moves: the runner's clock is not advanced, so the removal of a 4-second
  // message does not come due. list_ points at the scene's own list and is not a copy, so it must
  // not be used after the scene draws again or is destroyed.
  list_ = &scene_.Frame(std::chrono::milliseconds(1000));
}

GalleryScreen::GalleryScreen(Scene& scene, NativeViewFactory native_view)
    : scene_(scene), native_view_(std::move(native_view)) {}

void GalleryScreen::OpenSheet() {
  // The callback captures this, so the screen must outlive the open sheet; the same goes for the
  // dialog.
  scene_.ShowBottomSheet(SettingsSheet, [this](std::optional<EncodableValue> a) { Answered(a); });
}

void GalleryScreen::OpenDialog() {
  scene_.ShowAlertDialog(kDialogTitle, kDialogText, DialogActions(),
                         [this](std::optional<EncodableValue> a) { Answered(a); });
}

void GalleryScreen::ShowMessage() { scene_.ShowMessage(kMessageText, std::chrono::seconds(4)); }

// The three names exclude each other, so at most one surface opens. An unknown or empty name does
// nothing, which lets a caller pass its argument on unchecked.
void GalleryScreen::Open(std::string_view surface) {
  if (surface == "sheet") OpenSheet();
  if (surface == "dialog") OpenDialog();
  if (surface == "message") ShowMessage();
}

void GalleryScreen::Answered(const std::optional<EncodableValue>& answer) {
  // An empty answer means that the surface was closed without a choice. Build reads last_, so the
  // rebuild has to be requested, or the page would go on showing the previous answer.
  last_ = answer ? DebugString(*answer) : "rien (fermée)";
  scene_.MarkNeedsBuild();
}

// Checks the page's coverage: it collects the kinds now in the scene, then reports those in the
// enum that were not seen. Call it after the page has been built, or nearly every kind is
// reported.
std::vector<WidgetKind> GalleryScreen::MissingKinds() const {
  std::set<WidgetKind> seen;
  for (auto& info : scene_.Widgets()) seen.insert(info.widget->kind);
  std::vector<WidgetKind> missing;
  // Relies on the kinds being numbered from 0 without gaps and on kPlatformView being the last; a
  // kind added after it would not be checked.
  for (int kind = 0; kind <= static_cast<int>(WidgetKind::kPlatformView); ++kind) {
    auto k = static_cast<WidgetKind>(kind);
    if (k == WidgetKind::kStack || k == WidgetKind::kColoredBox) continue;  // the gallery has none
    if (!seen.count(k)) missing.push_back(k);
  }
  return missing;
}

// The widgets are made anew on each call, so whatever must survive a rebuild is kept in members:
// the form, the address text and the last answer.
Widget GalleryScreen::Build() {
  // The button and the field meet through form_: the button's callback holds its own copy and
  // calls Validate, which leads to the field's validator and shows its message if the text is
  // refused.
  Widget card = Card(Form(
      form_,
      Column({Logo(), Text("Tillbrio Administration", TextStyle::Title()),
              Text("Votre commerce, simplement.", TextStyle::Muted()),
              Text("Adresse de votre espace", TextStyle::SemiBold()),
              TextField(address_, {.hint = "https://votre-serveur/boutiques/…/connexion",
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
              SizedBox(kInfinity, -1, FilledButton("Ouvrir mon espace", [form = form_] { form->Validate(); })),
              Text("Les données et les ventes sont conservées sur votre serveur Tillbrio. Une connexion au "
                   "serveur est nécessaire.",
                   TextStyle::Smallest())},
             CrossAxisAlignment::kStart, 14)));
  // Only the three buttons under "Surfaces" act on the screen; the others have empty callbacks and
  // are there to be seen. The platform view is Expanded and takes the height left over, so this
  // column needs a bounded height and cannot go inside a Scrollable as the card does.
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
       Text("Dernière réponse : " + last_, TextStyle::Muted()),
       Row({Spinner(), Icon(icons::kCloudOff, 56, Tone::kBrand), Logo(48)}, 16),
       ListTile("Imprimantes et tickets", icons::kPrint, [] {}),
       Expanded(PlatformViewWidget("native", native_view_))},
      CrossAxisAlignment::kStretch, 12);
  // The two halves share the width equally, and the card scrolls because it can be taller than the
  // window. In a window 1200 wide each half is 600, less 48 of padding leaves 552, and the card
  // stops at 470 and is centred; at 800 wide only 352 is left and the card narrows to that.
  return SafeArea(Column(
      {Toolbar("Tillbrio Administration", {IconButton(icons::kArrowBack, "Retour", [] {})},
               {IconButton(icons::kHome, "Accueil", [] {}), IconButton(icons::kPrint, "Imprimer la page", [] {}),
                IconButton(icons::kRefresh, "Actualiser", [] {}),
                IconButton(icons::kSettings, "Configurer l’adresse", [this] { OpenSheet(); })}),
       ProgressLine(0.45),
       Expanded(Row({Expanded(Scrollable(Center(Padding(Insets::All(24), MaxWidth(470, card))))),
                     Expanded(Padding(Insets::All(24), controls))}))}));
}

}  // namespace engine::gallery
