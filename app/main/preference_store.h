// The preference store: one small JSON object in one file per user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform_components.h"

namespace app {

// Keeps the preferences in |folder|/preferences.json. Writing goes through a
// temporary file in the same folder that is flushed to the disk and then renamed
// over the old file, so a crash leaves the old file or the new one, never a torn
// one; a temporary file that a crash left behind is overwritten by the next
// write and never read. A file that cannot be read is reported by readText and
// left as it is until the next successful write replaces it.
//
// Writing is synchronous on the UI thread: the file holds a few hundred bytes,
// so the write and its flush take milliseconds.
class JsonFilePreferenceStore final : public PreferenceStore {
 public:
  explicit JsonFilePreferenceStore(std::filesystem::path folder);

  TextOrFailure readText(const std::string& key) override;
  std::optional<std::string> writeText(const std::string& key, const std::string& value) override;

  const std::filesystem::path& file() const { return file_; }
  std::filesystem::path temporaryFile() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

}  // namespace app
