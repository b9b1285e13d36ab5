// The scene's semantics through GTK's accessibility, which GTK exposes over
// AT-SPI to Orca and other assistive technologies.
//
// GTK 4.8 (Debian 12) lets only GtkWidgets implement GtkAccessible: there is no
// way to hand GTK a tree of accessible objects of our own. So every node that the
// scene paints itself gets a stand-in widget, placed where the node is drawn in
// a layer that draws nothing and takes no pointer input: a GtkButton for a
// button (its AT-SPI action "click" presses the engine's button), a GtkLabel for
// a text or heading, a GtkProgressBar for a progress indicator, a GtkFixed with
// the node's role for a toolbar, dialog, sheet or alert. Native children (the
// text field's GtkText, the web view) are their own accessible objects; they
// get the names and states of their nodes. The stand-in of the focused control
// holds GTK's focus, so that a screen reader follows the keyboard.
//
// UI thread only. Lives while an assistive technology listens (see
// AccessibilityStatus); it registers itself as the scene's semantics observer.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <string>

#include "engine/ui/scene.h"
#include "engine/ui/semantics.h"

namespace engine::gtk {

class GtkSemantics : public ui::SemanticsObserver {
 public:
  // Adds the stand-ins' layer to |overlay| just before |before| (so that the
  // screen's controls come before the native children in reading order).
  // |scene| and |overlay| must outlive this object.
  GtkSemantics(ui::Scene& scene, GtkWidget* overlay, GtkWidget* before);
  ~GtkSemantics() override;
  GtkSemantics(const GtkSemantics&) = delete;
  GtkSemantics& operator=(const GtkSemantics&) = delete;

  void OnSemanticsChanged(const ui::SemanticsTree& tree) override;
  void OnAnnouncement(uint64_t source, const std::string& text, ui::Politeness politeness) override;

  // Whether |widget| is one of the stand-ins (or their layer).
  bool Owns(GtkWidget* widget) const;
  // Gives GTK's focus to the stand-in of the focused control; false when the
  // focused control has none (nothing focused, a native child).
  bool FocusStandIn();

 private:
  struct StandIn {
    GtkWidget* widget = nullptr;  // a child of its parent's stand-in or of the layer
    ui::SemanticsRole role = ui::SemanticsRole::kGroup;
    uint64_t parent = 0;
    bool native = false;          // the node's own native widget, not ours
    bool shown = false;           // |last| holds what GTK was last told
    ui::SemanticsNode last;
  };

  void Sync(const ui::SemanticsNode& node, uint64_t parent_id, GtkWidget* parent, ui::Point origin,
            GtkWidget*& previous, std::map<uint64_t, bool>& seen);
  GtkWidget* Create(const ui::SemanticsNode& node);
  static void Update(GtkWidget* widget, const ui::SemanticsNode& node, const ui::SemanticsNode* before);
  void Remove(uint64_t id);
  static void Reannounce(GtkWidget* widget, const std::string& text);

  ui::Scene& scene_;
  GtkWidget* overlay_;
  GtkWidget* layer_;       // GtkFixed in |overlay_|
  GtkWidget* assertive_;   // announces what has no alert of its own (a field's error)
  GtkWidget* polite_;
  std::map<uint64_t, StandIn> stand_ins_;
  uint64_t focused_id_ = 0;
};

// Whether an assistive technology listens: the a11y bus's org.a11y.Status
// properties IsEnabled and ScreenReaderEnabled, which a screen reader or the
// desktop's accessibility setting turns on. Without a session bus, never.
class AccessibilityStatus {
 public:
  // |changed| runs on the UI thread with the new answer, first once the bus
  // has answered, then at each change.
  explicit AccessibilityStatus(std::function<void(bool)> changed);
  ~AccessibilityStatus();
  AccessibilityStatus(const AccessibilityStatus&) = delete;
  AccessibilityStatus& operator=(const AccessibilityStatus&) = delete;

 private:
  static void OnProxy(GObject* source, GAsyncResult* result, gpointer self);
  static void OnPropertiesChanged(GDBusProxy* proxy, GVariant* changed, GStrv invalidated, gpointer self);
  void Report();

  std::function<void(bool)> changed_;
  GCancellable* cancellable_;
  GDBusProxy* proxy_ = nullptr;
  bool listening_ = false;
};

}  // namespace engine::gtk
