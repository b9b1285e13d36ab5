/*
 * Does the same work through the Win32 loader: resolves the path against the executable's folder,
 * loads the module and frees it on destruction unless it was kept.
 */
#include <windows.h>

#include <string>

#include "app_library.h"
#include "engine/engine_project.h"

namespace engine {

std::wstring ResolveProjectPath(const std::wstring& path) {
  // Only a drive letter or a leading double backslash counts as absolute; a path such as \app.dll
  // is joined to the folder.
  bool absolute = path.size() > 1 && (path[1] == L':' || (path[0] == L'\\' && path[1] == L'\\'));
  if (absolute) return path;
  wchar_t buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // A result of MAX_PATH means the name was truncated. The fallback "." holds no separator, so
  // find_last_of returns npos and substr keeps it whole.
  std::wstring folder = (n == 0 || n == MAX_PATH) ? L"." : std::wstring(buffer, n);
  folder = folder.substr(0, folder.find_last_of(L"\\/"));
  return path.empty() ? folder : folder + L"\\" + path;
}

std::unique_ptr<AppLibrary> AppLibrary::Load(const std::wstring& path, std::string* error) {
  if (path.empty()) {
    if (error) *error = "no application library given";
    return nullptr;
  }
  std::wstring file = ResolveProjectPath(path);
  HMODULE module = LoadLibraryW(file.c_str());
  if (!module) {
    if (error) *error = "cannot load the application library (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  return std::unique_ptr<AppLibrary>(new AppLibrary(module));
}

AppLibrary::~AppLibrary() {
  if (!keep_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* AppLibrary::Find(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace engine
