// The Windows devices and transports over explicit system interfaces. The
// functions of devices.h call these with the real spooler, COM ports and DOS
// device list; tests call them with the fakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/printer/devices.h"
#include "host/printer/win/dos_device_names.h"
#include "host/printer/win/serial_port_api.h"
#include "host/printer/win/spooler.h"

namespace host {

// The largest printer enumeration that discovery accepts, exclusive.
inline constexpr DWORD kMaxPrinterEnumerationBytes = 0x1000000;
// The first size of the DOS device list buffer, in UTF-16 units, and the
// largest it may grow to (16 MiB, the bound of the printer enumeration): the
// list holds every device-interface link of the PC, which on real machines can
// take far more than the first size.
inline constexpr DWORD kDosDeviceBufferUnits = 65536;
inline constexpr DWORD kMaxDosDeviceBufferUnits = 0x800000;
// The largest piece handed to one WriteFile on a COM port.
inline constexpr DWORD kSerialWriteChunk = 1024;

std::vector<DeviceEntry> DiscoverDevicesWith(Spooler& spooler, DosDeviceNames& dos_devices);
// Returns the spooler's id of the job.
DWORD SendToSpoolerWith(Spooler& spooler, const std::string& device_id, const std::vector<uint8_t>& bytes);
PrinterStatus QuerySpoolerStatusWith(Spooler& spooler, const std::string& device_id);
ConfirmedPrint SendToSpoolerConfirmedWith(Spooler& spooler, const std::string& device_id,
                                          const std::vector<uint8_t>& bytes);
void SendToSerialPortWith(SerialPortApi& ports, const std::string& device_id, const std::vector<uint8_t>& bytes);
PrinterStatus QuerySerialPortStatusWith(SerialPortApi& ports, const std::string& device_id);
ConfirmedPrint SendToSerialPortConfirmedWith(SerialPortApi& ports, const std::string& device_id,
                                             const std::vector<uint8_t>& bytes);

}  // namespace host
