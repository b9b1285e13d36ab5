// The scenes that every backend draws the same way: the golden image families
// and the gallery's screen. Both backends' golden tests and gallery programs
// take them from here, so the platforms never drift apart in what they show.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/headless/headless_view.h"
#include "engine/manual_task_runner.h"
#include "engine/platform_view.h"
#include "engine/ui/scene.h"

namespace engine::gallery {

// One golden image: a scene of one widget family, its size in logical pixels,
// and what happens after its first frame (focus, hover, a modal opening).
struct GoldenScene {
  const char* name;
  int width;
  int height;
  std::function<ui::Widget()> build;
  std::function<void(ui::Scene&, ManualTaskRunner&)> act;  // may be empty
};

// The families, in the order of the committed images.
const std::vector<GoldenScene>& GoldenScenes();

// Lays out |golden| with |backend|'s measures, runs its action and paints the
// frame at the point in time that the committed images show (the sheet has
// risen, the spinner stands still). |backend| must outlive this object.
class GoldenFrame {
 public:
  GoldenFrame(const GoldenScene& golden, ui::SceneBackend& backend);
  const ui::DisplayList& list() const { return *list_; }
  const ui::Scene& scene() const { return scene_; }

 private:
  ManualTaskRunner runner_;
  ui::Scene scene_;
  const ui::DisplayList* list_ = nullptr;  // owned by scene_
};

// A backend for images drawn without a window: |Text| (PangoText,
// DirectWriteText) measures, and text inputs are the in-memory ones, whose text
// the scene paints. |text| must outlive the backend.
template <typename Text>
class OffscreenBackend : public ui::SceneBackend {
 public:
  explicit OffscreenBackend(Text& text) : text_(text) {}
  float MeasureText(std::string_view s, const ui::FontSpec& f) override { return text_.Measure(s, f); }
  ui::FontMetrics GetFontMetrics(const ui::FontSpec& f) override { return text_.Metrics(f); }
  std::unique_ptr<ui::NativeTextInput> CreateTextInput(ui::NativeTextInput::Delegate& d) override {
    return std::make_unique<headless::HeadlessTextInput>(d);
  }
  void ScheduleFrame() override {}

 private:
  Text& text_;
};

// The gallery's one screen: every widget kind, the three modal surfaces behind
// buttons, and a native child of the platform's making standing in for the web
// view. |scene| must outlive it; everything runs on the UI thread.
class GalleryScreen {
 public:
  using NativeViewFactory = std::function<std::unique_ptr<PlatformView>()>;
  GalleryScreen(ui::Scene& scene, NativeViewFactory native_view);

  ui::Widget Build();
  void OpenSheet();
  void OpenDialog();
  void ShowMessage();
  // "sheet", "dialog" or "message" opens that surface; anything else nothing.
  void Open(std::string_view surface);
  // The widget kinds of the gallery that the last frame did not show.
  std::vector<ui::WidgetKind> MissingKinds() const;

 private:
  void Answered(const std::optional<EncodableValue>& answer);

  ui::Scene& scene_;
  NativeViewFactory native_view_;
  std::shared_ptr<ui::TextEditingController> address_ = std::make_shared<ui::TextEditingController>();
  std::shared_ptr<ui::FormKey> form_ = std::make_shared<ui::FormKey>();
  std::string last_ = "aucune";
};

}  // namespace engine::gallery
