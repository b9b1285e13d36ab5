// A stand-in application for the Windows program's tests. It writes what it sees
// to the file named by its first argument, one "key=value" line at a time, then
// acts as its second argument says:
//   close   asks the top-level window to close once the first frame is shown
//   quit    posts a quit message once the first frame is shown
//   list    calls "list" on the printer channel, writes the answer, then closes
//   fail    makes the entry point fail (the program must exit with 1)
#include <windows.h>

#include <fstream>

#include "engine/app_context.h"
#include "engine/method_channel.h"
#include "engine/ui/widget.h"

namespace {

std::ofstream report;
engine::AppContext* context = nullptr;
std::unique_ptr<engine::MethodChannel> printer;

HWND TopLevelWindow() { return FindWindowW(L"DESKTOP_HOST_WINDOW", nullptr); }

void Write(const std::string& key, const std::string& value) {
  report << key << "=" << value << std::endl;
}

void AfterFirstFrame(const std::string& action) {
  HWND window = TopLevelWindow();
  Write("visible", IsWindowVisible(window) ? "yes" : "no");
  RECT client{};
  GetClientRect(window, &client);
  Write("client", std::to_string(client.right) + "x" + std::to_string(client.bottom));
  if (action == "quit") {
    PostQuitMessage(0);
  } else if (action == "list") {
    printer->InvokeMethod("list", engine::EncodableValue(), [](engine::MethodResponse response) {
      Write("list", response.kind == engine::MethodResponse::Kind::kSuccess ? engine::DebugString(response.value)
                                                                           : "failed");
      PostMessageW(TopLevelWindow(), WM_CLOSE, 0, 0);
    });
  } else {
    PostMessageW(TopLevelWindow(), WM_CLOSE, 0, 0);
  }
}

}  // namespace

ENGINE_APP_ENTRY_POINT int engine_app_main(engine::AppContext* app) {
  const auto& arguments = app->arguments();
  if (arguments.empty()) return 1;
  report.open(arguments[0], std::ios::trunc);
  for (size_t i = 0; i < arguments.size(); ++i) Write("argument" + std::to_string(i), arguments[i]);
  const std::string action = arguments.size() > 1 ? arguments[1] : "close";
  if (action == "fail") return 1;
  context = app;
  printer = std::make_unique<engine::MethodChannel>(app->messenger(), "tillbrio/printer");
  app->scene().SetRoot([] { return engine::ui::Center(engine::ui::Text("Tillbrio")); });
  // Shown after the first frame: poll from the UI thread until the window is visible.
  auto poll = std::make_shared<std::function<void(int)>>();
  *poll = [action, poll](int tries) {
    if (IsWindowVisible(TopLevelWindow()) || tries > 200) {
      AfterFirstFrame(action);
      return;
    }
    context->task_runner().PostDelayed(std::chrono::milliseconds(25), [poll, tries] { (*poll)(tries + 1); });
  };
  context->task_runner().Post([poll] { (*poll)(0); });
  app->SetShutdownHandler([] {
    Write("shutdown", "yes");
    printer.reset();
  });
  return 0;
}
