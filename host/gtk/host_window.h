// The Linux program's one top-level window: a GtkWindow that runs the UI engine
// with the app, registers the web view plug-in, serves "tillbrio/printer" through
// the host PrinterBridge, and shows itself once the engine has drawn a frame.
// It has the duties of the Windows host window, in GTK terms: GTK has no window
// messages, so the only message it receives is the bridge's result, delivered by
// the bridge's GLib wake-up through MessageWindow.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/engine_project.h"
#include "host/printer/printer_bridge.h"

namespace host {

// Registers the host's native plug-ins with |engine|: the web view plug-in,
// under its fixed name. UI thread.
void RegisterEnginePlugins(engine::Engine& engine);

class HostWindow : public MessageWindow {
 public:
  // Copies |project|. Nothing else happens until Open. UI thread only, like
  // every member.
  explicit HostWindow(const engine::EngineProject& project);
  // Releases the bridge, then the engine with its view, then the window.
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // Creates the window hidden (|width| x |height| logical pixels), starts the
  // engine with the app, registers the plug-ins and creates the bridge. Returns
  // false, with the window never shown, when the engine or its view cannot be
  // created; error() then says why.
  bool Open(const std::string& title, int width, int height);

  // Runs once, on the UI thread, after the window was closed and everything it
  // held was released.
  void SetOnClosed(std::function<void()> on_closed) { on_closed_ = std::move(on_closed); }

  // Shows the window; true when it is visible afterwards.
  bool Reveal();

  // MessageWindow: the bridge's worker finished.
  void DeliverMessage(unsigned message) override;

  GtkWindow* native_window() const { return window_; }
  const std::string& error() const { return error_; }

 private:
  static gboolean OnCloseRequest(GtkWindow* window, gpointer self);
  // Releases the bridge first (a running operation then wakes nobody and its
  // call is never answered), then the engine's controller with the view and the app.
  void Teardown();

  engine::EngineProject project_;
  GtkWindow* window_ = nullptr;  // a reference of ours while not null
  std::unique_ptr<engine::ViewController> controller_;
  std::unique_ptr<PrinterBridge> bridge_;
  std::function<void()> on_closed_;
  std::string error_;
};

}  // namespace host
