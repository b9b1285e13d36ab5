/*
 * Stores text values by key in a JSON object that fills a single file. Nothing is cached: a read
 * parses the whole file again, and a write parses it, sets one key and swaps in a complete new
 * copy. Both go through readObject, which keeps an absent file, read as no value, apart from a
 * file that cannot be used, read as a failure text for the user.
 */
#include "preference_store.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace app {
namespace {

constexpr char kUnreadable[] =
    "Les réglages enregistrés de Tillbrio sont illisibles. Saisissez de nouveau l’adresse de votre espace.";
constexpr char kNotText[] =
    "L’adresse enregistrée de votre espace est invalide. Saisissez-la de nouveau.";

// The file's JSON object; nullopt with |missing| when there is no file.
std::optional<nlohmann::json> readObject(const std::filesystem::path& file, bool& missing) {
  missing = false;
  std::error_code ec;
  // With an error code, exists also returns false when the check itself fails. Testing ec keeps
  // such a failure from passing as a first run; the open below then decides.
  if (!std::filesystem::exists(file, ec) && !ec) {
    missing = true;
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // An empty file gives an empty string, which does not parse, so it counts as unreadable and not
  // as missing.
  auto parsed = nlohmann::json::parse(bytes.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

JsonFilePreferenceStore::JsonFilePreferenceStore(std::filesystem::path folder)
    : folder_(std::move(folder)), file_(folder_ / "preferences.json") {}

std::filesystem::path JsonFilePreferenceStore::temporaryFile() const { return folder_ / "preferences.json.tmp"; }

TextOrFailure JsonFilePreferenceStore::readText(const std::string& key) {
  bool missing = false;
  auto object = readObject(file_, missing);
  if (missing) return {};
  if (!object) return {std::nullopt, kUnreadable};
  auto found = object->find(key);
  // A JSON null is read like a key that is not there: no value and no failure.
  if (found == object->end() || found->is_null()) return {};
  if (!found->is_string()) return {std::nullopt, kNotText};
  return {found->get<std::string>(), {}};
}

std::optional<std::string> JsonFilePreferenceStore::writeText(const std::string& key, const std::string& value) {
  // Other keys of a readable file are kept; an unreadable file is replaced.
  bool missing = false;
  nlohmann::json object = readObject(file_, missing).value_or(nlohmann::json::object());
  object[key] = value;
  std::string bytes;
  // dump throws on text that is not valid UTF-8. It runs before the folder or a file is touched,
  // so a refused value changes nothing on the disk.
  try {
    bytes = object.dump(2) + "\n";
  } catch (const nlohmann::json::exception&) {
    return "L’adresse ne peut pas être enregistrée (texte invalide).";
  }
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return "Le dossier des réglages ne peut pas être créé : " + ec.message();
  const auto temporary = temporaryFile();
  if (auto failure = platform::writeFileDurably(temporary, bytes)) return failure;
  return platform::replaceFile(temporary, file_);
}

}  // namespace app
