/*
 * Converts text between UTF-8 and the UTF-16 of Windows, each way with one call to measure and a
 * second to fill, and formats HRESULTs as text for failure messages.
 */
#include "com_support.h"

namespace webview {

std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string WideToUtf8(const wchar_t* text) {
  if (!text || !*text) return {};
  // Length -1 makes the count include the terminating null: "é" gives n = 3, of which two bytes
  // are kept.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
  if (!utf8.empty()) utf8.pop_back();  // the terminating null
  return utf8;
}

std::string TakeCoTaskString(wchar_t* text) {
  std::string utf8 = WideToUtf8(text);
  if (text) CoTaskMemFree(text);
  return utf8;
}

std::string HresultText(HRESULT hr) {
  char text[32];
  wsprintfA(text, "HRESULT 0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace webview
