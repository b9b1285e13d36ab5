/*
 * Turns the engine's fonts, text and display lists into DirectWrite and Direct2D calls. The font
 * files of one folder become a private collection, built through a small COM loader and file
 * enumerator, and the same files go to GDI. Format caches one text format per size, weight and
 * icon flag on top of that collection; measuring and drawing both go through it by way of Layout.
 * PaintDisplayList walks the ops in order with a single brush and hands text and icons back to
 * DirectWriteText. The cached formats, metrics and widths depend on the loaded fonts, so Reload
 * empties them before it loads the folder again.
 */
#include "engine/win32/direct_write_text.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace engine::win32 {

// Converts in two passes: the first call, with no buffer, returns the length needed and the second
// fills the string. Passing the length explicitly means the view needs no terminator and none is
// counted. Empty text returns early because the API treats a length of 0 as an error. A failed
// first call gives an empty string.
std::wstring Utf8ToUtf16(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The same two passes in the other direction; "é" is one UTF-16 unit and comes out as two bytes.
// The last two arguments must be null for CP_UTF8, or the call fails.
std::string Utf16ToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

std::wstring CodePointText(uint32_t c) {
  if (c < 0x10000) return std::wstring(1, static_cast<wchar_t>(c));
  // Beyond the 16-bit range a code point becomes a surrogate pair. For 0x1F600 the rest is 0xF600:
  // its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
  c -= 0x10000;
  return {static_cast<wchar_t>(0xD800 + (c >> 10)), static_cast<wchar_t>(0xDC00 + (c & 0x3FF))};
}

// Hands DirectWrite the font files of the data folder, one reference each.
class FileEnumerator final : public IDWriteFontFileEnumerator {
 public:
  // Holds its own copy of the list, so a later change to the loader's files does not disturb an
  // enumeration under way.
  FileEnumerator(IDWriteFactory* factory, std::vector<std::wstring> files)
      : factory_(factory), files_(std::move(files)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (id == __uuidof(IUnknown) || id == __uuidof(IDWriteFontFileEnumerator)) {
      *object = static_cast<IDWriteFontFileEnumerator*>(this);
      // The pointer handed out counts as a reference of the caller's, which the caller releases.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because the member is gone once the object has deleted itself.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // The enumeration starts before the first file, so this is called ahead of each
  // GetCurrentFontFile. The end is reported as S_OK with has_current FALSE, not as an error. next_
  // advances even when a file fails, which is what makes the loop end.
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_current) override {
    current_.Reset();
    *has_current = FALSE;
    while (next_ < files_.size()) {
      // A file that cannot be referenced is skipped; the others still load.
      if (SUCCEEDED(factory_->CreateFontFileReference(files_[next_++].c_str(), nullptr, &current_))) {
        *has_current = TRUE;
        break;
      }
    }
    return S_OK;
  }
  // Fails before the first MoveNext and after the last file, when there is no current one. The
  // extra reference belongs to the caller; current_ keeps its own.
  HRESULT STDMETHODCALLTYPE GetCurrentFontFile(IDWriteFontFile** file) override {
    if (!current_) return E_FAIL;
    *file = current_.Get();
    current_->AddRef();
    return S_OK;
  }

 private:
  // Starts at 1 for the creator. CreateEnumeratorFromKey passes that reference on to its caller,
  // so it does not release it.
  ULONG references_ = 1;
  ComPtr<IDWriteFactory> factory_;
  std::vector<std::wstring> files_;
  size_t next_ = 0;
  ComPtr<IDWriteFontFile> current_;
};

void SetColor(ID2D1SolidColorBrush* brush, ui::Color c) {
  brush->SetColor(D2D1::ColorF(c.r() / 255.f, c.g() / 255.f, c.b() / 255.f, c.a() / 255.f));
}

// Limits the radius to half the shorter side: a 100 x 20 rectangle with radius 50 gets 10. The
// factory is taken from the target because Direct2D resources only work together when they come
// from the same factory. The result is null when creation fails, so callers test it.
ComPtr<ID2D1Geometry> RoundedRect(ID2D1RenderTarget* target, const ui::Rect& r, float radius) {
  ComPtr<ID2D1Factory> factory;
  target->GetFactory(&factory);
  radius = std::min(radius, std::min(r.width, r.height) / 2);
  D2D1_RECT_F rect = D2D1::RectF(r.x, r.y, r.right(), r.bottom());
  if (radius <= 0) {
    ComPtr<ID2D1RectangleGeometry> geometry;
    factory->CreateRectangleGeometry(rect, &geometry);
    return geometry;
  }
  ComPtr<ID2D1RoundedRectangleGeometry> geometry;
  factory->CreateRoundedRectangleGeometry(D2D1::RoundedRect(rect, radius, radius), &geometry);
  return geometry;
}

}  // namespace

// The collection loader: one key, the folder's list of files at load time.
class DirectWriteText::Loader final : public IDWriteFontCollectionLoader {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (id == __uuidof(IUnknown) || id == __uuidof(IDWriteFontCollectionLoader)) {
      *object = static_cast<IDWriteFontCollectionLoader*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // The key is ignored: the enumerator gets whatever files holds at this moment. LoadCollection
  // therefore sets files before it asks for a collection.
  HRESULT STDMETHODCALLTYPE CreateEnumeratorFromKey(IDWriteFactory* factory, const void*, UINT32,
                                                    IDWriteFontFileEnumerator** enumerator) override {
    *enumerator = new FileEnumerator(factory, files);
    return S_OK;
  }

  std::vector<std::wstring> files;

 private:
  // The first reference is DirectWriteText's, given up in its destructor.
  ULONG references_ = 1;
};

// The loader is registered before LoadCollection because DirectWrite refuses a custom collection
// from an unregistered loader. Without a factory the object still works in a reduced way: GDI gets
// the fonts, Measure returns 0, Metrics returns estimates and nothing is drawn.
DirectWriteText::DirectWriteText(std::wstring font_folder) : folder_(std::move(font_folder)) {
  DWriteCreateFactory(DWRITE_FACTORY_TYPE_ISOLATED, __uuidof(IDWriteFactory),
                      reinterpret_cast<IUnknown**>(factory_.GetAddressOf()));
  loader_ = new Loader();
  if (factory_) factory_->RegisterFontCollectionLoader(loader_);
  LoadCollection();
}

// What was built from the loader goes first, then its registration, then this object's own
// reference. The loader is released rather than deleted because it is reference counted and
// deletes itself at zero.
DirectWriteText::~DirectWriteText() {
  formats_.clear();
  collection_.Reset();
  if (factory_) factory_->UnregisterFontCollectionLoader(loader_);
  loader_->Release();
  ReleaseGdiFonts();
}

// Removal needs the same flag as the addition. The list holds only files that GDI accepted, so
// each removal matches one addition.
void DirectWriteText::ReleaseGdiFonts() {
  for (const auto& file : gdi_files_) RemoveFontResourceExW(file.c_str(), FR_PRIVATE, nullptr);
  gdi_files_.clear();
}

// Rebuilds the file list, the GDI fonts and the collection from what the folder holds now. A
// missing folder counts as an empty one.
void DirectWriteText::LoadCollection() {
  files_.clear();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder_ + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      // A usable name has at least one character before its four-character extension, hence five;
      // this also keeps substr from starting below zero.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY || name.size() < 5) continue;
      std::wstring extension = name.substr(name.size() - 4);
      // ASCII only: towlower follows the C runtime's locale, where a Turkish
      // one lowers "I" to a dotless i.
      for (auto& c : extension)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
      if (extension == L".ttf" || extension == L".otf") files_.push_back(folder_ + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // The search order depends on the file system; sorting gives the same order on each machine.
  std::sort(files_.begin(), files_.end());

  // GDI draws the text of the native inputs (EDIT controls): it gets the same
  // files, private to the process.
  ReleaseGdiFonts();
  for (const auto& file : files_)
    if (AddFontResourceExW(file.c_str(), FR_PRIVATE, nullptr) > 0) gdi_files_.push_back(file);

  // Dropped first, so that a failed load leaves no collection instead of the old one.
  collection_.Reset();
  if (!factory_) return;
  loader_->files = files_;
  // Each load gets a key of its own: DirectWrite may cache collections by key.
  static UINT32 generation = 0;
  // The counter is static, so loads by different instances get different keys too.
  ++generation;
  factory_->CreateCustomFontCollection(loader_, &generation, sizeof(generation), &collection_);
}

// Formats refer to the old collection, and the metrics and widths were measured with its fonts, so
// all three go. Pointers obtained from Format earlier must not be used after this.
void DirectWriteText::Reload() {
  formats_.clear();
  metrics_.clear();
  widths_.clear();
  LoadCollection();
}

// Takes the first localised name of each family, whatever its language, and skips families that
// cannot be read.
std::vector<std::wstring> DirectWriteText::FamilyNames() const {
  std::vector<std::wstring> names;
  if (!collection_) return names;
  for (UINT32 i = 0; i < collection_->GetFontFamilyCount(); ++i) {
    ComPtr<IDWriteFontFamily> family;
    ComPtr<IDWriteLocalizedStrings> strings;
    if (FAILED(collection_->GetFontFamily(i, &family)) || FAILED(family->GetFamilyNames(&strings))) continue;
    UINT32 length = 0;
    if (FAILED(strings->GetStringLength(0, &length))) continue;
    // The reported length leaves out the terminator, which GetString writes too; the resize then
    // cuts it off.
    std::wstring name(length + 1, L'\0');
    strings->GetString(0, name.data(), length + 1);
    name.resize(length);
    names.push_back(name);
  }
  return names;
}

// Both families must be present. A lookup that fails leaves its flag FALSE and so counts as
// missing.
bool DirectWriteText::HasEngineFonts() const {
  if (!collection_) return false;
  UINT32 index = 0;
  BOOL text = FALSE, icons = FALSE;
  collection_->FindFamilyName(Utf8ToUtf16(ui::kTextFontFamily).c_str(), &index, &text);
  collection_->FindFamilyName(Utf8ToUtf16(ui::kIconFontFamily).c_str(), &index, &icons);
  return text && icons;
}

namespace {
// Ascent and line height from the font's 'hhea' table, at |font|'s size.
std::optional<ui::FontMetrics> HeaderLineMetrics(IDWriteFontCollection* collection_, const ui::FontSpec& font) {
  if (!collection_) return std::nullopt;
  UINT32 index = 0;
  BOOL exists = FALSE;
  std::wstring family_name = Utf8ToUtf16(font.icon ? ui::kIconFontFamily : ui::kTextFontFamily);
  ComPtr<IDWriteFontFamily> family;
  ComPtr<IDWriteFont> match;
  ComPtr<IDWriteFontFace> face;
  if (FAILED(collection_->FindFamilyName(family_name.c_str(), &index, &exists)) || !exists ||
      FAILED(collection_->GetFontFamily(index, &family)) ||
      FAILED(family->GetFirstMatchingFont(static_cast<DWRITE_FONT_WEIGHT>(font.weight), DWRITE_FONT_STRETCH_NORMAL,
                                          DWRITE_FONT_STYLE_NORMAL, &match)) ||
      FAILED(match->CreateFontFace(&face)))
    return std::nullopt;
  const void* table = nullptr;
  UINT32 size = 0;
  void* context = nullptr;
  BOOL found = FALSE;
  if (FAILED(face->TryGetFontTable(DWRITE_MAKE_OPENTYPE_TAG('h', 'h', 'e', 'a'), &table, &size, &context, &found)) ||
      !found)
    return std::nullopt;
  std::optional<ui::FontMetrics> result;
  // The last field read, the line gap, occupies bytes 8 and 9, so ten bytes are enough.
  if (size >= 10) {
    auto bytes = static_cast<const uint8_t*>(table);
    // OpenType stores numbers with the high byte first, and these are signed: the bytes FE 0C read
    // as -500.
    auto read = [bytes](int at) { return static_cast<int16_t>(bytes[at] << 8 | bytes[at + 1]); };
    DWRITE_FONT_METRICS design{};
    face->GetMetrics(&design);
    if (design.designUnitsPerEm > 0) {
      // Converts design units to the font's size. With 2048 units per em, size 16, ascender 1900,
      // descender -500 and no gap, the ascent is 14.84 and the line height 18.75. The descender is
      // stored as a negative number below the baseline, hence the sign change.
      float em = font.size / design.designUnitsPerEm;
      float ascent = read(4) * em, descent = -read(6) * em, gap = read(8) * em;
      result = ui::FontMetrics{ascent, ascent + descent + gap};
    }
  }
  // The table's bytes are valid only until this call, so the result is computed before it.
  face->ReleaseFontTable(context);
  return result;
}
}  // namespace

// Returns a pointer that formats_ owns; callers do not release it. A failure is cached as null as
// well, and is not tried again until Reload.
IDWriteTextFormat* DirectWriteText::Format(const ui::FontSpec& font) {
  auto key = std::make_tuple(font.size, font.weight, font.icon);
  auto it = formats_.find(key);
  if (it != formats_.end()) return it->second.Get();
  ComPtr<IDWriteTextFormat> format;
  if (factory_) {
    std::wstring family = Utf8ToUtf16(font.icon ? ui::kIconFontFamily : ui::kTextFontFamily);
    factory_->CreateTextFormat(family.c_str(), collection_.Get(), static_cast<DWRITE_FONT_WEIGHT>(font.weight),
                               DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL, font.size, L"fr-fr", &format);
    if (format) {
      format->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
      // Lines as tall as the font's horizontal header says (ascender, descender,
      // line gap), as FreeType and Pango lay them out on Linux; DirectWrite's
      // default takes the taller Windows metrics, which would make every text
      // box of the screens a few pixels higher than on Linux.
      if (auto line = HeaderLineMetrics(collection_.Get(), font))
        format->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, line->line_height, line->ascent);
    }
  }
  formats_[key] = format;
  return format.Get();
}


// The box is a million units each way, so it never constrains the text, and the default alignment
// keeps the text at its top left corner. Returns null when there is no format.
ComPtr<IDWriteTextLayout> DirectWriteText::Layout(std::wstring_view text, const ui::FontSpec& font) {
  ComPtr<IDWriteTextLayout> layout;
  IDWriteTextFormat* format = Format(font);
  if (format)
    factory_->CreateTextLayout(text.data(), static_cast<UINT32>(text.size()), format, 1e6f, 1e6f, &layout);
  return layout;
}

// The text comes last in the key, as in "16.000000/400/Hello", so slashes inside it cannot be
// confused with the separators. Trailing spaces count towards the width. A failed layout is cached
// as 0.
float DirectWriteText::Measure(std::string_view text, const ui::FontSpec& font) {
  std::string key = std::to_string(font.size) + "/" + std::to_string(font.weight) + (font.icon ? "i/" : "/");
  key.append(text);
  auto it = widths_.find(key);
  if (it != widths_.end()) return it->second;
  float width = 0;
  if (auto layout = Layout(Utf8ToUtf16(text), font)) {
    DWRITE_TEXT_METRICS metrics{};
    if (SUCCEEDED(layout->GetMetrics(&metrics))) width = metrics.widthIncludingTrailingWhitespace;
  }
  // The whole cache is dropped rather than single entries, which keeps it at 8193 entries at most
  // without tracking their age.
  if (widths_.size() > 8192) widths_.clear();
  widths_.emplace(std::move(key), width);
  return width;
}

ui::FontMetrics DirectWriteText::Metrics(const ui::FontSpec& font) {
  auto key = std::make_tuple(font.size, font.weight, font.icon);
  auto it = metrics_.find(key);
  if (it != metrics_.end()) return it->second;
  // Estimates for when no layout can be made: size 16 gives an ascent of 15.2 and a line height of
  // 20.
  ui::FontMetrics m{font.size * 0.95f, font.size * 1.25f};
  if (auto layout = Layout(L"Ag", font)) {
    DWRITE_LINE_METRICS line{};
    UINT32 count = 0;
    if (SUCCEEDED(layout->GetLineMetrics(&line, 1, &count)) && count > 0) m = {line.baseline, line.height};
  }
  metrics_[key] = m;
  return m;
}

// The point is the top left corner of the line, not its baseline, which lies one ascent lower.
void DirectWriteText::Draw(ID2D1RenderTarget* target, const std::string& text, const ui::FontSpec& font, float x,
                           float y, ID2D1Brush* brush) {
  if (auto layout = Layout(Utf8ToUtf16(text), font))
    target->DrawTextLayout(D2D1::Point2F(x, y), layout.Get(), brush, D2D1_DRAW_TEXT_OPTIONS_NONE);
}

void DirectWriteText::DrawIcon(ID2D1RenderTarget* target, uint32_t codepoint, const ui::FontSpec& font,
                               const ui::Rect& box, ID2D1Brush* brush) {
  auto layout = Layout(CodePointText(codepoint), font);
  if (!layout) return;
  DWRITE_TEXT_METRICS metrics{};
  layout->GetMetrics(&metrics);
  // Centres the glyph's advance width and line height in the box: a 24 wide icon in a 48 wide box
  // at x = 10 starts at 22.
  float x = box.x + (box.width - metrics.widthIncludingTrailingWhitespace) / 2;
  float y = box.y + (box.height - metrics.height) / 2;
  // Whole pixels, as the text is laid out on Linux.
  target->DrawTextLayout(D2D1::Point2F(std::round(x), std::round(y)), layout.Get(), brush,
                         D2D1_DRAW_TEXT_OPTIONS_NONE);
}

// Call between the target's BeginDraw and EndDraw. The layer break splits the list in two: kAll
// paints both halves, kAboveNatives only what follows the break, and the remaining choice only
// what precedes it.
void PaintDisplayList(ID2D1RenderTarget* target, const ui::DisplayList& list, DirectWriteText& text,
                      PaintPart part) {
  using Kind = ui::DrawOp::Kind;
  ComPtr<ID2D1SolidColorBrush> brush;
  if (FAILED(target->CreateSolidColorBrush(D2D1::ColorF(0, 0, 0, 1), &brush))) return;
  ComPtr<ID2D1StrokeStyle> round_caps;
  {
    ComPtr<ID2D1Factory> factory;
    target->GetFactory(&factory);
    D2D1_STROKE_STYLE_PROPERTIES properties = D2D1::StrokeStyleProperties(D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND);
    factory->CreateStrokeStyle(properties, nullptr, 0, &round_caps);
  }
  // The part above the natives is painted over what the target already holds, so only the other
  // choices clear it.
  if (part != PaintPart::kAboveNatives) {
    ui::Color b = list.background;
    target->Clear(D2D1::ColorF(b.r() / 255.f, b.g() / 255.f, b.b() / 255.f, b.a() / 255.f));
  }
  bool above = false;
  // Counts open clips, so that those the list leaves open are popped at the end; Direct2D reports
  // an error from EndDraw when pushes and pops do not balance.
  int clips = 0;
  for (const auto& op : list.ops) {
    if (op.kind == Kind::kLayerBreak) {
      above = true;
      continue;
    }
    bool mine = part == PaintPart::kAll || (part == PaintPart::kAboveNatives) == above;
    switch (op.kind) {
      // Clips are followed in both halves, even when the ops are not painted, because a clip
      // pushed before the layer break still limits what comes after it.
      case Kind::kPushClip:
        target->PushAxisAlignedClip(D2D1::RectF(op.rect.x, op.rect.y, op.rect.right(), op.rect.bottom()),
                                    D2D1_ANTIALIAS_MODE_ALIASED);
        ++clips;
        break;
      case Kind::kPopClip:
        // A pop without a push is ignored, as it would put the target in an error state.
        if (clips > 0) {
          target->PopAxisAlignedClip();
          --clips;
        }
        break;
      case Kind::kRect: {
        if (!mine) break;
        SetColor(brush.Get(), op.color);
        if (op.stroke > 0) {
          // Direct2D centres a stroke on its outline, so the outline moves in by half the stroke
          // to stay inside the op's rectangle. A 100 x 40 box with stroke 2 and radius 8 is
          // outlined as 98 x 38 from (1, 1) with radius 7, and its outer edge keeps radius 8.
          ui::Rect r{op.rect.x + op.stroke / 2, op.rect.y + op.stroke / 2, op.rect.width - op.stroke,
                     op.rect.height - op.stroke};
          if (auto geometry = RoundedRect(target, r, std::max(0.f, op.radius - op.stroke / 2)))
            target->DrawGeometry(geometry.Get(), brush.Get(), op.stroke);
        } else if (op.radius <= 0) {
          target->FillRectangle(D2D1::RectF(op.rect.x, op.rect.y, op.rect.right(), op.rect.bottom()), brush.Get());
        } else if (auto geometry = RoundedRect(target, op.rect, op.radius)) {
          target->FillGeometry(geometry.Get(), brush.Get());
        }
        break;
      }
      case Kind::kText:
        if (!mine) break;
        SetColor(brush.Get(), op.color);
        text.Draw(target, op.text, op.font, op.rect.x, op.rect.y, brush.Get());
        break;
      case Kind::kIcon:
        if (!mine) break;
        SetColor(brush.Get(), op.color);
        text.DrawIcon(target, op.codepoint, op.font, op.rect, brush.Get());
        break;
      case Kind::kLine:
        if (!mine) break;
        SetColor(brush.Get(), op.color);
        // The line runs from the rectangle's top left to its bottom right, so a height of 0 makes
        // it horizontal and a width of 0 vertical.
        target->DrawLine(D2D1::Point2F(op.rect.x, op.rect.y), D2D1::Point2F(op.rect.right(), op.rect.bottom()),
                         brush.Get(), op.stroke);
        break;
      case Kind::kArc: {
        if (!mine) break;
        SetColor(brush.Get(), op.color);
        ui::Point c = op.rect.center();
        // Leaves room for half the stroke: a 40 x 40 box with stroke 4 gives radius 18, and the
        // outer edge touches the box at 20.
        float radius = std::min(op.rect.width, op.rect.height) / 2.f - op.stroke / 2.f;
        // Angles are in radians, so this allows just under one full turn either way. With y
        // pointing down, a positive sweep runs clockwise.
        float sweep = std::clamp(op.sweep, -6.28f, 6.28f);
        ComPtr<ID2D1Factory> factory;
        target->GetFactory(&factory);
        ComPtr<ID2D1PathGeometry> path;
        ComPtr<ID2D1GeometrySink> sink;
        if (FAILED(factory->CreatePathGeometry(&path)) || FAILED(path->Open(&sink))) break;
        // Short line segments rather than an arc segment: Wine's Direct2D leaves
        // arc segments out, and at a spinner's size the polyline is as smooth.
        int steps = std::max(8, static_cast<int>(std::fabs(sweep) * radius / 2));
        sink->BeginFigure(D2D1::Point2F(c.x + radius * std::cos(op.start), c.y + radius * std::sin(op.start)),
                          D2D1_FIGURE_BEGIN_HOLLOW);
        // One segment covers about two units of arc, with at least eight in all: radius 18 and a
        // sweep of 6.28 give 56.
        for (int i = 1; i <= steps; ++i) {
          float angle = op.start + sweep * static_cast<float>(i) / static_cast<float>(steps);
          sink->AddLine(D2D1::Point2F(c.x + radius * std::cos(angle), c.y + radius * std::sin(angle)));
        }
        sink->EndFigure(D2D1_FIGURE_END_OPEN);
        // The path can be drawn only once its sink is closed.
        sink->Close();
        target->DrawGeometry(path.Get(), brush.Get(), op.stroke, round_caps.Get());
        break;
      }
      case Kind::kLayerBreak:
        break;
    }
  }
  while (clips-- > 0) target->PopAxisAlignedClip();
}

}  // namespace engine::win32
