// The Linux side of the platform components: XDG base folders, and the POSIX
// way to replace a file atomically (write, fsync, rename, fsync the folder).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "managed_policy.h"
#include "platform_components.h"

namespace app::platform {
namespace {

// $<variable> when it is an absolute path (the XDG rule), else $HOME/<fallback>.
TextOrFailure xdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return {std::string(value), {}};
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return {std::string(home) + "/" + fallback, {}};
  return {std::nullopt, std::string("ni ") + variable + " ni HOME ne désignent un dossier"};
}

std::string errnoText(const std::string& what) { return what + " : " + std::strerror(errno); }

// Closes a file descriptor when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { int fd = fd_; fd_ = -1; return fd; }

 private:
  int fd_;
};

}  // namespace

TextOrFailure preferenceFolder() {
  auto base = xdgFolder("XDG_CONFIG_HOME", ".config");
  if (base.text) *base.text += "/tillbrio";
  return base;
}

TextOrFailure webViewUserDataFolder() {
  auto base = xdgFolder("XDG_DATA_HOME", ".local/share");
  if (base.text) *base.text += "/Tillbrio/administration/WebView";
  return base;
}

ManagedPolicy readMachinePolicy() { return readManagedPolicyFile(kMachinePolicyFile); }

std::optional<std::string> writeFileDurably(const std::filesystem::path& file, const std::string& bytes) {
  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errnoText("Écriture des réglages impossible");
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errnoText("Écriture des réglages impossible");
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return errnoText("Écriture des réglages impossible");
  if (::close(fd.release()) != 0) return errnoText("Écriture des réglages impossible");
  return std::nullopt;
}

std::optional<std::string> replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errnoText("Enregistrement des réglages impossible");
  // The rename itself lives in the folder: flush it too, so that it survives a
  // power cut. A folder that cannot be flushed still holds the new file.
  FileDescriptor folder(::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return std::nullopt;
}

std::filesystem::path pathFromUtf8(const std::string& text) { return std::filesystem::path(text); }
std::string pathToUtf8(const std::filesystem::path& path) { return path.string(); }

}  // namespace app::platform
