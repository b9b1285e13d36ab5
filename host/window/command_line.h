// The program's command line as the app's entry-point arguments.
#pragma once

#include <string>
#include <vector>

namespace host {

// Splits |command_line| as Windows does and returns the arguments after the
// program path, in order, converted to UTF-8. An argument that is not valid UTF-16
// (an unpaired surrogate) becomes an empty string in its place; a command line
// that cannot be split gives no arguments.
std::vector<std::string> ArgumentsFromCommandLine(const wchar_t* command_line);

// The same for this process's own command line.
std::vector<std::string> GetCommandLineArguments();

// Strict UTF-16 to UTF-8: null, empty or invalid input gives an empty string.
std::string Utf8FromUtf16(const wchar_t* text);

}  // namespace host
