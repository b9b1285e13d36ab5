// Display lists drawn off screen into a WIC bitmap render target, and PNG files
// read and written through WIC: for golden-image tests and screenshots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ui/display_list.h"
#include "engine/win32/direct_write_text.h"

namespace engine::win32 {

// Pixels as 0xAARRGGBB, row after row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Draws |list| into a |width| x |height| pixel image; |scale| physical pixels per
// logical pixel. Needs COM initialised on the calling thread. An empty image on failure.
Image RenderDisplayList(const ui::DisplayList& list, DirectWriteText& text, int width, int height, float scale = 1);
bool WritePng(const std::wstring& path, const Image& image);
Image ReadPng(const std::wstring& path);

}  // namespace engine::win32
