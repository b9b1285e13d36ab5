// The host's one top-level window: it runs the UI engine with the app, registers
// the web view plug-in, serves the printer channel, and shows itself once the
// engine has drawn its first frame.
//
// UI thread only. The bridge is always released before the engine: its channel
// handler lives in the engine's messenger.
#pragma once

#include <functional>
#include <memory>

#include "engine/engine.h"
#include "engine/engine_project.h"
#include "host/printer/printer_bridge.h"
#include "host/window/win32_window.h"

namespace host {

class HostWindow : public Win32Window {
 public:
  // Copies |project|; nothing else happens until Open.
  explicit HostWindow(const engine::EngineProject& project);
  ~HostWindow() override;

  // Called once the window starts to go (WM_DESTROY), before the engine, the app
  // and the web view are torn down.
  void SetOnClosing(std::function<void()> on_closing) { on_closing_ = std::move(on_closing); }

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
  bool AfterOpen() override;
  void BeforeTeardown() override;

 private:
  engine::EngineProject project_;
  std::unique_ptr<engine::ViewController> controller_;
  std::unique_ptr<PrinterBridge> bridge_;
  std::function<void()> on_closing_;
  // From WM_DESTROY on: the window no longer comes forward for a new start.
  bool closing_ = false;
};

// Registers the host's native plug-ins with |engine|: the web view.
void RegisterEnginePlugins(engine::Engine& engine);

}  // namespace host
