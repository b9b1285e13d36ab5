// The Windows backend: the engine's view as a child window drawn with Direct2D
// and DirectWrite, EDIT controls as the native text inputs, platform views (the
// web view) as further child windows, and the engine operations that the Windows
// host uses (CreateViewController, the top-level message hook, DPI, the output
// stream resynchronisation).
//
// Lengths: the scene works in logical pixels (96 per inch); the view scales them
// to the physical pixels of its monitor (MonitorDpi / 96) and follows DPI changes.
// Everything runs on the UI thread that created the view.
#pragma once

#include <windows.h>

#include <d2d1.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/ui/backend.h"
#include "engine/ui/scene.h"
#include "engine/win32/direct_write_text.h"

namespace engine::win32 {

class EditTextInput;
class ScrimOverlay;
class UiaSemantics;

// The asset-bundle folder inside the project folder: the host's asset folder is
// "data\fonts", and it holds the engine's font files (Roboto, the outlined Material Icons).
inline constexpr wchar_t kAssetFolderName[] = L"fonts";

class Win32View : public ui::SceneBackend {
 public:
  // Creates the view window, |width| x |height| physical pixels, as a child of
  // |parent|; with no parent it waits as a child of the message-only parent
  // until the host adopts it with SetParent (its PlaceContent). Fonts come from
  // |font_folder|.
  Win32View(int width, int height, std::wstring font_folder, HWND parent = nullptr);
  ~Win32View() override;
  Win32View(const Win32View&) = delete;
  Win32View& operator=(const Win32View&) = delete;

  HWND window() const { return window_; }

  // Starts drawing |scene|, which draws through this view as its backend: detach
  // it before the scene goes. |on_presented| runs after every frame drawn (also
  // while the top-level window is hidden, when no WM_PAINT comes).
  void Attach(ui::Scene* scene, std::function<void()> on_presented);
  void Detach();
  // Builds a frame now and draws it.
  void DrawNow();
  // Draws the current frame into a WIC bitmap render target of the view's
  // logical size times |scale| and writes it as a PNG (tests, screenshots).
  bool SaveFrame(const std::wstring& png_path, float scale = 1);

  // The DPI the view draws at (96 = 100 %), and an explicit change (WM_DPICHANGED).
  unsigned dpi() const { return dpi_; }
  void SetDpi(unsigned dpi);
  // Reads the DPI of the view's monitor again; re-lays out when it changed.
  void UpdateDpi();
  const ui::DisplayList& last_frame() const { return frame_; }
  DirectWriteText& text() { return text_; }
  // Moves the scrims laid over platform views under a modal surface to where
  // those views are on screen, and shows them only while the view is shown.
  // Call when the top-level window moved, was resized, shown or hidden.
  void PositionOverlays();
  // The translucent window over |platform_view|'s window, or nullptr when no
  // scrim lies over it.
  HWND ScrimOverlayFor(HWND platform_view) const;
  int frames_drawn() const { return frames_; }
  // The UI Automation provider, once a client asked for it (WM_GETOBJECT).
  UiaSemantics* uia() const { return uia_.get(); }

  // ui::SceneBackend.
  float MeasureText(std::string_view text, const ui::FontSpec& font) override { return text_.Measure(text, font); }
  ui::FontMetrics GetFontMetrics(const ui::FontSpec& font) override { return text_.Metrics(font); }
  std::unique_ptr<ui::NativeTextInput> CreateTextInput(ui::NativeTextInput::Delegate& delegate) override;
  void ScheduleFrame() override;
  void ReloadFonts() override;
  void PlaceKeyboardFocus(void* handle, PlatformView::FocusEntry entry) override;

 private:
  friend class EditTextInput;
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void ProduceFrame();
  void Render();
  void PlaceNatives();
  void OnSize(int width, int height);
  ui::Point ToLogical(LPARAM lparam) const;
  float scale() const { return static_cast<float>(dpi_) / 96.f; }
  HFONT InputFont();
  // The height of one line of the input font, in physical pixels.
  int InputLineHeight();
  HBRUSH FieldBrush(HWND edit, HDC dc);
  // Copies |source| (physical pixels of the view) of the last frame drawn to
  // the top-left of |dc|; false when there is no such frame.
  bool CopyFrame(HDC dc, RECT source);

  DirectWriteText text_;
  HWND window_ = nullptr;
  ui::Scene* scene_ = nullptr;
  std::function<void()> on_presented_;
  ui::DisplayList frame_;
  // Frames are drawn by Direct2D into a WIC bitmap and copied to the window with
  // GDI: an HWND render target on a child window stays black under Wine, and a
  // bitmap of the view's size draws as fast as this view needs.
  bool com_initialized_ = false;
  Microsoft::WRL::ComPtr<ID2D1Factory> factory_;
  Microsoft::WRL::ComPtr<IWICImagingFactory> wic_;
  Microsoft::WRL::ComPtr<IWICBitmap> bitmap_;
  Microsoft::WRL::ComPtr<ID2D1RenderTarget> target_;
  std::map<HWND, EditTextInput*> inputs_;  // the live EDIT inputs, by window
  HFONT input_font_ = nullptr;             // owned; 16 logical pixels of Roboto at dpi_
  unsigned input_font_dpi_ = 0;
  int input_line_height_ = 0;              // of input_font_; 0 until measured
  HBRUSH field_brush_ = nullptr;           // owned; the colour under the focused field
  std::map<HWND, std::vector<RECT>> regions_;  // the visible parts given to each native child
  std::map<HWND, std::unique_ptr<ScrimOverlay>> overlays_;  // by platform view window
  bool frame_pending_ = false;             // a frame message is queued
  bool in_frame_ = false;                  // inside Scene::Frame
  bool timer_armed_ = false;               // the animation timer runs
  bool tracking_leave_ = false;
  bool pressed_for_focus_ = false;         // a press is taking the keyboard for the view itself
  // Built on the first WM_GETOBJECT from a UI Automation client.
  std::unique_ptr<UiaSemantics> uia_;
  unsigned dpi_ = 96;
  int width_;
  int height_;
  int frames_ = 0;
};

// The engine and its Win32 view, as the Windows host holds them.
class Win32ViewController : public ViewController {
 public:
  Win32ViewController(int width, int height, const EngineProject& project,
      const PluginRegistration& register_plugins = {});
  ~Win32ViewController() override;

  Engine* engine() override { return engine_.get(); }
  // The view's HWND, or nullptr when the engine did not start.
  void* native_view() override { return engine_ ? view_->window() : nullptr; }
  void ForceRedraw() override;
  // Consumes nothing itself: WM_DPICHANGED re-lays out at the new DPI and
  // WM_SETTINGCHANGE / WM_FONTCHANGE remeasure texts (at the text size of
  // Windows' "Make text bigger"), WM_WINDOWPOSCHANGED
  // moves the scrims over platform views, then the host's own handling goes on.
  std::optional<intptr_t> HandleTopLevelWindowMessage(void* window, uint32_t message, uintptr_t wparam,
                                                      intptr_t lparam) override;
  const std::string& error() const override { return error_; }

  Win32View* view() { return view_.get(); }

 private:
  std::unique_ptr<Win32View> view_;  // outlives the engine, whose scene draws in it
  std::string error_;
  std::unique_ptr<Engine> engine_;
};

// Creates the engine (loading the app with LoadLibraryW and running its entry
// point) and its view, |width| x |height| physical pixels. The fonts come from
// the project's asset folder ("fonts" inside it, or the folder itself). Check
// has_engine() / has_view(); error() says why the engine did not start.
std::unique_ptr<Win32ViewController> CreateViewController(int width, int height, const EngineProject& project,
    const PluginRegistration& register_plugins = {});

// Windows' "Make text bigger" setting as a factor (1 to 2.25); 1 when unset.
float SystemTextScale();

// Resolves a project path: a relative one is taken from the executable's folder.
using engine::ResolveProjectPath;

// Reconnects the engine's output streams (std::cout, std::cerr and their wide
// forms) to the C runtime's standard streams after the host reopened them on a
// new console, and clears the errors left by writes made while there was none.
void ResyncOutputStreams();

}  // namespace engine::win32
