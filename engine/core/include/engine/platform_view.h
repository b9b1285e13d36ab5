// A native child that a plug-in creates and the engine places inside its view:
// the web view, whose platform draws it better than the engine could.
#pragma once

#include <functional>
#include <utility>

namespace engine {

class PlatformView {
 public:
  // Where the keyboard enters the view's content: at its first element (Tab
  // from the control before it, F6), at its last (Shift+Tab from the one
  // after), or at the element that had it before (a closed dialog gives back).
  enum class FocusEntry { kFirst, kLast, kRestore };
  // What the view's content tells the engine about the keyboard focus.
  enum class FocusChange {
    kEntered,       // the content took the focus by itself (a click in the page)
    kLeftForward,   // Tab past the content's last element
    kLeftBackward,  // Shift+Tab before its first element
    kLeftToEngine,  // F6: the user asks for the engine's controls (the toolbar)
  };

  virtual ~PlatformView() = default;

  // The platform's native handle: a GtkWidget* on Linux, an HWND on Windows,
  // nullptr on the headless backend. The engine parents, places and shows it;
  // the view keeps ownership of the native object.
  virtual void* NativeHandle() = 0;

  // Gives the keyboard focus to the content, entering at |entry|. Returns false
  // when the view has no way of its own: the engine's backend then focuses the
  // native handle the platform's usual way. UI thread.
  virtual bool TakeFocus(FocusEntry entry) { return false; }

  // Set by the engine while the view is placed; the view calls it (on the UI
  // thread) when its content moves the focus in or out by itself. A backend
  // that can see these moves on the native widget reports them itself.
  void SetFocusChangeHandler(std::function<void(FocusChange)> handler) { focus_changed_ = std::move(handler); }

 protected:
  void ReportFocusChange(FocusChange change) {
    // A copy: the engine may replace the handler while it runs.
    auto handler = focus_changed_;
    if (handler) handler(change);
  }

 private:
  std::function<void(FocusChange)> focus_changed_;
};

}  // namespace engine
