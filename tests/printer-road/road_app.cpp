// An application for the printer road test, loaded by tillbrio.exe as data\app.so
// in place of the real one. It talks to the host over "tillbrio/printer" exactly
// as the real application does, and writes what it got to a report file.
//
// Arguments: <report file> <ticket file> <step>...
// Once the host window is shown, the steps run one after the other; a step that
// waits for its reply starts the next one only when the reply has arrived:
//   list             calls "list"; writes "list=ok" and one "device=" line per record
//   settings         calls "settings"; also writes how many other windows of this
//                    process are visible afterwards ("settings windows=N")
//   print <device>   calls "print" with <device> and the ticket file's bytes
//   confirm <device> the same with "confirm": true, which answers what became of it
//   status <device>  calls "status" with <device>
//   send <device>    the same, without waiting: the next step starts at once and
//                    the reply, if one ever comes, is written when it arrives
//   pause <ms>       waits
//   close            asks the host window to close (WM_CLOSE)
// Each reply is written as "<step>=<answer>", the answer being "ok <value>",
// "error <code> <message>", "not-implemented" or "no-handler"; "confirm" and
// "status" add "<step> outcome=" and "<step> text=" lines. When the engine
// stops, "shutdown=yes" is written last.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/app_context.h"
#include "engine/method_channel.h"
#include "engine/ui/widget.h"
#include "host/window/testing/host_window_lookup.h"

namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

// Everything lives on the engine's UI thread, from the entry point to shutdown.
engine::AppContext* context = nullptr;
std::ofstream report;
std::unique_ptr<engine::MethodChannel> printer;
std::vector<uint8_t> ticket;
std::vector<std::string> steps;
size_t next_step = 0;

void Write(const std::string& key, const std::string& value) {
  // Flushed line by line: the process may end at any moment after a close.
  report << key << "=" << value << "\n" << std::flush;
}

HWND HostWindowHandle() { return host::testing::FindHostWindowOfThisThread(); }

// Visible top-level windows of this process other than the host window: a
// dialog or message box that a call opened would be one.
int OtherVisibleWindows() {
  struct Search {
    HWND host;
    int count = 0;
  } search{HostWindowHandle()};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && window != s->host && IsWindowVisible(window)) ++s->count;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.count;
}

std::string Text(const EncodableValue& value) {
  const auto* text = value.GetIf<std::string>();
  return text != nullptr ? *text : "<" + engine::DebugString(value) + ">";
}

std::string Describe(const MethodResponse& response) {
  switch (response.kind) {
    case MethodResponse::Kind::kSuccess:
      return "ok " + engine::DebugString(response.value);
    case MethodResponse::Kind::kError:
      return "error " + response.error.code + " " + response.error.message.value_or("<none>");
    case MethodResponse::Kind::kNotImplemented:
      return "not-implemented";
    case MethodResponse::Kind::kNoHandler:
      return "no-handler";
    case MethodResponse::Kind::kMalformedReply:
      return "malformed";
  }
  return "unknown";
}

void RunNextStep();

// Runs the next step from the task runner rather than from inside a reply, so
// that each call starts from a clean stack, as a page's next request would.
void ContinueLater() {
  context->task_runner().Post([] { RunNextStep(); });
}

EncodableValue PrintArguments(const std::string& device, bool confirm = false) {
  EncodableMap arguments{{EncodableValue("device"), EncodableValue(device)},
                         {EncodableValue("bytes"), EncodableValue(ticket)}};
  if (confirm) arguments.Set(EncodableValue("confirm"), EncodableValue(true));
  return EncodableValue(std::move(arguments));
}

void RunNextStep() {
  if (next_step >= steps.size() || printer == nullptr) return;
  const std::string step = steps[next_step++];
  const size_t space = step.find(' ');
  const std::string verb = step.substr(0, space);
  const std::string operand = space == std::string::npos ? "" : step.substr(space + 1);

  if (verb == "list") {
    printer->InvokeMethod("list", EncodableValue(), [step](MethodResponse response) {
      const auto* devices = response.value.GetIf<EncodableList>();
      if (response.kind != MethodResponse::Kind::kSuccess || devices == nullptr) {
        Write(step, Describe(response));
      } else {
        Write(step, "ok");
        for (const EncodableValue& device : *devices) {
          const auto* record = device.GetIf<EncodableMap>();
          if (record == nullptr) {
            Write("device", "<" + engine::DebugString(device) + ">");
            continue;
          }
          std::string fields;
          for (const auto& [key, field] : *record) {
            fields += (fields.empty() ? "" : " | ") + Text(key) + ":" + Text(field);
          }
          Write("device", fields);
        }
      }
      ContinueLater();
    });
  } else if (verb == "settings") {
    printer->InvokeMethod("settings", EncodableValue(), [step](MethodResponse response) {
      Write(step, Describe(response));
      // A page that the shell opened, or a dialog about it, would show by now.
      context->task_runner().PostDelayed(std::chrono::milliseconds(500), [step] {
        Write(step + " windows", std::to_string(OtherVisibleWindows()));
        RunNextStep();
      });
    });
  } else if (verb == "print") {
    printer->InvokeMethod("print", PrintArguments(operand), [step](MethodResponse response) {
      Write(step, Describe(response));
      ContinueLater();
    });
  } else if (verb == "confirm" || verb == "status") {
    const bool print = verb == "confirm";
    printer->InvokeMethod(print ? "print" : "status",
                          print ? PrintArguments(operand, true)
                                : EncodableValue(EncodableMap{{EncodableValue("device"), EncodableValue(operand)}}),
                          [step](MethodResponse response) {
                            Write(step, Describe(response));
                            // The entries a till shows, one line each.
                            if (const auto* answer = response.value.GetIf<EncodableMap>()) {
                              for (const char* key : {"outcome", "text"}) {
                                if (const EncodableValue* value = answer->Find(key)) {
                                  Write(step + " " + key, Text(*value));
                                }
                              }
                            }
                            ContinueLater();
                          });
  } else if (verb == "send") {
    printer->InvokeMethod("print", PrintArguments(operand),
                          [step](MethodResponse response) { Write(step, Describe(response)); });
    ContinueLater();
  } else if (verb == "pause") {
    context->task_runner().PostDelayed(std::chrono::milliseconds(std::stoi(operand)), [] { RunNextStep(); });
  } else if (verb == "close") {
    Write(step, "posted");
    PostMessageW(HostWindowHandle(), WM_CLOSE, 0, 0);
  } else {
    Write(step, "unknown step");
  }
}

// The window shows itself after the engine's first frame; the steps start then,
// when the host serves the channel for sure.
void StartWhenShown(int tries) {
  HWND window = HostWindowHandle();
  if (window != nullptr && IsWindowVisible(window)) {
    Write("visible", "yes");
    RunNextStep();
  } else if (tries < 400) {
    context->task_runner().PostDelayed(std::chrono::milliseconds(25), [tries] { StartWhenShown(tries + 1); });
  } else {
    Write("visible", "no");
  }
}

}  // namespace

ENGINE_APP_ENTRY_POINT int engine_app_main(engine::AppContext* app) {
  const auto& arguments = app->arguments();
  if (arguments.size() < 2) return 1;
  report.open(arguments[0], std::ios::binary | std::ios::trunc);
  std::ifstream ticket_file(arguments[1], std::ios::binary);
  if (!report || !ticket_file) return 1;
  ticket.assign(std::istreambuf_iterator<char>(ticket_file), std::istreambuf_iterator<char>());
  steps.assign(arguments.begin() + 2, arguments.end());

  context = app;
  printer = std::make_unique<engine::MethodChannel>(app->messenger(), "tillbrio/printer");
  app->scene().SetRoot([] { return engine::ui::Center(engine::ui::Text("Tillbrio")); });
  app->task_runner().Post([] { StartWhenShown(0); });
  app->SetShutdownHandler([] {
    printer.reset();
    Write("shutdown", "yes");
  });
  return 0;
}
