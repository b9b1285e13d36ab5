#include "host/window/host_window.h"

#include "engine/trace_marks.h"
#include "engine/win32/win32_view.h"
#include "host/window/single_instance.h"
#include "webview/plugin.h"

namespace host {

void RegisterEnginePlugins(engine::Engine& engine) {
  TillbrioWebViewPluginRegisterWithRegistrar(&engine.GetRegistrarForPlugin(webview::kPluginName));
}

HostWindow::HostWindow(const engine::EngineProject& project) : project_(project) {}

HostWindow::~HostWindow() {
  // The bridge's handler lives in the engine's messenger: bridge first.
  bridge_.reset();
  controller_.reset();
}

bool HostWindow::AfterOpen() {
  if (!Win32Window::AfterOpen()) return false;
  closing_ = false;

  RECT bounds = ClientBounds();
  controller_ = engine::win32::CreateViewController(bounds.right - bounds.left, bounds.bottom - bounds.top, project_,
                                                    RegisterEnginePlugins);
  if (!controller_->has_engine() || !controller_->has_view()) return false;

  engine::Engine& engine = *controller_->engine();
  engine::TraceMark("engine-started");
  bridge_ = std::make_unique<PrinterBridge>(engine.messenger(), NativeHandle());
  PlaceContent(static_cast<HWND>(controller_->native_view()));
  engine.SetNextFrameCallback([this] {
    engine::TraceMark("reveal");
    Reveal();
  });
  controller_->ForceRedraw();
  return true;
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  // The window starts to go; its engine, app and web view end after this.
  if (message == WM_DESTROY && !closing_) {
    closing_ = true;
    if (on_closing_) on_closing_();
  }

  if (bridge_ && bridge_->HandleWindowMessage(message)) return 0;

  if (controller_) {
    if (auto result = controller_->HandleTopLevelWindowMessage(window, message, wparam, lparam)) {
      return static_cast<LRESULT>(*result);
    }
  }

  // Another start of the program in this session asks this window forward. A
  // window that is going says no: that start then waits for this process to end
  // and runs as the first.
  if (message == kBringForwardMessage) {
    if (closing_) return 0;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return kBroughtForward;
  }

  // A controller whose engine did not start has nothing to reload.
  if (message == WM_FONTCHANGE && controller_ && controller_->engine()) controller_->engine()->ReloadSystemFonts();

  return Win32Window::HandleMessage(window, message, wparam, lparam);
}

void HostWindow::BeforeTeardown() {
  std::unique_ptr<PrinterBridge> bridge = std::move(bridge_);
  bridge.reset();
  if (controller_) {
    std::unique_ptr<engine::ViewController> controller = std::move(controller_);
    controller.reset();
  }
  Win32Window::BeforeTeardown();
}

}  // namespace host
