// Runs under Wine on the test command's X server: real user32 windows.
#include "host/window/win32_window.h"

#include <gtest/gtest.h>

#include "engine/win32/monitor_dpi.h"

namespace host {
namespace {

// Replaces both hooks without calling the base versions: the tests count the calls and choose
// whether opening succeeds.
class TestWindow : public Win32Window {
 public:
  bool after_open_result = true;
  int after_open_calls = 0;
  int before_teardown_calls = 0;

 protected:
  bool AfterOpen() override {
    ++after_open_calls;
    return after_open_result;
  }
  // Counts only while the TestWindow part is alive: a teardown begun in the base destructor no
  // longer reaches this override.
  void BeforeTeardown() override { ++before_teardown_calls; }
};

bool ClassRegistered() {
  WNDCLASSW info{};
  return GetClassInfoW(GetModuleHandleW(nullptr), Win32Window::ClassName(), &info) != 0;
}

RECT WindowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// Empties the thread's queue without dispatching anything. It reads on to the end because WM_QUIT
// is handed out only after the other posted messages; a second call in a row therefore returns
// false.
bool QuitPosted() {
  MSG message;
  bool quit = false;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) quit = true;
  }
  return quit;
}

TEST(Win32Window, OpensHiddenAtTheScaledGeometryAndRevealShowsIt) {
  TestWindow window;
  ASSERT_TRUE(window.Open(L"Tillbrio", {10, 10}, {1440, 900}));
  HWND handle = window.NativeHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(window.after_open_calls, 1);
  EXPECT_FALSE(IsWindowVisible(handle));

  // Origin and size are both given at 96 DPI. At 144 DPI the scale is 1.5, so 10 becomes 15 and
  // 1440 x 900 becomes 2160 x 1350; at 120 DPI, 12.5 is cut to 12.
  const double scale = engine::win32::MonitorDpi(MonitorFromPoint({10, 10}, MONITOR_DEFAULTTONEAREST)) / 96.0;
  RECT outer = WindowRect(handle);
  EXPECT_EQ(outer.left, static_cast<int>(10 * scale));
  EXPECT_EQ(outer.top, static_cast<int>(10 * scale));
  EXPECT_EQ(outer.right - outer.left, static_cast<int>(1440 * scale));
  EXPECT_EQ(outer.bottom - outer.top, static_cast<int>(900 * scale));

  // The client area is the outer size less the frame and title bar.
  RECT client = window.ClientBounds();
  EXPECT_LT(client.right - client.left, outer.right - outer.left);
  EXPECT_LT(client.bottom - client.top, outer.bottom - outer.top);

  // Like ShowWindow, Reveal answers whether the window was visible before.
  EXPECT_FALSE(window.Reveal());
  EXPECT_TRUE(IsWindowVisible(handle));
  EXPECT_TRUE(window.Reveal());
}

TEST(Win32Window, ClassIsRegisteredOnceAndGoesWithTheLastObject) {
  // Holds only if no earlier test left a window object behind, since the class registration is
  // shared by the whole process.
  EXPECT_FALSE(ClassRegistered());
  auto first = std::make_unique<TestWindow>();
  auto second = std::make_unique<TestWindow>();
  ASSERT_TRUE(first->Open(L"a", {0, 0}, {200, 100}));
  ASSERT_TRUE(second->Open(L"b", {0, 0}, {200, 100}));
  EXPECT_TRUE(ClassRegistered());
  first.reset();
  EXPECT_TRUE(ClassRegistered());
  second.reset();
  EXPECT_FALSE(ClassRegistered());
}

TEST(Win32Window, OpeningAgainTearsTheFirstWindowDown) {
  TestWindow window;
  ASSERT_TRUE(window.Open(L"a", {0, 0}, {200, 100}));
  HWND first = window.NativeHandle();
  // Taken after the first Open, so that only teardowns caused by the second one count, whatever
  // the first added.
  const int teardowns = window.before_teardown_calls;
  ASSERT_TRUE(window.Open(L"b", {0, 0}, {200, 100}));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(window.NativeHandle()));
  EXPECT_GT(window.before_teardown_calls, teardowns);
}

TEST(Win32Window, FailedAfterOpenLeavesTheHiddenWindowForTeardown) {
  TestWindow window;
  window.after_open_result = false;
  EXPECT_FALSE(window.Open(L"a", {0, 0}, {200, 100}));
  // A failed Open still leaves a valid handle: the window stays until Teardown or the destructor
  // removes it.
  HWND handle = window.NativeHandle();
  ASSERT_TRUE(IsWindow(handle));
  EXPECT_FALSE(IsWindowVisible(handle));
  window.Teardown();
  EXPECT_FALSE(IsWindow(handle));
}

TEST(Win32Window, ContentFillsTheClientAreaAndFollowsResizes) {
  TestWindow window;
  ASSERT_TRUE(window.Open(L"a", {0, 0}, {400, 300}));
  // Content is created as the child of some other window, as the engine's view is.
  TestWindow first_parent;
  ASSERT_TRUE(first_parent.Open(L"b", {0, 0}, {100, 100}));
  HWND content = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                 first_parent.NativeHandle(), nullptr, nullptr, nullptr);
  ASSERT_NE(content, nullptr);
  // The content starts at 10 x 10 under another parent, so both the new parent and the new size
  // must come from this call.
  window.PlaceContent(content);
  EXPECT_EQ(GetParent(content), window.NativeHandle());

  // A client rectangle starts at 0,0, so right and bottom are the size. The borderless child's
  // client area is its whole area; its position is not checked.
  auto expect_fills = [&] {
    RECT client = window.ClientBounds();
    RECT child{};
    GetClientRect(content, &child);
    EXPECT_EQ(child.right, client.right);
    EXPECT_EQ(child.bottom, client.bottom);
  };
  expect_fills();
  // 640 x 480 is the outer size, so the expected client size is read afresh. The size messages
  // arrive before SetWindowPos returns, which is why no message loop is needed.
  SetWindowPos(window.NativeHandle(), nullptr, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOMOVE);
  expect_fills();
}

TEST(Win32Window, DpiChangeTakesTheSuggestedRectangle) {
  TestWindow window;
  ASSERT_TRUE(window.Open(L"a", {0, 0}, {400, 300}));
  // 120 DPI is 125 %: 400 x 300 grows to 500 x 375, which puts the right edge at 530 and the
  // bottom at 415.
  RECT suggested{30, 40, 30 + 500, 40 + 375};
  SendMessageW(window.NativeHandle(), WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&suggested));
  RECT now = WindowRect(window.NativeHandle());
  EXPECT_EQ(now.left, 30);
  EXPECT_EQ(now.top, 40);
  EXPECT_EQ(now.right, 530);
  EXPECT_EQ(now.bottom, 415);
}

TEST(Win32Window, DestroyingTheWindowPostsQuitOnlyWithExitOnClose) {
  for (bool exit_on_close : {false, true}) {
    // Without this, a quit message left by an earlier test could pass for one posted by this
    // window.
    QuitPosted();  // start from an empty queue
    TestWindow window;
    ASSERT_TRUE(window.Open(L"a", {0, 0}, {200, 100}));
    window.SetExitOnClose(exit_on_close);
    const int teardowns = window.before_teardown_calls;
    // WM_DESTROY is handled before this call returns, so the cleared handle, the count and the
    // queue can be checked at once.
    DestroyWindow(window.NativeHandle());
    EXPECT_EQ(window.NativeHandle(), nullptr);
    EXPECT_GT(window.before_teardown_calls, teardowns);  // the override ran at WM_DESTROY
    EXPECT_EQ(QuitPosted(), exit_on_close);
  }
}

}  // namespace
}  // namespace host
