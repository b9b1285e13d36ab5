// A native child that a plug-in creates and the engine places inside its view:
// the web view, whose platform draws it better than the engine could.
#pragma once

namespace engine {

class PlatformView {
 public:
  virtual ~PlatformView() = default;

  // The platform's native handle: a GtkWidget* on Linux, an HWND on Windows,
  // nullptr on the headless backend. The engine parents, places and shows it;
  // the view keeps ownership of the native object.
  virtual void* NativeHandle() = 0;
};

}  // namespace engine
