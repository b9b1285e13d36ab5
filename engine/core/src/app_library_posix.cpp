/*
 * Opens the application's shared library with dlopen and closes it again on destruction unless it
 * was kept. A path passes from wide text through ResolveProjectPath, which anchors a relative one
 * at the running executable's folder, and is then encoded as UTF-8 for the loader. The handle is
 * non-null in every object that Load returns.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "app_library.h"
#include "engine/engine_project.h"

namespace engine {

namespace {
// UTF-32 (Linux wchar_t) to UTF-8.
std::string ToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    // The ranges choose one to four bytes: U+00E9 takes the second branch and gives 0xC3 (0xC0 |
    // 3) and 0xA9 (0x80 | 0x29).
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

// UTF-8 to UTF-32; a malformed sequence gives U+FFFD.
std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      out += static_cast<wchar_t>(0xFFFD);
      ++i;
      continue;
    }
    // The mask strips the length marker from the lead byte: for three bytes 0x7F >> 3 is 0x0F, so
    // E2 82 AC starts at 2 and ends as 0x20AC.
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    bool valid = true;
    for (int k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      valid = valid && (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    out += static_cast<wchar_t>(valid ? code : 0xFFFD);
    // After a malformed sequence only one byte is skipped, so a valid character right behind it is
    // still decoded.
    i += valid ? length : 1;
  }
  return out;
}

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating zero, so the returned count sets the length.
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}
}  // namespace

std::wstring ResolveProjectPath(const std::wstring& path) {
  std::wstring file = path;
  for (wchar_t& c : file)
    if (c == L'\\') c = L'/';
  if (!file.empty() && file[0] == L'/') return file;
  std::wstring folder = FromUtf8(ExecutableFolder());
  // An empty path yields the folder itself. The joined path contains a slash, which keeps dlopen
  // from searching the system library directories.
  return file.empty() ? folder : folder + L"/" + file;
}

std::unique_ptr<AppLibrary> AppLibrary::Load(const std::wstring& path, std::string* error) {
  if (path.empty()) {
    if (error) *error = "no application library given";
    return nullptr;
  }
  std::string file = ToUtf8(ResolveProjectPath(path));
  // RTLD_NOW makes an unresolved function fail here, with a message, and not at its first call.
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
