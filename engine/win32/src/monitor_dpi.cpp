#include "engine/win32/monitor_dpi.h"

#include <shellscalingapi.h>

#include "engine/win32/proc_address.h"

namespace engine::win32 {

unsigned MonitorDpi(HMONITOR monitor) {
  // Shcore is present from Windows 8.1 on; looked up at run time all the same, so
  // that a system without it still gets a sensible answer.
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
  if (HMODULE shcore = LoadLibraryW(L"Shcore.dll")) {
    auto get_dpi = ProcAddress<GetDpiForMonitorFn>(shcore, "GetDpiForMonitor");
    UINT dpi_x = 0, dpi_y = 0;
    HRESULT result = get_dpi ? get_dpi(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) : E_FAIL;
    FreeLibrary(shcore);
    if (SUCCEEDED(result) && dpi_x > 0) return dpi_x;
  }
  if (HDC screen = GetDC(nullptr)) {
    int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    if (dpi > 0) return static_cast<unsigned>(dpi);
  }
  return 96;
}

}  // namespace engine::win32
