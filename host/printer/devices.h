// The devices that tickets can be printed on, and the two transports that reach
// them. Each platform provides these in its own folder (win/, linux/); the
// operation dispatch above them is shared.
//
// Everything here runs on the printer operation's worker thread, one operation at
// a time, and keeps no state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// One discovered device: |id| is the device identifier ("printer:" + printer or
// queue name, or "serial:" + port), |name| the label shown to users. UTF-8.
struct DeviceEntry {
  std::string id;
  std::string name;
};

// The installed printers first, in the print system's order, then the serial
// ports. An empty list is a normal result; discovery reports no error.
std::vector<DeviceEntry> DiscoverDevices();

// The two kinds of device that DiscoverDevices() lists.
enum class DeviceKind { kPrinter, kSerialPort };

// The devices of one kind, as DiscoverDevices() lists them: a print needs to find
// its own device only, without asking the print system about serial ports or
// the other way round.
std::vector<DeviceEntry> DiscoverDevices(DeviceKind kind);

// The "transport" text of every device record on this platform.
const char* DeviceTransportName();

// Hand |bytes| to the printer named by |device_id| ("printer:<name>") as one raw
// job. Returns once the whole ticket was accepted; throws PrinterError otherwise.
void SendToSpooler(const std::string& device_id, const std::vector<uint8_t>& bytes);

// Write |bytes| to the port named by |device_id| ("serial:<port>"). Returns once
// every byte was written; throws PrinterError otherwise.
void SendToSerialPort(const std::string& device_id, const std::vector<uint8_t>& bytes);

}  // namespace host
