// Semantics: the tree that screen readers read (roles, names, states, bounds,
// actions), the announcements of what appears, and nothing at all while no
// assistive technology listens.
#include <gtest/gtest.h>

#include "engine/headless/headless_view.h"

namespace engine::ui {
namespace {

using headless::HeadlessView;

// Checks the tree that assistive technology would read by attaching an observer to a headless
// scene and looking at what the scene hands over. The recorder keeps the latest tree, the number
// of deliveries and the announcements in order. A test attaches it, pumps a frame, then finds
// nodes with Named or flattens the tree with Outline to compare it as one string. Screens build
// from plain fields, so a test that changes one calls MarkNeedsBuild and Pump before it reads the
// recorder again.
struct Recorder : SemanticsObserver {
  void OnSemanticsChanged(const SemanticsTree& tree) override {
    ++changes;
    // A copy, so tests can read the tree after the callback has returned. Each delivery overwrites
    // it: a node pointer taken from it must not be used after the next one.
    last = tree;
  }
  void OnAnnouncement(uint64_t source, const std::string& text, Politeness politeness) override {
    announcements.push_back({text, politeness});
  }
  int changes = 0;
  SemanticsTree last;
  std::vector<std::pair<std::string, Politeness>> announcements;
};

// "role:name" of every node, depth first, with children in brackets.
std::string Outline(const std::vector<SemanticsNode>& nodes) {
  // Indexed by the numeric value of SemanticsRole, so the order here must match the enum; a role
  // added there needs its entry at the same position.
  static const char* kRoles[] = {"group", "toolbar", "button",  "field", "heading", "text",  "image",
                                 "dialog", "sheet",  "progress", "alert", "status", "embedded"};
  std::string out;
  for (const auto& n : nodes) {
    // The string is local to each call, so every bracket starts without a comma: a toolbar A
    // holding buttons B and C, then a text D, gives "toolbar:A [button:B, button:C], text:D".
    if (!out.empty()) out += ", ";
    out += std::string(kRoles[static_cast<int>(n.role)]) + ":" + n.name;
    if (!n.children.empty()) out += " [" + Outline(n.children) + "]";
  }
  return out;
}

// Searches with an explicit stack, last pushed first, so later siblings are visited before earlier
// ones. If two nodes share a name, the one returned need not be the first in reading order. The
// result points into the given tree, and is null when no node has the name.
const SemanticsNode* Named(const SemanticsTree& tree, const std::string& name) {
  std::vector<const SemanticsNode*> stack;
  for (const auto& root : tree.roots) stack.push_back(&root);
  while (!stack.empty()) {
    const SemanticsNode* n = stack.back();
    stack.pop_back();
    if (n->name == name) return n;
    for (const auto& c : n->children) stack.push_back(&c);
  }
  return nullptr;
}

struct Page : PlatformView {
  // Returns its own address, which gives a handle that is not null without creating a native
  // window.
  void* NativeHandle() override { return this; }
};

// A browser-like screen: a toolbar of icon buttons, a progress line, a page,
// and an alert over the page while |error| is set.
struct BrowserScreen {
  BrowserScreen() : view({800, 600}) {
    // The builder captures this and reads the error at each build, so the object must stay where
    // it was constructed.
    view.scene().SetRoot([this] {
      std::vector<Widget> layers{PlatformViewWidget("page", [] { return std::make_unique<Page>(); })};
      // The alert is the last layer of the stack, on an opaque white box that covers the page;
      // with an empty error the page is the only layer.
      if (!error.empty())
        layers.push_back(ColoredBox(Color(0xFFFFFFFF),
                                    Semantics(SemanticsRole::kAlert,
                                              Column({Icon(icons::kCloudOff, 96), Text("Retrouvons votre espace", TextStyle::Heading()),
                                                      Text(error), FilledButton("Réessayer", [this] { error.clear(); })}))));
      // The print button gets an empty callback, which is what makes its node disabled in the
      // tests below.
      return Column({Toolbar("Tillbrio Administration", {IconButton(icons::kArrowBack, "Retour", [this] { ++backs; })},
                             {IconButton(icons::kHome, "Accueil", [] {}), IconButton(icons::kPrint, "Imprimer la page", {})}),
                     ProgressLine(0.4).WithSemanticLabel("Chargement de la page"),
                     Expanded(Stack(std::move(layers)))},
                    CrossAxisAlignment::kStretch);
    });
    view.Pump();
  }
  HeadlessView view;
  std::string error;
  int backs = 0;
};

TEST(SemanticsTest, NothingIsBuiltWhileNoAssistiveTechnologyListens) {
  BrowserScreen s;
  // The constructor has already pumped a frame, so the tree is empty for want of an observer, not
  // for want of a layout.
  EXPECT_TRUE(s.view.scene().semantics().roots.empty());
  Recorder recorder;
  s.view.scene().SetSemanticsObserver(&recorder);
  s.view.Pump();
  EXPECT_FALSE(recorder.last.roots.empty());
  // An unchanged screen is not handed over again; a change is.
  int changes = recorder.changes;
  s.view.scene().MarkNeedsBuild();
  s.view.Pump();
  EXPECT_EQ(recorder.changes, changes);
  s.error = "Connexion au serveur impossible.";
  s.view.scene().MarkNeedsBuild();
  s.view.Pump();
  EXPECT_EQ(recorder.changes, changes + 1);

  s.view.scene().SetSemanticsObserver(nullptr);
  s.view.Pump();
  EXPECT_TRUE(s.view.scene().semantics().roots.empty());
}

TEST(SemanticsTest, RolesNamesStatesAndBoundsOfAScreen) {
  BrowserScreen s;
  Recorder recorder;
  s.view.scene().SetSemanticsObserver(&recorder);
  s.view.Pump();
  // A reference to the recorder's copy, so the nodes found through it hold only until the next
  // delivery. After the Tab key they are looked up again.
  const SemanticsTree& tree = recorder.last;
  // Icon buttons are named by their tooltips; the page is an embedded subtree.
  EXPECT_EQ(Outline(tree.roots),
            "toolbar:Tillbrio Administration [button:Retour, button:Accueil, button:Imprimer la page], "
            "progress:Chargement de la page, embedded:");
  const SemanticsNode* print = Named(tree, "Imprimer la page");
  ASSERT_TRUE(print);
  EXPECT_TRUE(print->disabled);
  EXPECT_FALSE(print->CanActivate());
  const SemanticsNode* back = Named(tree, "Retour");
  EXPECT_TRUE(back->CanActivate());
  EXPECT_EQ(back->bounds, s.view.FindByText("Retour")->rect);
  // The roots follow the order of the column: 0 is the toolbar, 1 the progress line, 2 the page.
  EXPECT_DOUBLE_EQ(tree.roots[1].progress, 0.4);
  EXPECT_EQ(tree.roots[2].native, s.view.FindAll(WidgetKind::kPlatformView).at(0).platform_view);

  s.view.PressKey(Key::kTab);
  EXPECT_TRUE(Named(recorder.last, "Retour")->focused);
  EXPECT_EQ(recorder.last.focused_id, Named(recorder.last, "Retour")->id);

  // The overlay hides the page: the page leaves the tree, the alert takes its place.
  s.error = "Connexion au serveur impossible.";
  s.view.scene().MarkNeedsBuild();
  s.view.Pump();
  // Only the last root is outlined. The alert's name joins its heading and its text but leaves out
  // the button's label, and the icon has no node.
  EXPECT_EQ(Outline({recorder.last.roots.back()}),
            "alert:Retrouvons votre espace Connexion au serveur impossible. "
            "[heading:Retrouvons votre espace, text:Connexion au serveur impossible., button:Réessayer]");
}

TEST(SemanticsTest, AlertsFieldErrorsAndMessagesAreAnnouncedOnceWhenTheyAppear) {
  BrowserScreen s;
  Recorder recorder;
  s.view.scene().SetSemanticsObserver(&recorder);
  s.view.Pump();
  // What is on screen when the observer arrives is not announced.
  EXPECT_TRUE(recorder.announcements.empty());

  s.error = "Connexion au serveur impossible.";
  s.view.scene().MarkNeedsBuild();
  s.view.Pump();
  s.view.PressKey(Key::kTab);  // a change elsewhere repeats nothing
  // The alert stays up and only its text changes, which counts as new: its whole name is announced
  // again, heading included.
  s.error = "Le serveur est temporairement indisponible.";
  s.view.scene().MarkNeedsBuild();
  s.view.Pump();
  s.view.scene().ShowMessage("Impression indisponible.", std::chrono::seconds(4));
  s.view.Pump();
  using P = Politeness;
  // Compares count and order too, so a repeat caused by the Tab key would fail here.
  EXPECT_EQ(recorder.announcements,
            (std::vector<std::pair<std::string, P>>{
                {"Retrouvons votre espace Connexion au serveur impossible.", P::kAssertive},
                {"Retrouvons votre espace Le serveur est temporairement indisponible.", P::kAssertive},
                {"Impression indisponible.", P::kPolite}}));

  // A field's validation message.
  HeadlessView form({800, 600});
  auto key = std::make_shared<FormKey>();
  auto text = std::make_shared<TextEditingController>();
  form.scene().SetRoot([&] {
    return Form(key, Column({TextField(text, {.hint = "https://…",
                                              .validator = [](const std::string& t) -> std::optional<std::string> {
                                                if (t.empty()) return "Collez le lien.";
                                                return std::nullopt;
                                              }})
                                 .WithSemanticLabel("Adresse de votre espace")}));
  });
  Recorder field;
  form.scene().SetSemanticsObserver(&field);
  form.Pump();
  const SemanticsNode* node = Named(field.last, "Adresse de votre espace");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->role, SemanticsRole::kTextField);
  EXPECT_EQ(node->description, "https://…");
  EXPECT_FALSE(node->invalid);
  // The controller is still empty, so the validator returns its message. The node shows it after
  // the next frame, in place of the hint as description.
  key->Validate();
  form.Pump();
  node = Named(field.last, "Adresse de votre espace");
  EXPECT_TRUE(node->invalid);
  EXPECT_EQ(node->description, "Collez le lien.");
  EXPECT_EQ(field.announcements, (std::vector<std::pair<std::string, P>>{{"Collez le lien.", P::kAssertive}}));
}

TEST(SemanticsTest, ActionsWorkLikeTheKeyboardAndOnlyOnWhatItReaches) {
  BrowserScreen s;
  Recorder recorder;
  s.view.scene().SetSemanticsObserver(&recorder);
  s.view.Pump();
  Scene& scene = s.view.scene();
  // Ids are kept instead of node pointers because they can still be used after later trees have
  // replaced this one.
  uint64_t back = Named(recorder.last, "Retour")->id;
  uint64_t print = Named(recorder.last, "Imprimer la page")->id;
  EXPECT_TRUE(scene.PerformSemanticsAction(back, SemanticsAction::kActivate));
  EXPECT_EQ(s.backs, 1);
  EXPECT_FALSE(scene.PerformSemanticsAction(print, SemanticsAction::kActivate));  // disabled
  EXPECT_FALSE(scene.PerformSemanticsAction(back, SemanticsAction::kSetValue, "x"));
  EXPECT_TRUE(scene.PerformSemanticsAction(back, SemanticsAction::kFocus));
  s.view.Pump();
  EXPECT_TRUE(Named(recorder.last, "Retour")->focused);

  // A dialog puts the screen below out of reach, and is all the tree shows.
  scene.ShowAlertDialog("Adresse de votre espace", "Revenir à la configuration ?",
                        {{"Annuler", EncodableValue(false)}, {"Configurer", EncodableValue(true), true}},
                        [](std::optional<EncodableValue>) {});
  s.view.Pump();
  ASSERT_EQ(recorder.last.roots.size(), 1u);
  const SemanticsNode& dialog = recorder.last.roots[0];
  EXPECT_EQ(dialog.role, SemanticsRole::kDialog);
  EXPECT_EQ(dialog.name, "Adresse de votre espace");
  EXPECT_EQ(dialog.description, "Revenir à la configuration ?");
  EXPECT_TRUE(dialog.modal);
  // The same id worked before the dialog opened; now the action is refused and the count of backs
  // stays at 1.
  EXPECT_FALSE(scene.PerformSemanticsAction(back, SemanticsAction::kActivate));
  EXPECT_EQ(s.backs, 1);
  EXPECT_TRUE(scene.PerformSemanticsAction(dialog.id, SemanticsAction::kDismiss));
  s.view.Pump();
  EXPECT_EQ(scene.OpenModalCount(), 0u);

  // A text field's value.
  HeadlessView form({800, 600});
  auto text = std::make_shared<TextEditingController>();
  form.scene().SetRoot([&] { return TextField(text, {}).WithSemanticLabel("Adresse"); });
  Recorder field;
  form.scene().SetSemanticsObserver(&field);
  form.Pump();
  // The value set through the action must reach the app's controller as well as the node, as typed
  // text would.
  EXPECT_TRUE(form.scene().PerformSemanticsAction(Named(field.last, "Adresse")->id, SemanticsAction::kSetValue,
                                                  "https://a.local"));
  form.Pump();
  EXPECT_EQ(text->text(), "https://a.local");
  EXPECT_EQ(Named(field.last, "Adresse")->value, "https://a.local");
}

}  // namespace
}  // namespace engine::ui
