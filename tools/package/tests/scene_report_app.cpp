// Runs the real application inside the real program and reports what its screen
// shows, for the tests of the Windows package. Loaded as data\app.so in place of
// the application, it loads the application from data\real_app.so, starts it with
// the engine's context (through a forwarding context, for the shutdown report),
// and once the window is shown and the screen has settled (a button is on it)
// writes to the file named by its first argument:
//   visible=yes|no
//   text=<each text on the screen, in paint order>
//   button=<label>;enabled=yes|no   (an icon button: its tooltip as the label)
//   tile=<title>;enabled=yes|no     (a list tile; enabled when it has an action)
// With a second argument "settings" it then presses the icon button "Configurer
// l’adresse", waits for the sheet to rise and writes the screen again after a
// line "settings=opened" (or "settings=missing" without that button).
// Then it waits for a file "close-now" in the working folder (the test grabs the
// window meanwhile) and asks the window to close; the shutdown handler adds
// "shutdown=yes" once the application has shut down. The application sees no
// argument of its own.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/app_context.h"
#include "engine/ui/scene.h"
#include "engine/ui/widget.h"
#include "host/window/testing/host_window_lookup.h"

namespace {

constexpr int kSettleTries = 600;  // 100 ms apart: one minute
std::ofstream report;

HWND TopLevelWindow() { return host::testing::FindHostWindowOfThisThread(); }

// The folder of this library, which is the data folder beside the program.
std::filesystem::path OwnFolder() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnFolder), &self);
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}

bool ScreenHasButton(engine::AppContext& context) {
  for (const auto& info : context.scene().Widgets())
    if (info.widget && info.widget->kind == engine::ui::WidgetKind::kButton) return true;
  return false;
}

void WriteScreen(engine::AppContext& context) {
  report << "visible=" << (IsWindowVisible(TopLevelWindow()) ? "yes" : "no") << "\n";
  for (const auto& info : context.scene().Widgets()) {
    if (!info.widget) continue;
    if (info.widget->kind == engine::ui::WidgetKind::kText) report << "text=" << info.widget->text << "\n";
    if (info.widget->kind == engine::ui::WidgetKind::kButton)
      report << "button=" << (info.widget->text.empty() ? info.widget->tooltip : info.widget->text)
             << ";enabled=" << (info.widget->enabled ? "yes" : "no") << "\n";
    if (info.widget->kind == engine::ui::WidgetKind::kListTile)
      report << "tile=" << info.widget->text << ";enabled=" << (info.widget->on_pressed ? "yes" : "no") << "\n";
  }
  report << "reported=yes" << std::endl;
}

void CloseWhenAsked(engine::AppContext* context) {
  if (std::filesystem::exists("close-now")) {
    PostMessageW(TopLevelWindow(), WM_CLOSE, 0, 0);
    return;
  }
  context->task_runner().PostDelayed(std::chrono::milliseconds(100), [context] { CloseWhenAsked(context); });
}

bool open_settings = false;

// Presses the settings button, then reports the screen with the sheet risen.
void ReportSettings(engine::AppContext* context) {
  for (const auto& info : context->scene().Widgets()) {
    if (info.widget && info.widget->kind == engine::ui::WidgetKind::kButton &&
        info.widget->tooltip == "Configurer l’adresse" && info.widget->on_pressed) {
      info.widget->on_pressed();
      report << "settings=opened" << std::endl;
      context->task_runner().PostDelayed(std::chrono::milliseconds(1500), [context] {
        WriteScreen(*context);
        CloseWhenAsked(context);
      });
      return;
    }
  }
  report << "settings=missing" << std::endl;
  CloseWhenAsked(context);
}

void ReportWhenSettled(engine::AppContext* context, int tries) {
  const bool settled = IsWindowVisible(TopLevelWindow()) && ScreenHasButton(*context);
  if (settled || tries >= kSettleTries) {
    WriteScreen(*context);
    if (open_settings) {
      ReportSettings(context);
    } else {
      CloseWhenAsked(context);
    }
    return;
  }
  context->task_runner().PostDelayed(std::chrono::milliseconds(100),
                                     [context, tries] { ReportWhenSettled(context, tries + 1); });
}

// The context that the application sees: the engine's own, except that it keeps
// the application's shutdown handler, so that the stand-in can run it and then
// note that the shutdown happened.
class ForwardingContext : public engine::AppContext {
 public:
  explicit ForwardingContext(engine::AppContext& engine_context) : engine_context_(engine_context) {}

  engine::BinaryMessenger& messenger() override { return engine_context_.messenger(); }
  engine::TaskRunner& task_runner() override { return engine_context_.task_runner(); }
  engine::ui::Scene& scene() override { return engine_context_.scene(); }
  const std::vector<std::string>& arguments() const override { return no_arguments_; }
  engine::PluginRegistrar* FindPluginRegistrar(const std::string& name) override {
    return engine_context_.FindPluginRegistrar(name);
  }
  void SetShutdownHandler(std::function<void()> handler) override { shutdown_ = std::move(handler); }

  void Shutdown() {
    if (shutdown_) shutdown_();
    report << "shutdown=yes" << std::endl;
  }

 private:
  engine::AppContext& engine_context_;
  const std::vector<std::string> no_arguments_;
  std::function<void()> shutdown_;
};

}  // namespace

ENGINE_APP_ENTRY_POINT int engine_app_main(engine::AppContext* context) {
  if (context->arguments().empty()) return 1;
  report.open(context->arguments()[0], std::ios::trunc);
  open_settings = context->arguments().size() > 1 && context->arguments()[1] == "settings";

  // Neither the application library nor the forwarding context is ever freed: the
  // engine unloads this stand-in when it stops, and the application has finished
  // by then (its shutdown handler has run).
  const std::filesystem::path real = OwnFolder() / L"real_app.so";
  HMODULE application = LoadLibraryW(real.c_str());
  auto entry = application ? reinterpret_cast<engine::AppEntryPoint>(
                                 reinterpret_cast<void*>(GetProcAddress(application, engine::kDefaultEntryPoint)))
                           : nullptr;
  if (!entry) {
    report << "loaded=no" << std::endl;
    return 1;
  }
  auto* forwarding = new ForwardingContext(*context);
  context->SetShutdownHandler([forwarding] { forwarding->Shutdown(); });
  const int started = entry(forwarding);
  report << "started=" << started << std::endl;
  if (started != 0) return started;

  context->task_runner().Post([context] { ReportWhenSettled(context, 0); });
  return 0;
}
