#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "app_library.h"

namespace engine {

namespace {
// UTF-32 (Linux wchar_t) to UTF-8.
std::string ToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    auto c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}
}  // namespace

std::unique_ptr<AppLibrary> AppLibrary::Load(const std::wstring& path, std::string* error) {
  std::string file = ToUtf8(path);
  for (char& c : file)
    if (c == '\\') c = '/';
  if (file.empty()) {
    if (error) *error = "no application library given";
    return nullptr;
  }
  if (file[0] != '/') file = ExecutableFolder() + "/" + file;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = std::string("cannot load the application library: ") + dlerror();
    return nullptr;
  }
  return std::unique_ptr<AppLibrary>(new AppLibrary(handle));
}

AppLibrary::~AppLibrary() {
  if (!keep_) dlclose(handle_);
}

void* AppLibrary::Find(const char* name) const { return dlsym(handle_, name); }

}  // namespace engine
