// The baseline of the Windows start-up benchmark: the least a Win32 program does
// to show a window of Tillbrio's size (same style, place and size as the host
// window) and clear it with Direct2D. wine_bench.py starts it and times it to its
// first frame exactly as it does tillbrio.exe, so that the ratio between the two
// says what Tillbrio's own code adds to what Windows (or Wine) costs anyway.
#include <windows.h>
#include <d2d1.h>

namespace {

ID2D1Factory* factory = nullptr;
ID2D1HwndRenderTarget* target = nullptr;

void Paint(HWND window) {
  PAINTSTRUCT paint;
  BeginPaint(window, &paint);
  if (!target) {
    RECT client;
    GetClientRect(window, &client);
    factory->CreateHwndRenderTarget(
        D2D1::RenderTargetProperties(),
        D2D1::HwndRenderTargetProperties(window, D2D1::SizeU(client.right - client.left, client.bottom - client.top)),
        &target);
  }
  if (target) {
    target->BeginDraw();
    target->Clear(D2D1::ColorF(0.98f, 0.98f, 0.97f));
    if (target->EndDraw() == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
      target->Release();
      target = nullptr;
    }
  }
  EndPaint(window, &paint);
}

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_SIZE:
      if (target) target->Resize(D2D1::SizeU(LOWORD(lparam), HIWORD(lparam)));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                               reinterpret_cast<void**>(&factory))))
    return 1;
  WNDCLASSW window_class{};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = Procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = L"BareDirect2DWindow";
  if (!RegisterClassW(&window_class)) return 1;
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Direct2D", WS_OVERLAPPEDWINDOW, 10, 10, 1440, 900,
                                nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (target) target->Release();
  factory->Release();
  return 0;
}
