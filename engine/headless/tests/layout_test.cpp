// Layout: the configuration card's maximum width and centring, shrinking in a
// narrow window and scrolling in a short one; the browser layout's bands; a
// platform view hidden under an opaque overlay.
#include <gtest/gtest.h>

#include "engine/headless/headless_view.h"

namespace engine::ui {
namespace {

using headless::HeadlessView;

// Long enough to wrap at the card's widths used below. It is a constant because the test finds the
// widget again by this exact text.
const char kHelp[] =
    "Copiez le lien de connexion fourni par votre administrateur. Sur Android, utilisez l’adresse réseau de "
    "l’ordinateur serveur, pas localhost.";

// Scrollable lies outside Center, so the card is centred while it fits and scrolls once it does
// not. The padding lies outside MaxWidth, so a narrow window takes its 16 pixels on either side
// from the card's width.
Widget ConfigurationCard() {
  return Scrollable(Center(Padding(
      Insets::All(16),
      MaxWidth(470, Card(Column({Logo(), Text("Tillbrio Administration", TextStyle::Title()),
                                 Text("Votre commerce, simplement.", TextStyle::Muted()),
                                 Text("Adresse de votre espace", TextStyle::SemiBold()),
                                 TextField(nullptr, {.hint = "https://votre-serveur/boutiques/…/connexion"}),
                                 Text(kHelp, TextStyle::Small()),
                                 SizedBox(kInfinity, -1, FilledButton("Ouvrir mon espace", [] {})),
                                 Text("Pied de page", TextStyle::Smallest())},
                                CrossAxisAlignment::kStart, 16)).WithKey("card")))));
}

TEST(LayoutTest, CardKeepsItsMaximumWidthCentredAndShrinksInANarrowWindow) {
  struct Case {
    float window_width;
    float card_x;
    float card_width;
  };
  // At 1200 the card has its full 470 and starts at (1200 - 470) / 2 = 365. 502 is the exact
  // limit, 470 plus twice 16. At 320 the card shrinks to 320 - 32 = 288.
  for (Case c : {Case{1200, 365, 470}, Case{502, 16, 470}, Case{320, 16, 288}}) {
    SCOPED_TRACE(c.window_width);
    HeadlessView view({c.window_width, 900});
    view.scene().SetRoot(ConfigurationCard);
    view.Pump();
    auto card = view.FindByKey("card");
    ASSERT_TRUE(card);
    EXPECT_FLOAT_EQ(card->rect.x, c.card_x);
    EXPECT_FLOAT_EQ(card->rect.width, c.card_width);
    // Half of the window's height of 900; the tolerance allows for a card height that does not
    // divide evenly.
    EXPECT_NEAR(card->rect.center().y, 450, 0.5);
    // The button fills the card's inner width; wrapped text stays inside it.
    auto button = view.FindByText("Ouvrir mon espace");
    // The card insets its content by 24 on each side, which leaves 422 of 470 and 240 of 288.
    EXPECT_FLOAT_EQ(button->rect.width, c.card_width - 48);
    auto help = view.FindByText(kHelp);
    EXPECT_LE(help->rect.right(), card->rect.right() - 24 + 0.01);
    EXPECT_GT(help->rect.height, 16);  // more than one line
  }
}

TEST(LayoutTest, ShortWindowScrollsTheCard) {
  HeadlessView view({1200, 300});
  view.scene().SetRoot(ConfigurationCard);
  view.Pump();
  auto card = view.FindByKey("card");
  EXPECT_FLOAT_EQ(card->rect.y, 16);  // top-aligned once it does not fit
  // The button is laid out but lies below the window's edge, and IsShown does not count what is
  // scrolled out of sight.
  EXPECT_FALSE(view.IsShown("Ouvrir mon espace"));
  EXPECT_TRUE(view.IsShown("Tillbrio Administration"));

  view.Wheel({600, 150}, 5000);  // clamped to the end of the content
  // Looked up after the wheel, because the rectangles are in window coordinates and move with the
  // scrolling.
  auto button = view.FindByText("Ouvrir mon espace");
  EXPECT_TRUE(view.IsShown("Ouvrir mon espace"));
  EXPECT_LE(button->rect.bottom(), 300);
  EXPECT_FALSE(view.IsShown("Tillbrio Administration"));
  auto scrolled = view.FindByKey("card");
  // At the end of the scroll the 16 pixels of bottom padding are visible too, so the card ends at
  // 284 in a window 300 high.
  EXPECT_NEAR(scrolled->rect.bottom() + 16, 300, 0.5);

  // A tap lands on what is shown now.
  int presses = 0;
  // A new root in the same view. The box of 1000 pushes the button far below the window, so a tap
  // at its unscrolled position would miss it.
  view.scene().SetRoot([&] {
    return Scrollable(Column({SizedBox(100, 1000), FilledButton("Bas", [&] { ++presses; })}));
  });
  view.Pump();
  view.Wheel({50, 50}, 10000);
  EXPECT_TRUE(view.Tap("Bas"));
  EXPECT_EQ(presses, 1);
}

// The bands are checked from top to bottom, then the overlay is switched on and the tree rebuilt
// to see what becomes of the native child.
TEST(LayoutTest, BrowserBandsAndOverlayHidingThePlatformView) {
  bool overlay = false;
  HeadlessView view({1000, 700});
  view.scene().SetRoot([&] {
    // The factory returns null: the platform view still gets its place in the layout and its entry
    // among the frame's natives, which is what this test looks at.
    std::vector<Widget> layers{PlatformViewWidget("site", [] { return std::unique_ptr<PlatformView>(); })};
    if (overlay) layers.push_back(ColoredBox(Color(0xFFF4F7F8), Center(Text("Retrouvons votre espace"))));
    return SafeArea(Column({Toolbar("Tillbrio Administration", {IconButton(icons::kArrowBack, "Retour", [] {})},
                                    {IconButton(icons::kSettings, "Configurer l’adresse", [] {})})
                                .WithKey("bar"),
                            ProgressLine(0.3).WithKey("progress"), Expanded(Stack(std::move(layers)))}));
  });
  view.Pump();
  // The heights add up to the window's: 56 for the bar, 2 for the progress line and the remaining
  // 642 for the expanded stack, 700 in all.
  EXPECT_EQ(view.FindByKey("bar")->rect, (Rect{0, 0, 1000, 56}));
  EXPECT_EQ(view.FindByKey("progress")->rect, (Rect{0, 56, 1000, 2}));
  EXPECT_EQ(view.FindByKey("site")->rect, (Rect{0, 58, 1000, 642}));
  // Buttons of 40 by 40 are centred in the bar, (56 - 40) / 2 = 8 from its top, and stand 4 from
  // its edge; on the right that gives 1000 - 4 - 40 = 956.
  EXPECT_EQ(view.FindByText("Retour")->rect, (Rect{4, 8, 40, 40}));
  EXPECT_EQ(view.FindByText("Configurer l’adresse")->rect, (Rect{956, 8, 40, 40}));
  bool filled_to_30_percent = false;
  // The filled part is no widget of its own, so it is sought among the drawing operations: 0.3 of
  // 1000 is 300.
  for (auto& op : view.last_frame().ops)
    if (op.rect == Rect{0, 56, 300, 2}) filled_to_30_percent = true;
  EXPECT_TRUE(filled_to_30_percent);
  ASSERT_EQ(view.last_frame().natives.size(), 1u);
  EXPECT_TRUE(view.last_frame().natives[0].visible);

  overlay = true;
  view.scene().MarkNeedsBuild();
  view.Pump();
  // The covered child stays in the list with visible set to false instead of dropping out, so its
  // entry can be checked by the same index.
  ASSERT_EQ(view.last_frame().natives.size(), 1u);
  EXPECT_FALSE(view.last_frame().natives[0].visible);
  // The overlay fills the stack's area, which starts at 58 and is 642 high, so its centre lies 321
  // further down.
  EXPECT_NEAR(view.FindByText("Retrouvons votre espace")->rect.center().y, 58 + 321, 0.5);
}

}  // namespace
}  // namespace engine::ui

namespace engine::ui {
namespace {

// The system's text scaling makes texts larger: the controls that hold them
// grow with them, so no label, title or field text is cut.
TEST(TextScaleTest, ControlsGrowWithTheirTextAndClipNone) {
  // 2.25 is Windows' largest setting; GTK's font scale goes further.
  for (float scale : {1.f, 2.25f, 3.f}) {
    SCOPED_TRACE(scale);
    headless::HeadlessView view({800, 600});
    auto text = std::make_shared<TextEditingController>("https://caisse.example");
    view.scene().SetRoot([&] {
      return Column({Toolbar("Tillbrio Administration", {IconButton(icons::kArrowBack, "Retour", [] {})},
                             {IconButton(icons::kHome, "Accueil", [] {})}),
                     TextField(text, {}), FilledButton("Ouvrir mon espace", [] {}), TextButton("Annuler", [] {}),
                     ListTile("Adresse du serveur", icons::kDns, [] {})},
                    CrossAxisAlignment::kStretch);
    });
    // Set before the first Pump, so the frame under test is measured and laid out at this scale.
    view.scene().SetTextScale(scale);
    view.Pump();
    int checked = 0;
    for (const auto& info : view.scene().Widgets()) {
      const WidgetKind kind = info.widget->kind;
      // The kinds that draw text of their own inside a box; containers are passed over.
      if (kind != WidgetKind::kButton && kind != WidgetKind::kListTile && kind != WidgetKind::kToolbar &&
          kind != WidgetKind::kTextField)
        continue;
      for (const auto& op : view.last_frame().ops) {
        // Assigns a text to a control by a point just inside its left edge at half its height.
        // That point stays in the control even when the text sticks out above or below, so a cut
        // text is still matched and then fails the checks that follow.
        if (op.kind != DrawOp::Kind::kText || !info.rect.Contains({op.rect.x + 1, op.rect.y + op.rect.height / 2}))
          continue;
        EXPECT_GE(op.rect.y, info.rect.y) << op.text;
        EXPECT_LE(op.rect.bottom(), info.rect.bottom()) << op.text;
        ++checked;
      }
    }
    // Without a minimum count, the test would also pass if no text had been matched to a control.
    EXPECT_GE(checked, 5);  // the title, the field's text, three labels
  }
}

}  // namespace
}  // namespace engine::ui
