// The serial ports that a receipt printer can be behind: USB serial adapters
// (ttyUSB), USB modems/ACM devices (ttyACM), Bluetooth RFCOMM links (rfcomm) and
// built-in UARTs (ttyS), the last only when a real UART answers behind the name:
// the kernel creates ttyS0 to ttyS31 whether or not there is hardware.
#pragma once

#include <string>
#include <vector>

namespace host {

class SerialPortScanner {
 public:
  // Looks for devices in |device_folder| and, for ttyS names, reads the UART type
  // from |tty_class_folder|/<name>/type (0 is PORT_UNKNOWN, a phantom port). The
  // product scans /dev and /sys/class/tty; tests give folders of their own.
  explicit SerialPortScanner(std::string device_folder = "/dev", std::string tty_class_folder = "/sys/class/tty");

  // The full paths of the ports found, Bluetooth links first, then USB serial,
  // ACM and UART ports, each kind by number. Only names that lead to a character
  // device count (links such as /dev/serial/... targets are followed). The ports
  // are not opened: opening would raise their modem lines and fail for a port
  // that another program holds, which must still be listed so that printing to
  // it can say that it is busy. Never fails; an unreadable folder gives no ports.
  std::vector<std::string> Scan() const;

 private:
  bool HasRealUart(const std::string& name) const;

  std::string device_folder_;
  std::string tty_class_folder_;
};

}  // namespace host
