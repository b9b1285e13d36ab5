// Modal surfaces: the sheet and the dialog answer a value or nothing, and the
// message goes after its time.
#include <gtest/gtest.h>

#include "engine/headless/headless_view.h"
#include "settings_sheet.h"

namespace engine::ui {
namespace {

using headless::HeadlessView;
using Answer = std::optional<std::optional<EncodableValue>>;  // outer: whether the callback ran
const Answer kDismissed{std::in_place};  // the callback ran with nothing

struct ModalTest : ::testing::Test {
  ModalTest() : view({800, 600}) {
    view.scene().SetRoot([this] { return Center(TextButton("Fond", [this] { ++background_presses; })); });
    view.scene().SetBackHandler([this] { ++backs; });
    view.Pump();
  }
  void OpenSheet() {
    view.scene().ShowBottomSheet(
        SettingsSheet,
        [this](std::optional<EncodableValue> a) { answer = a; ++callbacks; });
    view.Pump();
    view.AdvanceTime(std::chrono::milliseconds(250));  // it has risen
  }
  void OpenDialog() {
    view.scene().ShowAlertDialog("Adresse de votre espace", "Revenir à la configuration ?",
                                 {{"Annuler", EncodableValue(false)}, {"Configurer", EncodableValue(true), true}},
                                 [this](std::optional<EncodableValue> a) { answer = a; ++callbacks; });
    view.Pump();
  }

  HeadlessView view;
  Answer answer;
  int callbacks = 0, backs = 0, background_presses = 0;
};

TEST_F(ModalTest, SheetRisesFromTheBottomAndAnswersTheChosenRow) {
  view.scene().ShowBottomSheet([](const CloseModal&) { return Text("Feuille"); }, nullptr);
  view.Pump();
  float start = view.FindByText("Feuille")->rect.y;
  view.AdvanceTime(std::chrono::milliseconds(100));
  float middle = view.FindByText("Feuille")->rect.y;
  view.AdvanceTime(std::chrono::milliseconds(150));
  float end = view.FindByText("Feuille")->rect.y;
  EXPECT_GE(start, 600);
  EXPECT_LT(middle, start);
  EXPECT_LT(end, middle);
  view.PressKey(Key::kEscape);

  OpenSheet();
  EXPECT_TRUE(view.IsShown("Paramètres"));
  // The sheet sits at the bottom edge.
  EXPECT_NEAR(view.FindByText("Adresse du serveur")->rect.bottom(), 600 - 16, 0.5);
  ASSERT_TRUE(view.Tap("Adresse du serveur"));
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(answer, Answer(EncodableValue("server")));
  EXPECT_FALSE(view.IsShown("Paramètres"));
  EXPECT_EQ(view.scene().OpenModalCount(), 0u);
}

TEST_F(ModalTest, DismissalsAnswerNothingAndNeverReachTheScreenBelow) {
  struct Case {
    const char* name;
    std::function<void(ModalTest&)> dismiss;
  };
  Case cases[] = {
      {"tap outside", [](ModalTest& t) { t.view.TapAt({400, 300}); }},  // over the "Fond" button
      {"drag down", [](ModalTest& t) {
         auto heading = t.view.FindByText("Paramètres")->rect.center();
         t.view.Drag(heading, {heading.x, heading.y + 150});
       }},
      {"escape", [](ModalTest& t) { t.view.PressKey(Key::kEscape); }},
      {"back", [](ModalTest& t) { t.view.PressKey(Key::kLeft, {.alt = true}); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer.reset();
    callbacks = 0;
    OpenSheet();
    c.dismiss(*this);
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(answer, kDismissed);
    EXPECT_EQ(view.scene().OpenModalCount(), 0u);
  }
  EXPECT_EQ(background_presses, 0);
  EXPECT_EQ(backs, 0);
}

TEST_F(ModalTest, ShortDragLeavesTheSheetOpen) {
  OpenSheet();
  auto heading = view.FindByText("Paramètres")->rect.center();
  view.Drag(heading, {heading.x, heading.y + 20});
  EXPECT_EQ(callbacks, 0);
  EXPECT_NEAR(view.FindByText("Adresse du serveur")->rect.bottom(), 600 - 16, 0.5);
  EXPECT_TRUE(view.Tap("Imprimantes et tickets"));
  EXPECT_EQ(answer, Answer(EncodableValue("printer")));
}

TEST_F(ModalTest, DialogAnswersItsActionsOrNothing) {
  struct Case {
    const char* action;  // nullptr: tap outside
    Answer expected;
  };
  for (auto c : {Case{"Configurer", Answer(EncodableValue(true))}, Case{"Annuler", Answer(EncodableValue(false))},
                 Case{nullptr, kDismissed}}) {
    SCOPED_TRACE(c.action ? c.action : "outside");
    answer.reset();
    OpenDialog();
    EXPECT_TRUE(view.IsShown("Revenir à la configuration ?"));
    if (c.action) {
      ASSERT_TRUE(view.Tap(c.action));
    } else {
      view.TapAt({5, 5});
    }
    EXPECT_EQ(answer, c.expected);
    EXPECT_FALSE(view.IsShown("Adresse de votre espace"));
  }
  EXPECT_EQ(callbacks, 3);
  EXPECT_EQ(background_presses, 0);
}

TEST_F(ModalTest, MessageShowsForItsTimeAndANewOneReplacesIt) {
  view.scene().ShowMessage("Impression indisponible.", std::chrono::seconds(4));
  view.Pump();
  EXPECT_TRUE(view.IsShown("Impression indisponible."));
  // It takes no input: the screen below still gets taps.
  EXPECT_TRUE(view.Tap("Fond"));
  EXPECT_EQ(background_presses, 1);
  view.AdvanceTime(std::chrono::milliseconds(3999));
  EXPECT_TRUE(view.IsShown("Impression indisponible."));
  view.AdvanceTime(std::chrono::milliseconds(1));
  EXPECT_FALSE(view.IsShown("Impression indisponible."));

  view.scene().ShowMessage("Premier", std::chrono::seconds(4));
  view.AdvanceTime(std::chrono::seconds(3));
  view.scene().ShowMessage("Second", std::chrono::seconds(4));
  view.Pump();
  EXPECT_FALSE(view.IsShown("Premier"));
  view.AdvanceTime(std::chrono::seconds(2));  // the first one's timer ends the second one not
  EXPECT_TRUE(view.IsShown("Second"));
  view.AdvanceTime(std::chrono::seconds(2));
  EXPECT_FALSE(view.IsShown("Second"));
}

// A toolbar button with a tooltip that opens a sheet, as the browser screen's gear does.
struct GearTest : ::testing::Test {
  GearTest() : view({800, 600}) {
    view.scene().SetRoot([this] {
      return Column({Toolbar("Titre", {}, {IconButton(icons::kSettings, "Réglages", [this] { Open(); })}),
                     Expanded(Center(Text("Page")))},
                    CrossAxisAlignment::kStretch);
    });
    view.Pump();
    gear = view.FindByText("Réglages")->rect.center();
  }
  void Open() {
    ++opened;
    view.scene().ShowBottomSheet([](const CloseModal&) { return ListTile("Imprimantes et tickets"); },
                                 [this](std::optional<EncodableValue>) { ++closed; });
  }
  void Click() {
    view.scene().PointerMove(gear);
    view.scene().PointerDown(gear, PointerButton::kPrimary);
    view.scene().PointerUp(gear, PointerButton::kPrimary);
  }

  HeadlessView view;
  Point gear;
  int opened = 0, closed = 0;
};

TEST_F(GearTest, ASecondClickBeforeTheSheetHasRisenDoesNotDismissIt) {
  // The second click of a double click comes before the sheet's first frame, or
  // while it rises: no tap outside the sheet.
  Click();
  Click();
  view.Pump();
  view.AdvanceTime(std::chrono::milliseconds(50));
  Click();
  view.AdvanceTime(std::chrono::milliseconds(100));
  Click();
  view.AdvanceTime(std::chrono::milliseconds(250));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(view.scene().OpenModalCount(), 1u);
  EXPECT_TRUE(view.IsShown("Imprimantes et tickets"));

  // Once it has risen, a tap outside it still dismisses it.
  view.TapAt(gear);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(view.scene().OpenModalCount(), 0u);
}

TEST_F(GearTest, NoTooltipOverTheSheetItsButtonOpened) {
  // The pointer comes to rest on the button and clicks before the tooltip's
  // delay: the tooltip of that rest never shows, not even over the sheet.
  view.Hover(gear);
  view.AdvanceTime(std::chrono::milliseconds(200));
  Click();
  view.Pump();
  for (int i = 0; i < 8; ++i) {
    view.AdvanceTime(std::chrono::milliseconds(250));
    EXPECT_FALSE(view.scene().ShownTooltip()) << i;
  }
  // A tooltip already shown goes when the sheet opens.
  view.PressKey(Key::kEscape);
  view.Hover({5, 300});
  view.Hover(gear);
  view.AdvanceTime(std::chrono::milliseconds(600));
  ASSERT_EQ(view.scene().ShownTooltip(), "Réglages");
  Open();
  view.Pump();
  EXPECT_FALSE(view.scene().ShownTooltip());
  view.AdvanceTime(std::chrono::seconds(1));
  EXPECT_FALSE(view.scene().ShownTooltip());
}

TEST(ModalTintTest, PlatformViewsBelowModalsCarryTheScrimsTint) {
  HeadlessView view({800, 600});
  view.scene().SetRoot([] {
    return Column({FilledButton("Haut", [] {}),
                   Expanded(PlatformViewWidget("site", [] { return std::unique_ptr<PlatformView>(); }))});
  });
  view.Pump();
  auto tint = [&] {
    EXPECT_EQ(view.last_frame().natives.size(), 1u);
    return view.last_frame().natives.empty() ? Color(0x12345678) : view.last_frame().natives[0].tint;
  };
  const Color scrim = view.scene().theme().colors.scrim.WithOpacity(0.32f);
  EXPECT_EQ(tint().a(), 0);

  // A message and a tooltip are no scrims.
  view.scene().ShowMessage("Impression indisponible.", std::chrono::seconds(4));
  view.Pump();
  EXPECT_EQ(tint().a(), 0);

  view.scene().ShowBottomSheet([](const CloseModal&) { return Text("Feuille"); }, nullptr);
  view.Pump();
  EXPECT_EQ(tint(), scrim);
  // A dialog over the sheet darkens it once more: two scrims composed.
  view.scene().ShowAlertDialog("Titre", "Texte", {{"Annuler", EncodableValue(false)}}, nullptr);
  view.Pump();
  EXPECT_EQ(tint().argb & 0xFFFFFF, scrim.argb & 0xFFFFFF);
  EXPECT_NEAR(tint().a(), 255 * (1 - 0.68 * 0.68), 1);
  view.PressKey(Key::kEscape);
  view.PressKey(Key::kEscape);
  view.Pump();
  EXPECT_EQ(view.scene().OpenModalCount(), 0u);
  EXPECT_EQ(tint().a(), 0);
}

}  // namespace
}  // namespace engine::ui
