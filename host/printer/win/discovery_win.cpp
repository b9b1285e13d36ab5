#include <regex>
#include <string_view>

#include "host/printer/win/devices_win.h"
#include "host/printer/win/text_conversion.h"

namespace host {
namespace {

// Virtual printers that cannot print a receipt; a name holding any of these
// anywhere is left out.
constexpr std::string_view kExcludedPrinterTexts[] = {"Microsoft Print to PDF", "Microsoft XPS", "OneNote"};

bool IsExcludedPrinter(const std::string& name) {
  if (name.empty()) return true;
  for (std::string_view excluded : kExcludedPrinterTexts) {
    if (name.find(excluded) != std::string::npos) return true;
  }
  return false;
}

void AppendPrinters(Spooler& spooler, std::vector<DeviceEntry>& devices) {
  constexpr DWORD kFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0;
  DWORD returned = 0;
  // Only the size that this call reports matters: it fails whenever there is
  // something to enumerate, since it is given no buffer.
  spooler.Enumerate(kFlags, 4, nullptr, 0, &needed, &returned);
  if (needed == 0 || needed >= kMaxPrinterEnumerationBytes) return;
  // PRINTER_INFO_4W holds pointers, so the buffer must be aligned for them.
  std::vector<PRINTER_INFO_4W> records((needed + sizeof(PRINTER_INFO_4W) - 1) / sizeof(PRINTER_INFO_4W));
  BYTE* buffer = reinterpret_cast<BYTE*>(records.data());
  returned = 0;
  if (!spooler.Enumerate(kFlags, 4, buffer, needed, &needed, &returned)) return;
  const DWORD capacity = static_cast<DWORD>(records.size());
  for (DWORD i = 0; i < returned && i < capacity; ++i) {
    const wchar_t* wide = records[i].pPrinterName;
    std::string name = WideToUtf8(wide ? std::wstring(wide) : std::wstring());
    if (IsExcludedPrinter(name)) continue;
    devices.push_back(DeviceEntry{"printer:" + name, name + " (imprimante Windows)"});
  }
}

// The whole DOS device name list in a zero-filled buffer, which doubles as long
// as Windows says the list does not fit, up to kMaxDosDeviceBufferUnits. Empty
// when the query fails otherwise or the list would not fit even then.
std::vector<wchar_t> ReadDosDeviceList(DosDeviceNames& dos_devices) {
  for (DWORD units = kDosDeviceBufferUnits; units <= kMaxDosDeviceBufferUnits; units *= 2) {
    std::vector<wchar_t> buffer(units, L'\0');
    if (dos_devices.Query(buffer.data(), units) != 0) return buffer;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
  }
  return {};
}

void AppendPorts(DosDeviceNames& dos_devices, std::vector<DeviceEntry>& devices) {
  // Built once: std::regex is costly to compile, and matching with a const
  // regex from several threads is safe. Never destroyed: a worker may still be
  // matching when the program exits and the runtime destroys its statics.
  static const std::regex& kComPort = *new std::regex("COM[1-9][0-9]{0,3}", std::regex::ECMAScript);
  std::vector<wchar_t> buffer = ReadDosDeviceList(dos_devices);
  if (buffer.empty() || buffer[0] == L'\0') return;
  // The last unit stays zero whatever was stored, so the walk always ends.
  buffer.back() = L'\0';
  const wchar_t* cursor = buffer.data();
  const wchar_t* end = buffer.data() + buffer.size();
  while (cursor < end && *cursor != L'\0') {
    std::wstring wide(cursor);
    cursor += wide.size() + 1;
    std::string name = WideToUtf8(wide);
    if (!std::regex_match(name, kComPort)) continue;
    devices.push_back(DeviceEntry{"serial:" + name, name + " (port Bluetooth / serie)"});
  }
}

}  // namespace

std::vector<DeviceEntry> DiscoverDevicesWith(Spooler& spooler, DosDeviceNames& dos_devices) {
  std::vector<DeviceEntry> devices;
  AppendPrinters(spooler, devices);
  AppendPorts(dos_devices, devices);
  return devices;
}

std::vector<DeviceEntry> DiscoverDevices() { return DiscoverDevicesWith(SystemSpooler(), SystemDosDeviceNames()); }

std::vector<DeviceEntry> DiscoverDevices(DeviceKind kind) {
  std::vector<DeviceEntry> devices;
  if (kind == DeviceKind::kPrinter) {
    AppendPrinters(SystemSpooler(), devices);
  } else {
    AppendPorts(SystemDosDeviceNames(), devices);
  }
  return devices;
}

const char* DeviceTransportName() { return "windows"; }

}  // namespace host
