#include <windows.h>

#include <string>

#include "app_library.h"

namespace engine {

namespace {
std::wstring ExecutableFolder() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (n == 0 || n == MAX_PATH) return L".";
  std::wstring path(buffer, n);
  return path.substr(0, path.find_last_of(L"\\/"));
}
}  // namespace

std::unique_ptr<AppLibrary> AppLibrary::Load(const std::wstring& path, std::string* error) {
  if (path.empty()) {
    if (error) *error = "no application library given";
    return nullptr;
  }
  bool absolute = path.size() > 1 && (path[1] == L':' || (path[0] == L'\\' && path[1] == L'\\'));
  std::wstring file = absolute ? path : ExecutableFolder() + L"\\" + path;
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
