// The Win32 view on a real window under a hidden top-level window: the view
// controller and the app library, the first frame while hidden, the EDIT input
// (typing, clipboard, Enter, Tab), modal surfaces over native children,
// tooltips, the back actions and DPI scaling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/win32/message_loop_task_runner.h"
#include "engine/win32/monitor_dpi.h"
#include "engine/win32/wic_image.h"
#include "engine/win32/win32_view.h"
#include "pump.h"

namespace engine::win32 {
namespace {

using namespace engine::ui;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A hidden top-level window, as the host's before its first frame.
class TopLevel {
 public:
  TopLevel(int width = 800, int height = 600) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ENGINE_TEST_TOP_LEVEL";
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(0, L"ENGINE_TEST_TOP_LEVEL", L"test", WS_OVERLAPPEDWINDOW, 0, 0, width, height,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~TopLevel() { DestroyWindow(window_); }
  HWND get() const { return window_; }

 private:
  HWND window_;
};

EngineProject TestProject() {
  EngineProject project;
  project.asset_folder = L"data\\fonts";
  project.application_library_path = Wide(TEST_APP_FILE);
  project.entry_point_arguments = {"a", "b c"};
  return project;
}

bool Shows(const DisplayList& list, const std::string& text) {
  for (const auto& op : list.ops)
    if (op.kind == DrawOp::Kind::kText && op.text == text) return true;
  return false;
}

class ComApartment {
 public:
  ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComApartment() { CoUninitialize(); }
};

TEST(Win32ViewControllerTest, FirstFrameArrivesWhileTheTopLevelWindowIsHidden) {
  TopLevel top;
  ASSERT_TRUE(top.get());
  auto controller = CreateViewController(640, 480, TestProject());
  ASSERT_TRUE(controller->has_engine()) << controller->error();
  ASSERT_TRUE(controller->has_view());
  HWND view = static_cast<HWND>(controller->native_view());
  // What the host's PlaceContent does.
  SetParent(view, top.get());
  MoveWindow(view, 0, 0, 640, 480, TRUE);
  int calls = 0;
  controller->engine()->SetNextFrameCallback([&] { ++calls; });
  // No forced redraw: the frame that the engine scheduled itself must come.
  ASSERT_TRUE(PumpUntil([&] { return calls > 0; }));
  EXPECT_FALSE(IsWindowVisible(top.get()));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(Shows(controller->view()->last_frame(), "Bonjour"));
  EXPECT_TRUE(Shows(controller->view()->last_frame(), "args:a|b c"));

  // A later callback runs after the forced redraw, exactly once.
  controller->engine()->SetNextFrameCallback([&] { ++calls; });
  controller->ForceRedraw();
  EXPECT_EQ(calls, 2);
  controller->ForceRedraw();
  PumpFor(50);
  EXPECT_EQ(calls, 2);

  // The back actions: XBUTTON1 and Alt+Left (the app counts them).
  SendMessageW(view, WM_XBUTTONDOWN, MAKEWPARAM(0, XBUTTON1), MAKELPARAM(5, 5));
  SendMessageW(view, WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON1), MAKELPARAM(5, 5));
  PumpUntil([&] { return Shows(controller->view()->last_frame(), "backs:1"); });
  EXPECT_TRUE(Shows(controller->view()->last_frame(), "backs:1"));
  SendMessageW(view, WM_APPCOMMAND, reinterpret_cast<WPARAM>(view), MAKELPARAM(0, APPCOMMAND_BROWSER_BACKWARD));
  PumpUntil([&] { return Shows(controller->view()->last_frame(), "backs:2"); });
  EXPECT_TRUE(Shows(controller->view()->last_frame(), "backs:2"));
}

TEST(Win32ViewControllerTest, FailsCleanlyWhenTheAppCannotStart) {
  struct Case {
    const char* name;
    std::wstring library;
    std::string entry;
  };
  for (const Case& c : {Case{"missing library", L"data\\missing.so", ""},
                        Case{"missing entry point", Wide(TEST_APP_FILE), "no_such_main"}}) {
    SCOPED_TRACE(c.name);
    EngineProject project = TestProject();
    project.application_library_path = c.library;
    project.entry_point_name = c.entry;
    auto controller = CreateViewController(640, 480, project);
    EXPECT_FALSE(controller->has_engine());
    EXPECT_FALSE(controller->has_view());
    EXPECT_FALSE(controller->error().empty());
  }
}

// A scene of the test's own in a view under a hidden top-level window.
struct ViewFixture {
  TopLevel top{900, 700};
  Win32View view{800, 600, ResolveProjectPath(L"data\\fonts"), top.get()};
  Scene scene{view, MessageLoopTaskRunner::ForProcess()};
  ViewFixture() { view.Attach(&scene, nullptr); }
  ~ViewFixture() { view.Detach(); }
  void Draw() {
    PumpFor(20);
    view.DrawNow();
  }
  std::optional<WidgetInfo> Find(WidgetKind kind, const std::string& text = "") {
    for (auto& info : scene.Widgets())
      if (info.widget->kind == kind && (text.empty() || info.widget->text == text || info.widget->tooltip == text))
        return info;
    return std::nullopt;
  }
  LPARAM At(Point p) const {
    float s = view.dpi() / 96.f;
    return MAKELPARAM(static_cast<int>(p.x * s), static_cast<int>(p.y * s));
  }
  void Click(Point p) {
    SendMessageW(view.window(), WM_MOUSEMOVE, 0, At(p));
    SendMessageW(view.window(), WM_LBUTTONDOWN, MK_LBUTTON, At(p));
    SendMessageW(view.window(), WM_LBUTTONUP, 0, At(p));
    Draw();
  }
};

std::string EditText(HWND edit) {
  wchar_t buffer[512] = {};
  GetWindowTextW(edit, buffer, 512);
  return Utf16ToUtf8(buffer);
}

void SetClipboardText(HWND owner, const std::wstring& text) {
  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
}

std::wstring ClipboardText(HWND owner) {
  std::wstring text;
  if (!OpenClipboard(owner)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    text = static_cast<const wchar_t*>(GlobalLock(data));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

TEST(Win32ViewTest, TheFieldIsAnEditControlThatTypesPastesAndLeavesEnterAlone) {
  ViewFixture f;
  auto address = std::make_shared<TextEditingController>();
  int pressed = 0;
  std::vector<std::string> changes;
  f.scene.SetRoot([&] {
    return Column({TextField(address, {.hint = "https://votre-serveur/boutiques/…/connexion",
                                       .keyboard = KeyboardHint::kUrl,
                                       .autocorrect = false,
                                       .on_changed = [&](const std::string& t) { changes.push_back(t); }}),
                   FilledButton("Ouvrir mon espace", [&] { ++pressed; })});
  });
  f.Draw();
  auto field = f.Find(WidgetKind::kTextField);
  ASSERT_TRUE(field && field->text_input);
  HWND edit = static_cast<HWND>(field->text_input->NativeHandle());
  ASSERT_TRUE(edit);
  EXPECT_EQ(GetParent(edit), f.view.window());
  EXPECT_EQ(GetWindowLongPtrW(edit, GWL_STYLE) & WS_BORDER, 0);
  RECT place;
  GetWindowRect(edit, &place);
  MapWindowPoints(nullptr, f.view.window(), reinterpret_cast<POINT*>(&place), 2);
  EXPECT_EQ(place.left, static_cast<LONG>(field->rect.x + 16));  // the field's text box

  // A click in the field gives the EDIT the keyboard focus.
  f.Click(field->rect.center());
  EXPECT_EQ(GetFocus(), edit);
  for (wchar_t c : std::wstring(L"https://caisse.local/é"))
    SendMessageW(edit, WM_CHAR, c, 1);
  f.Draw();
  EXPECT_EQ(address->text(), "https://caisse.local/é");
  EXPECT_EQ(changes.back(), "https://caisse.local/é");
  EXPECT_FALSE(f.Find(WidgetKind::kTextField)->field_text.empty());

  // Enter neither inserts anything nor presses the button.
  SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
  SendMessageW(edit, WM_CHAR, L'\r', 1);
  f.Draw();
  EXPECT_EQ(EditText(edit), "https://caisse.local/é");
  EXPECT_EQ(pressed, 0);

  // Copy out through the EDIT's own clipboard command, paste another text in.
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SendMessageW(edit, WM_COPY, 0, 0);
  EXPECT_EQ(ClipboardText(f.view.window()), L"https://caisse.local/é");
  SetClipboardText(f.view.window(), L"https://nord.example/boutiques/nord/connexion");
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SendMessageW(edit, WM_PASTE, 0, 0);
  f.Draw();
  EXPECT_EQ(address->text(), "https://nord.example/boutiques/nord/connexion");

  // The app replacing the text shows in the EDIT without a change callback.
  size_t callbacks = changes.size();
  address->SetText("https://autre.example/");
  f.scene.MarkNeedsBuild();
  f.Draw();
  EXPECT_EQ(EditText(edit), "https://autre.example/");
  EXPECT_EQ(changes.size(), callbacks);

  // Tab leaves the EDIT for the button, which then takes Enter.
  SendMessageW(edit, WM_KEYDOWN, VK_TAB, 1);
  f.Draw();
  EXPECT_NE(GetFocus(), edit);
  ASSERT_TRUE(f.scene.FocusedWidget());
  EXPECT_EQ(f.scene.FocusedWidget()->widget->text, "Ouvrir mon espace");
  SendMessageW(f.view.window(), WM_KEYDOWN, VK_RETURN, 1);
  f.Draw();
  EXPECT_EQ(pressed, 1);
}

// The pixels of |window|'s client area as they are on screen, alpha left at 0.
Image GrabWindow(HWND window) {
  Image grab;
  RECT client;
  GetClientRect(window, &client);
  grab.width = client.right;
  grab.height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = grab.width;
  info.bmiHeader.biHeight = -grab.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, grab.width, grab.height, screen, 0, 0, SRCCOPY);
  GdiFlush();
  auto* first = static_cast<uint32_t*>(bits);
  grab.pixels.assign(first, first + static_cast<size_t>(grab.width) * grab.height);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  return grab;
}

int ColorDistance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return worst;
}

// How many pixels of |r| (physical pixels of the grab) are close to |color|.
int PixelsNear(const Image& grab, RECT r, Color color, int tolerance = 32) {
  int count = 0;
  for (int y = std::max(0L, r.top); y < std::min(static_cast<LONG>(grab.height), r.bottom); ++y)
    for (int x = std::max(0L, r.left); x < std::min(static_cast<LONG>(grab.width), r.right); ++x)
      if (ColorDistance(grab.at(x, y), color.argb) <= tolerance) ++count;
  return count;
}

TEST(Win32ViewTest, AnEmptyFieldShowsItsHintInTheHintColour) {
  ViewFixture f;
  auto address = std::make_shared<TextEditingController>();
  f.scene.SetRoot([&] {
    return Padding(Insets::All(16), TextField(address, {.hint = "https://votre-serveur/boutiques/…/connexion"}));
  });
  ShowWindow(f.top.get(), SW_SHOWNOACTIVATE);
  f.Draw();
  auto field = f.Find(WidgetKind::kTextField);
  ASSERT_TRUE(field && field->text_input);
  HWND edit = static_cast<HWND>(field->text_input->NativeHandle());
  Color hint = f.scene.theme().colors.on_surface_variant;
  // The hint's line inside the field's box: the EDIT lies over it.
  RECT edit_rect;
  GetWindowRect(edit, &edit_rect);
  MapWindowPoints(nullptr, f.view.window(), reinterpret_cast<POINT*>(&edit_rect), 2);
  ASSERT_GT(edit_rect.right - edit_rect.left, 200);
  // Where the end of the hint lies, beyond any short text typed below.
  RECT tail = edit_rect;
  tail.left += 120;
  auto settle = [&] {
    f.Draw();
    PumpFor(100);
    UpdateWindow(f.top.get());
    return GrabWindow(f.view.window());
  };

  Image empty = settle();
  EXPECT_GT(PixelsNear(empty, edit_rect, hint), 40);
  EXPECT_GT(PixelsNear(empty, tail, hint), 20);

  // Focused and still empty: the hint stays.
  f.Click(field->rect.center());
  ASSERT_EQ(GetFocus(), edit);
  EXPECT_GT(PixelsNear(settle(), tail, hint), 20);

  // A typed text replaces it entirely, and the hint comes back when it is erased.
  for (wchar_t c : std::wstring(L"ab")) SendMessageW(edit, WM_CHAR, c, 1);
  EXPECT_EQ(PixelsNear(settle(), tail, hint), 0);
  SendMessageW(edit, WM_CHAR, VK_BACK, 1);
  SendMessageW(edit, WM_CHAR, VK_BACK, 1);
  ASSERT_EQ(address->text(), "");
  EXPECT_GT(PixelsNear(settle(), tail, hint), 20);
}

TEST(Win32ViewTest, ModalSurfacesShowAboveTheFieldAndTakeItsInput) {
  ViewFixture f;
  std::optional<std::optional<EncodableValue>> answer;
  f.scene.SetRoot([] { return Padding(Insets::All(16), TextField(nullptr, {.hint = "Adresse"})); });
  f.Draw();
  HWND edit = static_cast<HWND>(f.Find(WidgetKind::kTextField)->text_input->NativeHandle());
  EXPECT_TRUE(IsWindowEnabled(edit));

  f.scene.ShowAlertDialog("Adresse de votre espace", "Revenir à la configuration de Tillbrio ?",
                          {{"Annuler", EncodableValue(false)}, {"Configurer", EncodableValue(true), true}},
                          [&](std::optional<EncodableValue> a) { answer = a; });
  f.Draw();
  EXPECT_TRUE(Shows(f.view.last_frame(), "Revenir à la configuration de Tillbrio ?"));
  // Below the scrim the EDIT takes no input; the dialog's box is cut out of it.
  EXPECT_FALSE(IsWindowEnabled(edit));
  auto dialog_button = f.Find(WidgetKind::kButton, "Configurer");
  ASSERT_TRUE(dialog_button);

  // Escape dismisses the dialog.
  SendMessageW(f.view.window(), WM_KEYDOWN, VK_ESCAPE, 1);
  ASSERT_TRUE(PumpUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->has_value());
  f.Draw();
  EXPECT_EQ(f.scene.OpenModalCount(), 0u);
  EXPECT_TRUE(IsWindowEnabled(edit));

  // A sheet answers with the tile tapped.
  answer.reset();
  f.scene.ShowBottomSheet(
      [](const CloseModal& close) {
        return Column({ListTile("Imprimantes et tickets", icons::kPrint, [close] { close("printer"); })},
                      CrossAxisAlignment::kStretch);
      },
      [&](std::optional<EncodableValue> a) { answer = a; });
  // Tapped once it has risen: early in the rise the tile is drawn below the
  // window's edge, where a press is no tap (a busy machine draws late).
  ASSERT_TRUE(PumpUntil([&] {
    f.view.DrawNow();
    return !f.scene.NeedsFrame();
  }));
  auto tile = f.Find(WidgetKind::kListTile, "Imprimantes et tickets");
  ASSERT_TRUE(tile);
  f.Click(tile->rect.center());
  ASSERT_TRUE(PumpUntil([&] { return answer.has_value(); }));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, EncodableValue("printer"));
}

// A plain child window standing in for the web view.
class ChildWindowView : public PlatformView {
 public:
  ChildWindowView() {
    window_ = CreateWindowExW(0, L"STATIC", L"site", WS_CHILD, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  }
  ~ChildWindowView() override { DestroyWindow(window_); }
  void* NativeHandle() override { return window_; }

 private:
  HWND window_;
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

Win32View* overlay_test_view = nullptr;

// The top-level window of the scrim test tells the view when it moved or was
// shown, as the host's window does through the controller's message hook.
LRESULT CALLBACK OverlayTestTopLevel(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_WINDOWPOSCHANGED && overlay_test_view) overlay_test_view->PositionOverlays();
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST(Win32ViewTest, AScrimOverAPlatformViewTintsItFollowsTheWindowAndLetsClicksThrough) {
  ViewFixture f;
  SetWindowLongPtrW(f.top.get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OverlayTestTopLevel));
  overlay_test_view = &f.view;
  struct Reset {
    ~Reset() { overlay_test_view = nullptr; }
  } reset;
  f.scene.SetRoot([] {
    return Column({Padding(Insets::All(16), Text("Boutique")),
                   Expanded(PlatformViewWidget("site", [] { return std::make_unique<ChildWindowView>(); }))});
  });
  f.Draw();
  auto site = f.Find(WidgetKind::kPlatformView);
  ASSERT_TRUE(site && site->platform_view);
  HWND child = static_cast<HWND>(site->platform_view->NativeHandle());
  EXPECT_EQ(f.view.ScrimOverlayFor(child), nullptr);

  std::optional<std::optional<EncodableValue>> answer;
  f.scene.ShowBottomSheet([](const CloseModal& close) { return ListTile("Adresse du serveur", icons::kDns,
                                                                         [close] { close("server"); }); },
                          [&](std::optional<EncodableValue> a) { answer = a; });
  ASSERT_TRUE(PumpUntil([&] {
    f.view.DrawNow();
    return !f.scene.NeedsFrame();
  }));  // the sheet has risen
  HWND overlay = f.view.ScrimOverlayFor(child);
  ASSERT_TRUE(overlay);
  const Color tint = f.view.last_frame().natives[0].tint;
  EXPECT_EQ(tint, f.scene.theme().colors.scrim.WithOpacity(0.32f));
  // Nothing shows on screen before the top-level window does.
  EXPECT_FALSE(IsWindowVisible(overlay));

  ShowWindow(f.top.get(), SW_SHOWNOACTIVATE);
  f.Draw();
  EXPECT_TRUE(IsWindowVisible(overlay));
  EXPECT_EQ(GetWindow(overlay, GW_OWNER), f.top.get());
  RECT over, under;
  GetWindowRect(overlay, &over);
  GetWindowRect(child, &under);
  EXPECT_TRUE(SameRect(over, under));
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(overlay, nullptr, &alpha, &flags));
  EXPECT_EQ(alpha, tint.a());
  EXPECT_TRUE(flags & LWA_ALPHA);

  // The sheet is cut out of it; the rest is the scrim's colour.
  auto tile = f.Find(WidgetKind::kListTile, "Adresse du serveur");
  ASSERT_TRUE(tile);
  float s = f.view.dpi() / 96.f;
  POINT on_sheet{static_cast<LONG>(tile->rect.center().x * s), static_cast<LONG>(tile->rect.center().y * s)};
  ClientToScreen(f.view.window(), &on_sheet);
  POINT on_site{under.left + 10, under.top + 10};
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(overlay, region), ERROR);
  EXPECT_FALSE(PtInRegion(region, on_sheet.x - over.left, on_sheet.y - over.top));
  EXPECT_TRUE(PtInRegion(region, on_site.x - over.left, on_site.y - over.top));
  DeleteObject(region);
  UpdateWindow(overlay);
  Image painted = GrabWindow(overlay);
  EXPECT_LE(ColorDistance(painted.at(10, 10), tint.argb), 2);

  // The mouse goes through it to the view, where a click on the scrim closes the sheet.
  // (The window is raised first: every program of the Wine server shares the
  // screen, and another test's window may lie above it.)
  SetWindowPos(f.top.get(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(WindowFromPoint(on_site), f.view.window());
  EXPECT_EQ(WindowFromPoint(on_sheet), f.view.window());

  // It follows the window, hides with it, and goes with the sheet.
  RECT before = over;
  MoveWindow(f.top.get(), 120, 90, 900, 700, TRUE);
  GetWindowRect(overlay, &over);
  GetWindowRect(child, &under);
  EXPECT_FALSE(SameRect(over, before));
  EXPECT_TRUE(SameRect(over, under));
  ShowWindow(f.top.get(), SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(overlay));
  ShowWindow(f.top.get(), SW_SHOWNOACTIVATE);
  EXPECT_TRUE(IsWindowVisible(overlay));
  SendMessageW(f.view.window(), WM_KEYDOWN, VK_ESCAPE, 1);
  ASSERT_TRUE(PumpUntil([&] { return answer.has_value(); }));
  f.Draw();
  EXPECT_EQ(f.view.ScrimOverlayFor(child), nullptr);
  EXPECT_FALSE(IsWindow(overlay));
}

TEST(Win32ViewTest, TheKeyboardGivenToTheViewGoesOnToTheFieldOrTheSite) {
  ViewFixture f;
  f.scene.SetRoot([] {
    return Column({Row({IconButton(icons::kRefresh, "Recharger", [] {}), TextField(nullptr, {.hint = "Adresse"})}),
                   Expanded(PlatformViewWidget("site", [] { return std::make_unique<ChildWindowView>(); }))});
  });
  f.Draw();
  ShowWindow(f.top.get(), SW_SHOW);
  HWND site = static_cast<HWND>(f.Find(WidgetKind::kPlatformView)->platform_view->NativeHandle());
  HWND edit = static_cast<HWND>(f.Find(WidgetKind::kTextField)->text_input->NativeHandle());
  // What the top-level window does when it is activated.
  auto activate = [&] {
    SetFocus(f.top.get());
    SetFocus(f.view.window());
    return GetFocus();
  };

  EXPECT_EQ(activate(), site) << "nothing focused in the scene: the site";
  f.Click(f.Find(WidgetKind::kTextField)->rect.center());
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_EQ(activate(), edit) << "the focused field";
  f.Click(f.Find(WidgetKind::kButton, "Recharger")->rect.center());
  EXPECT_EQ(GetFocus(), f.view.window()) << "a press on the scene keeps the keyboard for it";

  f.scene.ShowBottomSheet([](const CloseModal&) { return Text("Paramètres"); }, nullptr);
  f.Draw();
  EXPECT_EQ(activate(), f.view.window()) << "a sheet lies above the site";
}

TEST(Win32ViewTest, TooltipShowsAfterThePointerRests) {
  ViewFixture f;
  f.scene.SetRoot([] {
    return Padding(Insets::All(16), Row({IconButton(icons::kSettings, "Configurer l’adresse", [] {})}));
  });
  f.Draw();
  auto button = f.Find(WidgetKind::kButton, "Configurer l’adresse");
  ASSERT_TRUE(button);
  SendMessageW(f.view.window(), WM_MOUSEMOVE, 0, f.At(button->rect.center()));
  EXPECT_FALSE(f.scene.ShownTooltip());
  // The tooltip's delay runs on the message loop; its frame follows by itself.
  ASSERT_TRUE(PumpUntil([&] { return Shows(f.view.last_frame(), "Configurer l’adresse"); }));
  EXPECT_EQ(f.scene.ShownTooltip(), "Configurer l’adresse");
  SendMessageW(f.view.window(), WM_MOUSELEAVE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !Shows(f.view.last_frame(), "Configurer l’adresse"); }));
}

TEST(Win32ViewTest, LogicalSizesFollowTheDpi) {
  ViewFixture f;
  f.scene.SetRoot([] { return Center(Text("Bonjour")); });
  f.view.SetDpi(96);
  f.Draw();
  for (unsigned dpi : {120u, 144u, 96u}) {
    SCOPED_TRACE(dpi);
    f.view.SetDpi(dpi);
    f.Draw();
    float scale = dpi / 96.f;
    EXPECT_FLOAT_EQ(f.view.last_frame().size.width, 800 / scale);
    EXPECT_FLOAT_EQ(f.view.last_frame().size.height, 600 / scale);
  }
  // A resize of the window reaches the scene in logical pixels.
  f.view.SetDpi(144);
  MoveWindow(f.view.window(), 0, 0, 600, 300, TRUE);
  f.Draw();
  EXPECT_FLOAT_EQ(f.view.last_frame().size.width, 400);
  EXPECT_FLOAT_EQ(f.view.last_frame().size.height, 200);
}

TEST(Win32ViewControllerTest, DpiChangedReLaysOutAtTheNewDpi) {
  TopLevel top;
  auto controller = CreateViewController(960, 720, TestProject());
  ASSERT_TRUE(controller->has_engine()) << controller->error();
  HWND view = static_cast<HWND>(controller->native_view());
  SetParent(view, top.get());
  controller->view()->SetDpi(96);
  controller->ForceRedraw();
  RECT suggested{0, 0, 1200, 900};
  auto result = controller->HandleTopLevelWindowMessage(top.get(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                                                        reinterpret_cast<intptr_t>(&suggested));
  EXPECT_FALSE(result.has_value());  // the host still moves its window
  controller->ForceRedraw();
  EXPECT_EQ(controller->view()->dpi(), 144u);
  EXPECT_FLOAT_EQ(controller->view()->last_frame().size.width, 640);
}

// The view created on the monitor takes the monitor's DPI and scales to it. The
// DPI test (see CMakeLists.txt) runs this at 96, 120 and 144, which it sets in
// the Wine registry's LogPixels and names in ENGINE_EXPECT_DPI; it runs alone,
// as it restarts the one Wine server that every other test shares.
TEST(Win32ViewControllerTest, TakesTheMonitorsDpi) {
  const char* named = std::getenv("ENGINE_EXPECT_DPI");
  if (!named) {
    GTEST_SKIP() << "by design: engine_win32_tests.RegistryDpi runs this at 96, 120 and 144 DPI, alone";
  }
  const std::string expected = named;
  const unsigned dpi = static_cast<unsigned>(std::atoi(expected.c_str()));
  ASSERT_GE(dpi, 96u) << expected;
  TopLevel top;
  EXPECT_EQ(MonitorDpi(MonitorFromWindow(top.get(), MONITOR_DEFAULTTONEAREST)), dpi);
  auto controller = CreateViewController(1440, 900, TestProject());
  ASSERT_TRUE(controller->has_engine()) << controller->error();
  SetParent(static_cast<HWND>(controller->native_view()), top.get());
  controller->view()->UpdateDpi();
  controller->ForceRedraw();
  EXPECT_EQ(controller->view()->dpi(), dpi);
  EXPECT_FLOAT_EQ(controller->view()->last_frame().size.width, 1440.f * 96 / dpi);
  // The field font follows: Roboto at 16 logical pixels.
  ComApartment com;
  EXPECT_TRUE(controller->view()->SaveFrame(ResolveProjectPath(L"dpi-" + Wide(expected) + L".png"), dpi / 96.f));
}

}  // namespace
}  // namespace engine::win32
