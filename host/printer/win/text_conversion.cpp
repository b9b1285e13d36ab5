#include "host/printer/win/text_conversion.h"

#include <windows.h>

#include <climits>

#include "host/printer/printer_error.h"

namespace host {

std::wstring Utf8ToWide(const std::string& text) {
  // The length is passed explicitly so that an embedded zero byte is converted,
  // not taken as the end; a text longer than an int can say is not a device name.
  if (text.size() > static_cast<size_t>(INT_MAX)) throw PrinterError("Nom d’imprimante invalide.");
  const int length = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (units <= 0) throw PrinterError("Nom d’imprimante invalide.");
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), units);
  return wide;
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

}  // namespace host
