/*
 * Turns a Windows command line into UTF-8 argument strings: the line is split by the system, the
 * program path is dropped, and each remaining piece is converted on its own.
 */
#include "host/window/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace host {

std::string Utf8FromUtf16(const wchar_t* text) {
  if (!text) return std::string();
  // The size query counts the terminator (the whole string is passed with -1).
  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr) - 1;
  if (size <= 0) return std::string();
  std::string utf8(static_cast<size_t>(size), '\0');
  // The length leaves out the terminator here, so the output fills size exactly: é needs 2 bytes,
  // from a query result of 3.
  int converted = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(std::wcslen(text)),
                                      utf8.data(), size, nullptr, nullptr);
  if (converted == 0) return std::string();
  return utf8;
}

std::vector<std::string> ArgumentsFromCommandLine(const wchar_t* command_line) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** split = CommandLineToArgvW(command_line, &count);
  if (!split) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8FromUtf16(split[i]));
  // One block holds both the pointers and the strings, so it is freed once, after the copies are
  // made.
  LocalFree(split);
  return arguments;
}

std::vector<std::string> GetCommandLineArguments() { return ArgumentsFromCommandLine(GetCommandLineW()); }

}  // namespace host
