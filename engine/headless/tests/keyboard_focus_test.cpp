// Keyboard focus across surfaces and native children: Tab enters a page and the
// page hands the keyboard back, F6 moves between the controls and the page,
// sheets and dialogs take the focus and give it back to the control that opened
// them, a page that an overlay hides loses the keyboard, and the keyboard that
// the window gives the view goes on to the native child that should have it.
#include <gtest/gtest.h>

#include "engine/headless/headless_view.h"
#include "settings_sheet.h"

namespace engine::ui {
namespace {

using headless::HeadlessView;
using Entry = PlatformView::FocusEntry;
using Change = PlatformView::FocusChange;

// A page that records how the keyboard entered it, and reports what its
// content does with the focus as a web view would.
struct Page : PlatformView {
  explicit Page(std::vector<Entry>& entries) : entries(entries) {}
  void* NativeHandle() override { return this; }
  bool TakeFocus(Entry entry) override {
    entries.push_back(entry);
    return true;
  }
  void Report(Change change) { ReportFocusChange(change); }
  std::vector<Entry>& entries;
};

struct BrowserScreen {
  BrowserScreen() : view({800, 600}) {
    view.scene().SetRoot([this] {
      std::vector<Widget> layers{PlatformViewWidget("page", [this] {
        auto made = std::make_unique<Page>(entries);
        page = made.get();
        return made;
      })};
      if (overlay) layers.push_back(ColoredBox(Color(0xFFFFFFFF), Center(FilledButton("Réessayer", [this] { overlay = false; }))));
      return Column({Toolbar("Tillbrio Administration", {IconButton(icons::kArrowBack, "Retour", [] {})},
                             {IconButton(icons::kHome, "Accueil", [] {}),
                              IconButton(icons::kSettings, "Configurer l’adresse", [this] { OpenSheet(); })}),
                     Expanded(Stack(std::move(layers)))},
                    CrossAxisAlignment::kStretch);
    });
    view.Pump();
  }
  void OpenSheet() {
    view.scene().ShowBottomSheet(
        SettingsSheet,
        [](std::optional<EncodableValue>) {});
  }
  // The focused engine control's name, "page" for the page, "" for none.
  std::string Focused() {
    auto f = view.scene().FocusedWidget();
    if (!f) return "";
    if (f->widget->kind == WidgetKind::kPlatformView) return "page";
    return f->widget->text + f->widget->tooltip;
  }
  std::vector<std::string> Walk(int presses, bool backwards = false) {
    std::vector<std::string> seen;
    for (int i = 0; i < presses; ++i) {
      view.PressKey(Key::kTab, {.shift = backwards});
      seen.push_back(Focused());
    }
    return seen;
  }

  HeadlessView view;
  std::vector<Entry> entries;
  Page* page = nullptr;
  bool overlay = false;
};

TEST(KeyboardFocusTest, TabEntersThePageAndThePageHandsTheKeyboardBack) {
  BrowserScreen s;
  EXPECT_EQ(s.Walk(4), (std::vector<std::string>{"Retour", "Accueil", "Configurer l’adresse", "page"}));
  EXPECT_EQ(s.entries, (std::vector<Entry>{Entry::kFirst}));

  // Tab past the page's last element: the first toolbar button, and the
  // engine's view has the keyboard again.
  s.page->Report(Change::kLeftForward);
  s.view.Pump();
  EXPECT_EQ(s.Focused(), "Retour");
  EXPECT_EQ(s.view.backend().keyboard_native(), nullptr);

  // Backwards: Shift+Tab from the first button enters the page at its end,
  // Shift+Tab before the page's first element reaches the last toolbar button.
  EXPECT_EQ(s.Walk(1, true), (std::vector<std::string>{"page"}));
  EXPECT_EQ(s.entries.back(), Entry::kLast);
  s.page->Report(Change::kLeftBackward);
  s.view.Pump();
  EXPECT_EQ(s.Focused(), "Configurer l’adresse");

  // A click into the page gives it the keyboard without the engine's help.
  s.page->Report(Change::kEntered);
  s.view.Pump();
  EXPECT_EQ(s.Focused(), "page");
  EXPECT_EQ(s.entries.size(), 2u);
}

TEST(KeyboardFocusTest, F6MovesBetweenTheControlsAndThePage) {
  BrowserScreen s;
  s.view.PressKey(Key::kF6);
  EXPECT_EQ(s.Focused(), "page");
  // Inside the page the key belongs to the web view, which passes it on.
  s.page->Report(Change::kLeftToEngine);
  s.view.Pump();
  EXPECT_EQ(s.Focused(), "Retour");
  s.view.PressKey(Key::kF6);
  EXPECT_EQ(s.Focused(), "page");
}

TEST(KeyboardFocusTest, APageThatAnOverlayHidesIsNoStopAndLosesTheKeyboard) {
  BrowserScreen s;
  s.view.PressKey(Key::kF6);
  ASSERT_EQ(s.Focused(), "page");
  s.overlay = true;
  s.view.scene().MarkNeedsBuild();
  s.view.Pump();
  EXPECT_EQ(s.Focused(), "");
  EXPECT_EQ(s.view.backend().keyboard_native(), nullptr);
  EXPECT_EQ(s.Walk(5), (std::vector<std::string>{"Retour", "Accueil", "Configurer l’adresse", "Réessayer", "Retour"}));
}

TEST(KeyboardFocusTest, SheetAndDialogTakeTheFocusAndGiveItBackWhenTheyClose) {
  BrowserScreen s;
  s.Walk(3);
  ASSERT_EQ(s.Focused(), "Configurer l’adresse");
  // Opened from the keyboard: the sheet's first row has the focus, and its
  // rows are all that Tab reaches.
  s.view.PressKey(Key::kEnter);
  EXPECT_EQ(s.Focused(), "Imprimantes et tickets");
  EXPECT_EQ(s.Walk(2), (std::vector<std::string>{"Adresse du serveur", "Imprimantes et tickets"}));
  s.view.PressKey(Key::kEscape);
  EXPECT_EQ(s.view.scene().OpenModalCount(), 0u);
  EXPECT_EQ(s.Focused(), "Configurer l’adresse");

  // A dialog has a button focused even when opened with the pointer, and
  // gives the focus back to what had it.
  for (bool focus_before : {true, false}) {
    SCOPED_TRACE(focus_before ? "focus on the screen" : "no focus");
    if (!focus_before) s.page->Report(Change::kEntered);  // the page has the keyboard, no control has
    std::string before = s.Focused();
    s.view.scene().ShowAlertDialog("Adresse de votre espace", "Revenir ?",
                                   {{"Annuler", EncodableValue(false)}, {"Configurer", EncodableValue(true), true}},
                                   [](std::optional<EncodableValue>) {});
    s.view.Pump();
    EXPECT_EQ(s.Focused(), "Annuler");
    // The first frame already shows its focus ring.
    auto annuler = s.view.FindByText("Annuler")->rect;
    bool ring = false;
    for (const auto& op : s.view.last_frame().ops)
      ring |= op.kind == DrawOp::Kind::kRect && op.stroke > 0 && op.rect.x < annuler.x && op.rect.right() > annuler.right();
    EXPECT_TRUE(ring);
    s.view.PressKey(Key::kEscape);
    EXPECT_EQ(s.Focused(), before);
  }

  // Opened with the pointer on a screen without focus, the sheet shows none
  // until Tab is pressed.
  BrowserScreen fresh;
  EXPECT_TRUE(fresh.view.Tap("Configurer l’adresse"));
  fresh.view.AdvanceTime(std::chrono::milliseconds(250));
  ASSERT_EQ(fresh.view.scene().OpenModalCount(), 1u);
  EXPECT_EQ(fresh.Focused(), "");
  EXPECT_EQ(fresh.Walk(1), (std::vector<std::string>{"Imprimantes et tickets"}));
}

// What the view gives the keyboard on to when its window is activated: "page",
// "field", or "view" when it keeps it.
std::string KeyboardHolder(const Scene& scene) {
  std::optional<NativeChild> child = scene.KeyboardNativeChild();
  if (!child) return "view";
  return child->kind == NativeChild::Kind::kPlatformView ? "page" : "field";
}

TEST(KeyboardFocusTest, TheKeyboardGivenToTheViewGoesToTheFocusedFieldOrThePage) {
  BrowserScreen s;
  EXPECT_EQ(KeyboardHolder(s.view.scene()), "page") << "nothing focused";
  s.Walk(1);
  EXPECT_EQ(KeyboardHolder(s.view.scene()), "view") << "a toolbar button has the focus";
  s.Walk(3);
  ASSERT_EQ(s.Focused(), "page");
  EXPECT_EQ(KeyboardHolder(s.view.scene()), "page");
  s.OpenSheet();
  s.view.Pump();
  EXPECT_EQ(KeyboardHolder(s.view.scene()), "view") << "a sheet lies above the page";
  s.view.PressKey(Key::kEscape);
  s.view.AdvanceTime(std::chrono::milliseconds(300));
  EXPECT_EQ(KeyboardHolder(s.view.scene()), "page");
  s.overlay = true;
  s.view.scene().MarkNeedsBuild();
  s.view.Pump();
  EXPECT_EQ(KeyboardHolder(s.view.scene()), "view") << "the page is hidden";

  HeadlessView form({800, 600});
  form.scene().SetRoot([] { return Center(TextField(nullptr, {.hint = "Adresse"})); });
  form.Pump();
  EXPECT_EQ(KeyboardHolder(form.scene()), "view");
  form.PressKey(Key::kTab);
  EXPECT_EQ(KeyboardHolder(form.scene()), "field");
}

}  // namespace
}  // namespace engine::ui
