// Semantics: what a screen reader learns about the scene. The engine paints its
// widgets itself, so no platform toolkit knows what is on screen; the scene
// derives from its widget tree a small tree of roles, names, states, bounds and
// actions, which a backend hands to the platform's accessibility interface
// (AT-SPI through GTK's accessibility on Linux, UI Automation on Windows).
//
// Nothing is built while no observer is set (no assistive technology listens):
// the scene then does no work at all for semantics. With an observer, the tree
// is rebuilt after each frame and handed over only when it changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ui/geometry.h"

namespace engine::ui {

enum class SemanticsRole {
  kGroup,        // a layout that groups what follows (the card of a screen)
  kToolbar,      // the title bar with its buttons; its name is the title
  kButton,
  kTextField,
  kHeading,
  kText,
  kImage,        // the logo
  kDialog,
  kSheet,        // a modal sheet: a dialog rising from the bottom edge
  kProgressBar,  // determinate (the page's load) or indeterminate (the spinner)
  kAlert,        // an error that interrupts: the browser screen's error overlay
  kStatus,       // a passing message at the bottom of the window
  kEmbedded,     // a platform view (the web view): the page's own tree lies below it
};

// How urgently an announcement interrupts what the screen reader is saying.
enum class Politeness { kPolite, kAssertive };

struct SemanticsNode {
  // The widget's identity: stable for as long as the widget lives.
  uint64_t id = 0;
  SemanticsRole role = SemanticsRole::kGroup;
  // What a screen reader says first: the visible label, or an icon button's tooltip.
  std::string name;
  // Said after the name: a dialog's text, a field's hint and error message.
  std::string description;
  // A text field's text.
  std::string value;
  // A progress bar's fill, 0 to 1; negative for an indeterminate one.
  double progress = -1;
  int heading_level = 0;  // 1 for a screen's title, 2 for a section heading
  Rect bounds;            // in the view, logical pixels
  bool focusable = false;
  bool focused = false;
  bool disabled = false;
  bool invalid = false;   // a text field that shows an error message
  bool modal = false;     // a dialog or sheet: what lies below is out of reach
  // The native child that draws this node (a text input, a platform view): a
  // GtkWidget* or an HWND; nullptr headless and for everything the scene paints.
  void* native = nullptr;
  std::vector<SemanticsNode> children;

  // The actions the node supports.
  bool CanActivate() const { return role == SemanticsRole::kButton && !disabled; }
  bool CanSetValue() const { return role == SemanticsRole::kTextField && !disabled; }
  bool CanDismiss() const { return role == SemanticsRole::kDialog || role == SemanticsRole::kSheet; }

  // Depth-first search, this node included; nullptr when absent.
  const SemanticsNode* Find(uint64_t node_id) const;
  friend bool operator==(const SemanticsNode&, const SemanticsNode&) = default;
};

// The whole view: the screen's nodes, then an open sheet or dialog and the
// message. While a sheet or dialog is open, the screen below is out of reach
// (as the pointer and the keyboard find it): only the top surface is listed.
struct SemanticsTree {
  std::vector<SemanticsNode> roots;
  uint64_t focused_id = 0;  // 0: no engine control has the focus

  const SemanticsNode* Find(uint64_t node_id) const;
  friend bool operator==(const SemanticsTree&, const SemanticsTree&) = default;
};

enum class SemanticsAction {
  kActivate,  // press a button
  kFocus,     // give it the keyboard focus
  kSetValue,  // replace a text field's text
  kDismiss,   // close a sheet or dialog without an answer (as Escape does)
};

// Receives the tree and the announcements. Implemented by a backend while an
// assistive technology listens. Calls come on the UI thread, from Scene::Frame.
class SemanticsObserver {
 public:
  virtual ~SemanticsObserver() = default;
  // The tree changed since the last call (the first call gives the whole tree).
  virtual void OnSemanticsChanged(const SemanticsTree& tree) = 0;
  // |text| should be read out now: the error overlay, a field's validation
  // message or a passing message appeared. |source| is the node that shows it.
  virtual void OnAnnouncement(uint64_t source, const std::string& text, Politeness politeness) = 0;
};

}  // namespace engine::ui
