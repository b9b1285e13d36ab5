// The Windows side of the platform components: LOCALAPPDATA, and the Win32 way
// to replace a file atomically (write, FlushFileBuffers, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
#include <windows.h>

#include "platform/managed_policy_win.h"
#include "platform_components.h"

namespace app::platform {
namespace {

// Works in two calls: the first measures, the second fills a string of exactly that size. The
// length is passed explicitly, so no terminator is counted: one "é" gives 2 bytes. Empty text
// returns early because the system call rejects a length of 0. With flags 0, an unpaired surrogate
// becomes a replacement character, so readManagedPolicyKey checks validity itself before
// converting.
std::string wideToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

// The reverse of wideToUtf8, with the same two calls; malformed bytes are replaced, not reported.
std::wstring utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The variable's value; the lookup ignores letter case, as Windows does.
TextOrFailure localAppData() {
  // With no buffer, the returned size counts the terminator; the second call returns the length
  // without it. A 10-character folder gives 11, then 10, and the resize drops the extra NUL, which
  // would otherwise end up inside every path built from it.
  DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (size == 0) return {std::nullopt, "la variable LOCALAPPDATA n’est pas définie"};
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), size);
  value.resize(length);
  return {wideToUtf8(value), {}};
}

// Call it directly after the failing call: GetLastError holds only the thread's latest error,
// which another system call may overwrite.
std::string lastErrorText(const std::string& what) {
  return what + " (erreur " + std::to_string(GetLastError()) + ")";
}

// Closes a file handle when it goes.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }
  // Gives up the handle before closing it, so the destructor does not close it a second time.
  // Unlike the destructor, it reports whether closing succeeded.
  bool Close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_;
};

}  // namespace

TextOrFailure preferenceFolder() {
  auto base = localAppData();
  if (base.text) *base.text += "\\Tillbrio\\administration";
  return base;
}

// This folder lies inside the one that preferenceFolder returns. A failure from localAppData
// passes through unchanged.
TextOrFailure webViewUserDataFolder() {
  auto base = localAppData();
  if (base.text) *base.text = *base.text + "\\Tillbrio\\" + "administration" + "\\WebView";
  return base;
}

ManagedPolicy readManagedPolicyKey(HKEY root, const std::wstring& subkey) {
  ManagedPolicy policy;
  HKEY key = nullptr;
  // The 64-bit view, where a 64-bit installer and Group Policy write.
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return policy;
  // A text policy holds at most 1023 characters; room for one more tells a
  // longer value, which is not ours, from one that fits.
  wchar_t text[1025] = {};
  DWORD type = 0;
  // Offers 1024 of the 1025 characters, 2048 bytes: exactly 1023 characters and a terminator. A
  // longer value makes the query fail, and the address stays unset.
  DWORD size = sizeof(text) - sizeof(wchar_t);
  if (RegQueryValueExW(key, utf8ToWide(kPolicyShopAddress).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text),
                       &size) == ERROR_SUCCESS &&
      type == REG_SZ && size % sizeof(wchar_t) == 0) {
    // The stored size may or may not count a terminator.
    std::wstring value(text, size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    // This conversion writes nothing; it only tests the text, failing on an unpaired surrogate
    // that wideToUtf8 would silently replace.
    if (!value.empty() && value.size() <= 1023 &&
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()), nullptr, 0,
                            nullptr, nullptr) > 0)
      policy.shopAddress = wideToUtf8(value);
  }
  DWORD lock = 0;
  // The address query overwrote size with its own result, so it must be set again before this
  // query.
  size = sizeof(lock);
  if (RegQueryValueExW(key, utf8ToWide(kPolicyLockAddress).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&lock),
                       &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof(lock))
    policy.lockAddress = lock != 0;
  RegCloseKey(key);
  return policy;
}

ManagedPolicy readMachinePolicy() { return readManagedPolicyKey(HKEY_LOCAL_MACHINE, kMachinePolicyKey); }

std::optional<std::string> writeFileDurably(const std::filesystem::path& file, const std::string& bytes) {
  // Share mode 0 keeps others from opening the file while it is being written; CREATE_ALWAYS
  // empties an existing one.
  FileHandle handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return lastErrorText("Écriture des réglages impossible");
  DWORD written = 0;
  if (!WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size())
    return lastErrorText("Écriture des réglages impossible");
  // The flush comes before the close because it needs the open handle, and success is returned
  // only after both.
  if (!FlushFileBuffers(handle.get())) return lastErrorText("Écriture des réglages impossible");
  if (!handle.Close()) return lastErrorText("Écriture des réglages impossible");
  return std::nullopt;
}

std::optional<std::string> replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a copy,
  // which would not be a single step.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return lastErrorText("Enregistrement des réglages impossible");
  return std::nullopt;
}

// Goes through UTF-16 because a path built from a narrow string on Windows is read in the system's
// code page, which would garble accented folder names.
std::filesystem::path pathFromUtf8(const std::string& text) { return std::filesystem::path(utf8ToWide(text)); }
std::string pathToUtf8(const std::filesystem::path& path) { return wideToUtf8(path.wstring()); }

}  // namespace app::platform
