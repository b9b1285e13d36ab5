// The stand-in's page windows on their own thread (see page_window.h).
#include "page_window.h"

#include <thread>

namespace standin {
namespace {

constexpr wchar_t kPageWindowClass[] = L"TillbrioWebView2StandInPage";
constexpr wchar_t kPageThreadClass[] = L"TillbrioWebView2StandInPageThread";
constexpr UINT kCreatePage = WM_APP + 1;
constexpr UINT kDestroyPage = WM_APP + 2;

// The stand-in's view window: it shows the address of the document, which is
// all a stand-in without an HTML engine can draw of a page. It counts the keys
// that reach it (GWLP_USERDATA), written on the page thread only.
LRESULT CALLBACK PageWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    wchar_t text[2048];
    const int length = GetWindowTextW(window, text, 2048);
    area.left += 16;
    area.top += 16;
    SetTextColor(dc, RGB(0x55, 0x55, 0x55));
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text, length, &area, DT_LEFT | DT_TOP | DT_WORDBREAK);
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_ERASEBKGND) return 1;
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
    SetWindowLongPtrW(window, GWLP_USERDATA, GetWindowLongPtrW(window, GWLP_USERDATA) + 1);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The page thread's own message-only window: it makes and destroys page
// windows for the host's thread.
LRESULT CALLBACK PageThreadProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kCreatePage) {
    return reinterpret_cast<LRESULT>(CreateWindowExW(0, kPageWindowClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                                     reinterpret_cast<HWND>(wparam), nullptr,
                                                     GetModuleHandleW(nullptr), nullptr));
  }
  if (message == kDestroyPage) {
    DestroyWindow(reinterpret_cast<HWND>(wparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

struct PageThread {
  HWND control = nullptr;
  DWORD id = 0;
};

PageThread& Thread() {
  static PageThread* page_thread = [] {
    // The thread runs code of this DLL until the process ends: the DLL stays
    // loaded even if the program lets its loader go.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&PageThreadProcedure), &self);
    auto* made = new PageThread();
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread([made, ready] {
      WNDCLASSEXW page_class{};
      page_class.cbSize = sizeof page_class;
      page_class.lpfnWndProc = PageWindowProcedure;
      page_class.hInstance = GetModuleHandleW(nullptr);
      page_class.lpszClassName = kPageWindowClass;
      page_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      RegisterClassExW(&page_class);
      WNDCLASSEXW thread_class{};
      thread_class.cbSize = sizeof thread_class;
      thread_class.lpfnWndProc = PageThreadProcedure;
      thread_class.hInstance = GetModuleHandleW(nullptr);
      thread_class.lpszClassName = kPageThreadClass;
      RegisterClassExW(&thread_class);
      made->control = CreateWindowExW(0, kPageThreadClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
      made->id = GetCurrentThreadId();
      SetEvent(ready);
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }).detach();
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    return made;
  }();
  return *page_thread;
}

}  // namespace

HWND CreatePageWindow(HWND parent) {
  PageThread& thread = Thread();
  if (!thread.control) return nullptr;
  // Sent, not posted: the host's thread answers the messages that the new
  // child's creation sends to its parent while it waits.
  auto window = reinterpret_cast<HWND>(SendMessageW(thread.control, kCreatePage, reinterpret_cast<WPARAM>(parent), 0));
  if (window) AttachThreadInput(thread.id, GetWindowThreadProcessId(parent, nullptr), TRUE);
  return window;
}

void DestroyPageWindow(HWND window) {
  if (window) SendMessageW(Thread().control, kDestroyPage, reinterpret_cast<WPARAM>(window), 0);
}

long KeysIntoPage(HWND window) { return window ? static_cast<long>(GetWindowLongPtrW(window, GWLP_USERDATA)) : 0; }

}  // namespace standin
