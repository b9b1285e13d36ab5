// International domain names on Windows: the system's IDN conversion
// (IdnToAscii, normaliz.dll).
//
// An ASCII "xn--" label, which IdnToAscii passes as it stands, must decode back
// with IdnToUnicode, as the web view requires. (The characters that IDNA's two
// modes map differently never get here: the address rules refuse them.)
#include <windows.h>

#include <string>

#include "domain_to_ascii.h"

namespace app {
namespace {

std::optional<std::wstring> utf8ToWide(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Runs one of IdnToAscii / IdnToUnicode, which share their signature.
template <typename Convert>
std::optional<std::wstring> idnConvert(Convert convert, const std::wstring& input) {
  const int size = convert(0, input.c_str(), static_cast<int>(input.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring output(static_cast<size_t>(size), L'\0');
  const int written = convert(0, input.c_str(), static_cast<int>(input.size()), output.data(), size);
  if (written <= 0) return std::nullopt;
  output.resize(static_cast<size_t>(written));
  return output;
}

}  // namespace

std::optional<std::string> domainToAscii(std::string_view name) {
  const auto wide = utf8ToWide(name);
  if (!wide || wide->empty() || wide->find(L'\0') != std::wstring::npos) return std::nullopt;
  const auto ascii = idnConvert(IdnToAscii, *wide);
  if (!ascii || !idnConvert(IdnToUnicode, *ascii)) return std::nullopt;
  std::string out;
  out.reserve(ascii->size());
  for (wchar_t c : *ascii) {
    if (c >= 0x80) return std::nullopt;
    out += static_cast<char>(c >= L'A' && c <= L'Z' ? c + 32 : c);
  }
  return out;
}

}  // namespace app
