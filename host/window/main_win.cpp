// The Windows program: console, COM, the engine project, the one host window and
// the message loop.
#include <windows.h>

#include <objbase.h>

#include "engine/trace_marks.h"
#include "engine/win32/win32_view.h"
#include "host/window/command_line.h"
#include "host/window/console.h"
#include "host/window/host_window.h"
#include "host/window/single_instance.h"

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  engine::TraceMark("main");
  if (host::SetUpConsole()) engine::win32::ResyncOutputStreams();

  // A Tillbrio already runs in this session: it comes to the front instead,
  // and this start ends as a success. Its window may still be on its way.
  auto instance = host::SingleInstance::Claim();
  while (!instance->first()) {
    if (instance->BringFirstForward(10000)) {
      engine::TraceMark("handed-over");
      return 0;
    }
    // The first start is ending (its window is gone, or it never showed one):
    // once it has ended, this start runs as the first.
    if (!instance->AwaitFirstEnded(10000)) return 0;
    instance.reset();
    instance = host::SingleInstance::Claim();
  }

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  // Relative to the folder of the executable: the application and its data ship
  // in "data" beside tillbrio.exe.
  engine::EngineProject project;
  project.asset_folder = std::wstring(L"data\\") + engine::win32::kAssetFolderName;
  project.icu_data_path = L"data\\icudtl.dat";
  project.application_library_path = L"data\\app.so";
  project.entry_point_arguments = host::GetCommandLineArguments();

  host::HostWindow window(project);
  if (!window.Open(L"Tillbrio", {10, 10}, {1440, 900})) return 1;
  engine::TraceMark("window-opened");
  window.SetExitOnClose(true);
  // As the window goes, before the engine and the web view end: a new start
  // from then on waits for this process to end rather than asking a window
  // that will not show again.
  window.SetOnClosing([&instance] { instance->Withdraw(); });
  instance->Publish(window.NativeHandle());

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  // A loop ended by a quit message from elsewhere may leave the window open.
  instance->Withdraw();
  CoUninitialize();
  return 0;
}
