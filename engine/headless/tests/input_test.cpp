// Input: focus and Tab order, Enter and Space on buttons, Enter in a field
// submits nothing, disabled buttons, the back action, tooltips, form validation
// and the field's editing keys.
#include <gtest/gtest.h>

#include "engine/headless/headless_view.h"

namespace engine::ui {
namespace {

using headless::HeadlessView;

// A form with one field and three buttons, whose presses are counted. The builder and the handlers
// capture this, so a FormScreen must stay where it was constructed. The members declared after the
// view are initialised before the constructor's body runs, so the first build can already use
// them.
struct FormScreen {
  FormScreen() : view({800, 600}) {
    view.scene().SetRoot([this] {
      return Form(form, Column({TextField(address, {.hint = "Adresse",
                                                    .keyboard = KeyboardHint::kUrl,
                                                    .autocorrect = false,
                                                    .validator =
                                                        [](const std::string& t) -> std::optional<std::string> {
                                                      if (t.rfind("https://", 0) == 0) return std::nullopt;
                                                      return "Lien invalide";
                                                    }}),
                                FilledButton("Ouvrir", [this] { ++opens; valid = form->Validate(); }, enabled),
                                TextButton("Aide", [this] { ++helps; }),
                                IconButton(icons::kSettings, "Réglages", [this] { ++settings; })},
                               CrossAxisAlignment::kStart, 8));
    });
    view.scene().SetBackHandler([this] { ++backs; });
    view.Pump();
  }
  // Text and tooltip are joined because a control here has just one of them: "Ouvrir" comes from
  // the text, "Réglages" from the icon button's tooltip. An empty result means that nothing has
  // the focus.
  std::string Focused() {
    auto f = view.scene().FocusedWidget();
    if (!f) return "";
    return f->widget->kind == WidgetKind::kTextField ? "field" : f->widget->text + f->widget->tooltip;
  }

  HeadlessView view;
  std::shared_ptr<FormKey> form = std::make_shared<FormKey>();
  std::shared_ptr<TextEditingController> address = std::make_shared<TextEditingController>();
  // Read while the tree is built, so a change takes effect after MarkNeedsBuild and Pump.
  bool enabled = true;
  bool valid = false;
  int opens = 0, helps = 0, settings = 0, backs = 0;
};

TEST(InputTest, TabOrderFollowsTheScreenAndWraps) {
  FormScreen s;
  EXPECT_EQ(s.Focused(), "");  // nothing takes the focus by itself
  std::vector<std::string> forward;
  // There are four stops, so the fifth press shows the wrap back to the field.
  for (int i = 0; i < 5; ++i) {
    s.view.PressKey(Key::kTab);
    forward.push_back(s.Focused());
  }
  EXPECT_EQ(forward, (std::vector<std::string>{"field", "Ouvrir", "Aide", "Réglages", "field"}));
  s.view.PressKey(Key::kTab, {.shift = true});
  EXPECT_EQ(s.Focused(), "Réglages");

  // A disabled button is skipped and cannot be pressed.
  s.enabled = false;
  s.view.scene().MarkNeedsBuild();
  s.view.Pump();
  // The focus is still on "Réglages": the first Tab wraps to the field, the second passes over
  // "Ouvrir" to "Aide".
  s.view.PressKey(Key::kTab);
  s.view.PressKey(Key::kTab);
  EXPECT_EQ(s.Focused(), "Aide");
  // Tap returns true although the button is disabled, so its result does not prove a press; the
  // counter does.
  EXPECT_TRUE(s.view.Tap("Ouvrir"));
  EXPECT_EQ(s.opens, 0);
}

TEST(InputTest, EnterAndSpaceActivateButtonsButEnterInTheFieldSubmitsNothing) {
  FormScreen s;
  s.view.PressKey(Key::kTab);
  s.view.Type("https://a.local");
  // Two things must hold: no button is pressed in place of the field, and the text gains no line
  // break.
  s.view.PressKey(Key::kEnter);
  EXPECT_EQ(s.opens, 0);
  EXPECT_EQ(s.address->text(), "https://a.local");
  s.view.PressKey(Key::kTab);
  s.view.PressKey(Key::kEnter);
  EXPECT_EQ(s.opens, 1);
  s.view.PressKey(Key::kTab);
  s.view.PressKey(Key::kSpace);
  EXPECT_EQ(s.helps, 1);
  s.view.PressKey(Key::kTab);
  s.view.PressKey(Key::kEnter);
  EXPECT_EQ(s.settings, 1);
}

TEST(InputTest, BackActionReachesTheAppsHandler) {
  FormScreen s;
  // Alt+Left and the mouse's back button lead to the same handler, hence a count of two.
  s.view.PressKey(Key::kLeft, {.alt = true});
  s.view.PressMouseBack();
  EXPECT_EQ(s.backs, 2);
  // Left without Alt in a field only moves the cursor.
  s.view.PressKey(Key::kTab);
  s.view.PressKey(Key::kLeft);
  EXPECT_EQ(s.backs, 2);
}

TEST(InputTest, TooltipShowsAfterThePointerRests) {
  FormScreen s;
  // FindByText also matches a tooltip, even while it is not showing. IsShown looks at what is
  // drawn, which is why it can be false below for a button that FindByText finds.
  auto button = s.view.FindByText("Réglages");
  s.view.Hover(button->rect.center());
  EXPECT_TRUE(s.view.FindByText("Réglages")->hovered);
  EXPECT_FALSE(s.view.scene().ShownTooltip());
  s.view.AdvanceTime(std::chrono::milliseconds(500));
  EXPECT_EQ(s.view.scene().ShownTooltip(), "Réglages");
  EXPECT_TRUE(s.view.IsShown("Réglages"));
  // A point near the bottom right corner, away from the controls. The tooltip has to go at once,
  // without any time passing.
  s.view.Hover({790, 590});
  EXPECT_FALSE(s.view.scene().ShownTooltip());
  EXPECT_FALSE(s.view.IsShown("Réglages"));
}

TEST(InputTest, FormValidationMessageStaysWhileEditingUntilTheNextPress) {
  FormScreen s;
  // The field is still empty, so Validate fails and stores the message.
  EXPECT_TRUE(s.view.Tap("Ouvrir"));
  EXPECT_FALSE(s.valid);
  EXPECT_TRUE(s.view.IsShown("Lien invalide"));
  auto field = s.view.FindAll(WidgetKind::kTextField).at(0);
  EXPECT_EQ(field.field_error, "Lien invalide");
  EXPECT_GT(s.view.FindByText("Ouvrir")->rect.y, field.rect.y + 56 + 8);  // the message pushes the button down

  // A point near the field's top left corner, clear of the message below it; the tap gives the
  // field the focus so that Type reaches it.
  s.view.TapAt({field.rect.x + 20, field.rect.y + 20});
  s.view.Type("https://ok.local");
  // The text is valid by now, but Validate runs in the button's press and not on each keystroke,
  // so the old message remains.
  EXPECT_TRUE(s.view.IsShown("Lien invalide"));
  EXPECT_TRUE(s.view.Tap("Ouvrir"));
  EXPECT_TRUE(s.valid);
  EXPECT_FALSE(s.view.IsShown("Lien invalide"));
}

TEST(InputTest, FieldEditingKeysSelectionAndClipboard) {
  FormScreen s;
  s.view.PressKey(Key::kTab);
  auto* input = s.view.FocusedInput();
  ASSERT_NE(input, nullptr);
  // The options given to TextField must reach the native input that was created for it.
  EXPECT_EQ(input->keyboard(), KeyboardHint::kUrl);
  EXPECT_FALSE(input->autocorrect());
  s.view.Type("https://é.local");
  // Removes the final "l". Home and Shift+Right then select the first character, "h".
  s.view.PressKey(Key::kBackspace);
  s.view.PressKey(Key::kHome);
  s.view.PressKey(Key::kRight, {.shift = true});
  EXPECT_EQ(input->SelectedText(), "h");
  s.view.PressKey(Key::kCharacter, {.control = true}, U'a');
  s.view.PressKey(Key::kCharacter, {.control = true}, U'x');
  EXPECT_EQ(s.address->text(), "");
  s.view.PressKey(Key::kCharacter, {.control = true}, U'v');
  s.view.PressKey(Key::kCharacter, {.control = true}, U'v');
  EXPECT_EQ(s.address->text(), "https://é.locahttps://é.loca");
}

}  // namespace
}  // namespace engine::ui
