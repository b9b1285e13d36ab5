// Device discovery on Linux: the CUPS queues stand where the installed Windows
// printers do, and tty devices where the COM ports do.
#include "cups_queues.h"
#include "devices.h"
#include "serial_port_scanner.h"

namespace host {

std::vector<DeviceEntry> DiscoverDevices(DeviceKind kind) {
  std::vector<DeviceEntry> devices;
  if (kind == DeviceKind::kPrinter) {
    for (const std::string& queue : ListCupsQueues()) {
      devices.push_back({"printer:" + queue, queue + " (imprimante CUPS)"});
    }
  } else {
    for (const std::string& port : SerialPortScanner().Scan()) {
      devices.push_back({"serial:" + port, port + " (port serie)"});
    }
  }
  return devices;
}

std::vector<DeviceEntry> DiscoverDevices() {
  std::vector<DeviceEntry> devices = DiscoverDevices(DeviceKind::kPrinter);
  for (DeviceEntry& port : DiscoverDevices(DeviceKind::kSerialPort)) devices.push_back(std::move(port));
  return devices;
}

const char* DeviceTransportName() { return "linux"; }

}  // namespace host
