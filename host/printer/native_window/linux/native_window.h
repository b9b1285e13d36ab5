// The window that the printer bridge's worker wakes. Linux has no window
// messages, so the host's GTK window implements MessageWindow: the worker adds
// an idle source to GLib's global default main context, which the UI thread
// runs, and that source hands kPrinterResultMessage to DeliverMessage there,
// just as a Win32 window procedure would receive the posted message.
#pragma once

namespace host {

class MessageWindow {
 public:
  // Runs on the UI thread (the thread that runs the default main context), and
  // only while the bridge that was given this window still exists.
  virtual void DeliverMessage(unsigned message) = 0;

 protected:
  ~MessageWindow() = default;
};

// Never owned by the bridge; it must outlive the bridge. Workers never touch it.
using NativeWindow = MessageWindow*;

}  // namespace host
