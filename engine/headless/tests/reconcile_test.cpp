// Reconciliation: a text field keeps its native input and its text, and a
// platform view its instance, across rebuilds that change the tree around them;
// a new identity (key) gets a new instance and the old one is destroyed.
#include <gtest/gtest.h>

#include "engine/headless/headless_view.h"

namespace engine::ui {
namespace {

using headless::HeadlessView;

struct FakePlatformView : PlatformView {
  explicit FakePlatformView(int* live) : live(live) { ++*live; }
  ~FakePlatformView() override { --*live; }
  void* NativeHandle() override { return nullptr; }
  int* live;
};

TEST(ReconcileTest, TextFieldKeepsItsInputAndTextWhileTheTreeAroundItChanges) {
  for (bool with_controller : {false, true}) {
    SCOPED_TRACE(with_controller);
    auto controller = with_controller ? std::make_shared<TextEditingController>() : nullptr;
    std::optional<std::string> error;
    bool banner = false;
    HeadlessView view;
    view.scene().SetRoot([&] {
      std::vector<Widget> items;
      if (banner) items.push_back(Text("Bannière"));
      items.push_back(TextField(controller, {.hint = "Adresse"}));
      if (error) items.push_back(Text(*error, TextStyle::Error()));
      items.push_back(FilledButton("Ouvrir", [] {}));
      return Column(std::move(items));
    });
    view.Pump();
    auto field = view.FindAll(WidgetKind::kTextField).at(0);
    view.TapAt(field.rect.center());
    ASSERT_TRUE(view.Type("https://caisse.local"));

    banner = true;
    error = "Erreur";
    view.scene().MarkNeedsBuild();
    view.Pump();
    auto after = view.FindAll(WidgetKind::kTextField).at(0);
    EXPECT_EQ(after.id, field.id);
    EXPECT_EQ(after.text_input, field.text_input);
    EXPECT_EQ(after.field_text, "https://caisse.local");
    EXPECT_TRUE(after.focused);
    EXPECT_TRUE(view.IsShown("https://caisse.local"));
    if (controller) {
      EXPECT_EQ(controller->text(), "https://caisse.local");
      // The app replaces the text: the field shows it at the next rebuild.
      controller->SetText("https://autre.local");
      view.scene().MarkNeedsBuild();
      view.Pump();
      EXPECT_EQ(view.FindAll(WidgetKind::kTextField).at(0).field_text, "https://autre.local");
      ASSERT_NE(view.FocusedInput(), nullptr);
      EXPECT_EQ(view.FocusedInput()->GetText(), "https://autre.local");
    }
  }
}

TEST(ReconcileTest, PlatformViewKeepsItsInstanceUntilItsIdentityChanges) {
  int live = 0, created = 0;
  std::string address = "https://a.local";
  bool shown = true, progress = false, overlay = false;
  HeadlessView view;
  view.scene().SetRoot([&] {
    if (!shown) return Center(Text("Configuration"));
    std::vector<Widget> stack{PlatformViewWidget(address, [&] {
      ++created;
      return std::make_unique<FakePlatformView>(&live);
    })};
    if (overlay) stack.push_back(ColoredBox(Color(0xFFFFFFFF), Text("Erreur")));
    std::vector<Widget> column{Toolbar("Titre", {}, {})};
    if (progress) column.push_back(ProgressLine(0.5));
    column.push_back(Expanded(Stack(std::move(stack))));
    return Column(std::move(column));
  });
  view.Pump();
  PlatformView* first = view.FindByKey(address)->platform_view;
  ASSERT_NE(first, nullptr);

  // The progress line and the error overlay come and go around the view.
  for (auto [p, o] : {std::pair{true, false}, {true, true}, {false, true}, {false, false}}) {
    progress = p;
    overlay = o;
    view.scene().MarkNeedsBuild();
    view.Pump();
    EXPECT_EQ(view.FindByKey(address)->platform_view, first);
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(live, 1);

  address = "https://b.local";
  view.scene().MarkNeedsBuild();
  view.Pump();
  EXPECT_EQ(created, 2);
  EXPECT_EQ(live, 1);

  shown = false;
  view.scene().MarkNeedsBuild();
  view.Pump();
  EXPECT_EQ(live, 0);
  EXPECT_TRUE(view.FindAll(WidgetKind::kPlatformView).empty());
}

}  // namespace
}  // namespace engine::ui
