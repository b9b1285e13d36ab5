/*
 * Walks the device folder once and keeps an entry only after three tests in turn: its name parses
 * as a known kind and number, its path leads to a character device, and a ttyS name also has a
 * non-zero UART type. The name test comes first, so stat and the type file are spent on candidates
 * only. Survivors are sorted by kind and number, then reduced to their paths.
 */
#include "serial_port_scanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <tuple>

namespace host {

namespace {

// The kinds of port in the order in which they are listed.
constexpr std::array<std::string_view, 4> kPortKinds = {"rfcomm", "ttyUSB", "ttyACM", "ttyS"};
// The index of "ttyS" in kPortKinds. Reordering that table means changing this too, or the UART
// test falls on another kind.
constexpr std::size_t kUartKind = 3;

struct FoundPort {
  std::size_t kind;
  unsigned number;
  std::string path;
};

// Splits |name| into a kind and a number of one to four digits without leading
// zero ("ttyUSB0", "rfcomm12"); false for any other name.
bool ParsePortName(std::string_view name, std::size_t& kind, unsigned& number) {
  for (std::size_t k = 0; k < kPortKinds.size(); ++k) {
    if (!name.starts_with(kPortKinds[k])) continue;
    const std::string_view digits = name.substr(kPortKinds[k].size());
    // The cap of four digits keeps the value at 9999 or less, so from_chars below cannot overflow.
    // "ttyS0" passes, while "ttyS", "ttyS01" and "ttyS12345" do not.
    if (digits.empty() || digits.size() > 4 || (digits.size() > 1 && digits[0] == '0')) return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    kind = k;
    return true;
  }
  return false;
}

}  // namespace

SerialPortScanner::SerialPortScanner(std::string device_folder, std::string tty_class_folder)
    : device_folder_(std::move(device_folder)), tty_class_folder_(std::move(tty_class_folder)) {}

bool SerialPortScanner::HasRealUart(const std::string& name) const {
  std::ifstream type_file(tty_class_folder_ + "/" + name + "/type");
  int type = 0;
  // A missing or unreadable type file fails the extraction and counts as no UART.
  return static_cast<bool>(type_file >> type) && type != 0;
}

std::vector<std::string> SerialPortScanner::Scan() const {
  std::vector<FoundPort> found;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(device_folder_, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    std::size_t kind = 0;
    unsigned number = 0;
    if (!ParsePortName(name, kind, number)) continue;
    struct stat status;
    const std::string path = entry->path().string();
    if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) continue;
    if (kind == kUartKind && !HasRealUart(name)) continue;
    found.push_back({kind, number, path});
  }
  // Numbers compare as integers, so ttyUSB2 comes before ttyUSB10.
  std::sort(found.begin(), found.end(),
            [](const FoundPort& a, const FoundPort& b) { return std::tie(a.kind, a.number) < std::tie(b.kind, b.number); });
  std::vector<std::string> paths;
  paths.reserve(found.size());
  for (FoundPort& port : found) paths.push_back(std::move(port.path));
  return paths;
}

}  // namespace host
