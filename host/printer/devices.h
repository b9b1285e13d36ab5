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

#include "host/printer/printer_status.h"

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

// Asks the print system how the printer named by |device_id| ("printer:<name>")
// and its queue are. What it cannot tell stays unknown; throws PrinterError only
// when the printer cannot be reached at all.
PrinterStatus QuerySpoolerStatus(const std::string& device_id);

// Asks the printer on the port named by |device_id| ("serial:<port>") for its
// real-time status, each answer waited for a bounded time. A line that answers
// nothing leaves everything unknown; throws PrinterError only when the port
// cannot be opened or set up.
PrinterStatus QuerySerialPortStatus(const std::string& device_id);

// As SendToSpooler, then follows the job for as long as it makes progress and
// tells what became of it. Throws PrinterError for the same failures as
// SendToSpooler.
ConfirmedPrint SendToSpoolerConfirmed(const std::string& device_id, const std::vector<uint8_t>& bytes);

// As SendToSerialPort, then, once the last byte has left the port, asks the
// printer how it is and tells what became of the ticket.
ConfirmedPrint SendToSerialPortConfirmed(const std::string& device_id, const std::vector<uint8_t>& bytes);

}  // namespace host
