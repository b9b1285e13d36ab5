#include <algorithm>

#include "host/printer/printer_error.h"
#include "host/printer/win/devices_win.h"
#include "host/printer/win/text_conversion.h"

namespace host {
namespace {

constexpr size_t kSerialPrefixLength = 7;  // "serial:"

// Owns an open port handle and closes it however the call ends.
class OpenPort {
 public:
  OpenPort(SerialPortApi& ports, HANDLE port) : ports_(ports), port_(port) {}
  OpenPort(const OpenPort&) = delete;
  OpenPort& operator=(const OpenPort&) = delete;
  ~OpenPort() { ports_.Close(port_); }
  HANDLE handle() const { return port_; }

 private:
  SerialPortApi& ports_;
  HANDLE port_;
};

}  // namespace

void SendToSerialPortWith(SerialPortApi& ports, const std::string& device_id, const std::vector<uint8_t>& bytes) {
  const std::wstring name =
      Utf8ToWide(device_id.size() > kSerialPrefixLength ? device_id.substr(kSerialPrefixLength) : std::string());
  // The device namespace path works for every port number; a bare "COM10" and
  // above would not open.
  const std::wstring path = L"\\\\.\\" + name;

  // Share mode 0: no other program may write to the printer while a ticket is on its way.
  HANDLE handle = ports.Open(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    throw PrinterError("Port Bluetooth indisponible. Fermez les autres applications qui utilisent cette imprimante.");
  }
  OpenPort port(ports, handle);

  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!ports.GetState(port.handle(), &dcb)) throw PrinterError("Impossible de lire le port Bluetooth.");

  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;

  // A write returns after at most five seconds however much it was offered, so
  // a printer that stopped reading cannot hold the worker for long.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 0;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 5000;
  if (!ports.SetState(port.handle(), dcb) || !ports.SetTimeouts(port.handle(), timeouts)) {
    throw PrinterError("Configuration du port Bluetooth impossible.");
  }

  size_t sent = 0;
  while (sent < bytes.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - sent, kSerialWriteChunk));
    DWORD written = 0;
    if (!ports.Write(port.handle(), bytes.data() + sent, piece, &written) || written == 0) {
      throw PrinterError("Envoi interrompu. Verifiez le ticket avant de reessayer pour eviter une reimpression.");
    }
    sent += written;
  }
}

void SendToSerialPort(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  SendToSerialPortWith(SystemSerialPortApi(), device_id, bytes);
}

}  // namespace host
