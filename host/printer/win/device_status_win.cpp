// What the Windows devices tell of themselves. Neither the spooler's printer and
// job states nor the COM port's ESC/POS answers are asked yet, so every status is
// unknown and a confirmed print ends as "unknown" once the ticket was handed
// over: nothing is claimed that was not learnt.
#include "host/printer/devices.h"

namespace host {

PrinterStatus QuerySpoolerStatus(const std::string&) { return PrinterStatus(); }

PrinterStatus QuerySerialPortStatus(const std::string&) { return PrinterStatus(); }

ConfirmedPrint SendToSpoolerConfirmed(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  SendToSpooler(device_id, bytes);
  return ConfirmedPrint();
}

ConfirmedPrint SendToSerialPortConfirmed(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  SendToSerialPort(device_id, bytes);
  return ConfirmedPrint();
}

}  // namespace host
