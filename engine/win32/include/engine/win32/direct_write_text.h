// Text measurement and drawing with DirectWrite, and the display list drawn with
// Direct2D. The fonts (Roboto for texts, the outlined Material Icons for icons) come from the
// engine's data folder as a private font collection: a fresh Windows has neither,
// and DirectWrite's system collection under Wine holds only fontconfig's fonts.
#pragma once

#include <d2d1.h>
#include <dwrite.h>
#include <wrl/client.h>

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/ui/backend.h"
#include "engine/ui/display_list.h"

namespace engine::win32 {

using Microsoft::WRL::ComPtr;

class DirectWriteText {
 public:
  // Loads every .ttf and .otf file of |font_folder| into a private collection
  // (and into GDI, privately, for the native text inputs). UI thread only.
  explicit DirectWriteText(std::wstring font_folder);
  ~DirectWriteText();
  DirectWriteText(const DirectWriteText&) = delete;
  DirectWriteText& operator=(const DirectWriteText&) = delete;

  float Measure(std::string_view text, const ui::FontSpec& font);
  ui::FontMetrics Metrics(const ui::FontSpec& font);
  // Draws one line with its top-left corner at (x, y), in |brush|'s colour.
  void Draw(ID2D1RenderTarget* target, const std::string& text, const ui::FontSpec& font, float x, float y,
            ID2D1Brush* brush);
  // Draws an icon glyph centred in |box|.
  void DrawIcon(ID2D1RenderTarget* target, uint32_t codepoint, const ui::FontSpec& font, const ui::Rect& box,
                ID2D1Brush* brush);
  // Scans the font folder again and forgets every measurement.
  void Reload();

  // The family names of the private collection (tests), and whether both the
  // text and the icon family were found.
  std::vector<std::wstring> FamilyNames() const;
  bool HasEngineFonts() const;
  const std::vector<std::wstring>& font_files() const { return files_; }

 private:
  class Loader;
  IDWriteTextFormat* Format(const ui::FontSpec& font);
  ComPtr<IDWriteTextLayout> Layout(std::wstring_view text, const ui::FontSpec& font);
  void LoadCollection();
  void ReleaseGdiFonts();

  std::wstring folder_;
  std::vector<std::wstring> files_;
  std::vector<std::wstring> gdi_files_;
  ComPtr<IDWriteFactory> factory_;
  Loader* loader_ = nullptr;  // owned through COM references; registered with factory_
  ComPtr<IDWriteFontCollection> collection_;
  std::map<std::tuple<float, int, bool>, ComPtr<IDWriteTextFormat>> formats_;
  std::map<std::tuple<float, int, bool>, ui::FontMetrics> metrics_;
  std::unordered_map<std::string, float> widths_;
};

// Which part of a frame to draw: everything, or the ops below or above the
// native children.
enum class PaintPart { kAll, kBelowNatives, kAboveNatives };

// Draws |list| on |target| in logical pixels (the target's DIPs).
void PaintDisplayList(ID2D1RenderTarget* target, const ui::DisplayList& list, DirectWriteText& text,
                      PaintPart part = PaintPart::kAll);

// UTF-8 and UTF-16 conversions of the engine's texts (invalid input is replaced,
// never refused: these are texts to show).
std::wstring Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::wstring_view text);

}  // namespace engine::win32
