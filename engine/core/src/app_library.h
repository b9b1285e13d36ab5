// The application's shared library, loaded by the engine. One file per platform:
// app_library_posix.cpp (dlopen) and app_library_win.cpp (LoadLibraryW).
#pragma once

#include <memory>
#include <string>

namespace engine {

class AppLibrary {
 public:
  // Loads |path|; a relative path is taken from the executable's folder. Returns
  // nullptr and fills |error| on failure.
  static std::unique_ptr<AppLibrary> Load(const std::wstring& path, std::string* error);
  // Unloads the library unless Keep was called.
  ~AppLibrary();
  // The address of the exported |name|, or nullptr.
  void* Find(const char* name) const;
  // Leaves the library loaded for the rest of the process (some of its code may
  // still be referenced).
  void Keep() { keep_ = true; }

 private:
  explicit AppLibrary(void* handle) : handle_(handle) {}
  void* handle_;
  bool keep_ = false;
};

}  // namespace engine
