#include <algorithm>

#include "host/printer/escpos_status.h"
#include "host/printer/printer_error.h"
#include "host/printer/win/devices_win.h"
#include "host/printer/win/text_conversion.h"

namespace host {
namespace {

constexpr size_t kSerialPrefixLength = 7;  // "serial:"
constexpr char kSendInterrupted[] =
    "Envoi interrompu. Verifiez le ticket avant de reessayer pour eviter une reimpression.";

// How long one write call, and the wait for the output queue to empty, may go
// without the port taking a byte.
constexpr DWORD kSerialTimeLimitMs = 5000;
// How often the output queue is looked at while it empties.
constexpr DWORD kDrainPollMs = 20;
// How long one status question waits for its answer, as on Linux.
constexpr DWORD kEscPosAnswerWaitMs = 500;

// A write returns after at most five seconds however much it was offered, so
// a printer that stopped reading cannot hold the worker for long. The port is
// read only by the status questions, which set their own read time-outs.
COMMTIMEOUTS WriteTimeouts() {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 0;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = kSerialTimeLimitMs;
  return timeouts;
}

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

// Waits until the driver has sent what it still holds, for as long as it keeps
// sending: closing the port at once may drop the end of the ticket, and at 9600
// baud a full driver buffer takes seconds. A queue that has not shrunk for
// kSerialTimeLimitMs will not finish the ticket: that is reported, and the rest
// discarded so that closing does not wait for it in turn. A driver that cannot
// tell its queue at all is not waited for.
void DrainOutputQueue(SerialPortApi& ports, HANDLE port) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ports.ClearError(port, &errors, &status)) return;
  DWORD queued = status.cbOutQue;
  ULONGLONG last_progress = ports.Now();
  while (queued > 0) {
    if (ports.Now() - last_progress >= kSerialTimeLimitMs) {
      ports.Purge(port, PURGE_TXABORT | PURGE_TXCLEAR);
      throw PrinterError(kSendInterrupted);
    }
    ports.Wait(kDrainPollMs);
    // The port answered before: failing now, it went away with bytes unsent.
    if (!ports.ClearError(port, &errors, &status)) throw PrinterError(kSendInterrupted);
    if (status.cbOutQue < queued) last_progress = ports.Now();
    queued = status.cbOutQue;
  }
}

// Opens the port named by |device_id| exclusively, sets the line up and hands
// it to |use|, whose result it returns; the port is closed afterwards, whatever
// |use| does.
template <typename Use>
auto WithPort(SerialPortApi& ports, const std::string& device_id, Use use) {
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

  if (!ports.SetState(port.handle(), dcb) || !ports.SetTimeouts(port.handle(), WriteTimeouts())) {
    throw PrinterError("Configuration du port Bluetooth impossible.");
  }
  return use(port.handle());
}

void WriteTicket(SerialPortApi& ports, HANDLE port, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - sent, kSerialWriteChunk));
    DWORD written = 0;
    if (!ports.Write(port, bytes.data() + sent, piece, &written) || written == 0) {
      throw PrinterError(kSendInterrupted);
    }
    sent += written;
  }
  DrainOutputQueue(ports, port);
}

// Asks DLE EOT |n| and waits at most kEscPosAnswerWaitMs for a byte that can be
// its answer. What the input held before the question is thrown away first: it
// can only be a late answer to an earlier question, or noise. Bytes that no
// answer can be (XON, XOFF, an automatic status report) are passed over.
std::optional<uint8_t> AskEscPos(SerialPortApi& ports, HANDLE port, uint8_t n) {
  if (!ports.Purge(port, PURGE_RXCLEAR)) return std::nullopt;
  const auto question = EscPosStatusQuestion(n);
  DWORD written = 0;
  if (!ports.Write(port, question.data(), static_cast<DWORD>(question.size()), &written) ||
      written != question.size()) {
    return std::nullopt;
  }
  const ULONGLONG deadline = ports.Now() + kEscPosAnswerWaitMs;
  for (ULONGLONG now = ports.Now(); now < deadline; now = ports.Now()) {
    // A read returns with what came, or with nothing once the time left passed.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(deadline - now);
    timeouts.WriteTotalTimeoutConstant = kSerialTimeLimitMs;
    if (!ports.SetTimeouts(port, timeouts)) return std::nullopt;
    uint8_t byte = 0;
    DWORD read = 0;
    if (!ports.Read(port, &byte, 1, &read)) return std::nullopt;
    if (read == 1 && IsEscPosStatusByte(byte)) return byte;
  }
  return std::nullopt;
}

// Asks the four questions in turn; one left unanswered ends the round, as on
// Linux: a silent line will not answer the next ones, and a late answer would
// be taken for the next question's.
EscPosAnswers AskEscPosStatus(SerialPortApi& ports, HANDLE port) {
  EscPosAnswers answers;
  for (uint8_t n = 1; n <= kEscPosQuestions; ++n) {
    answers[n - 1] = AskEscPos(ports, port, n);
    if (!answers[n - 1]) break;
  }
  return answers;
}

}  // namespace

void SendToSerialPortWith(SerialPortApi& ports, const std::string& device_id, const std::vector<uint8_t>& bytes) {
  WithPort(ports, device_id, [&](HANDLE port) { WriteTicket(ports, port, bytes); });
}

PrinterStatus QuerySerialPortStatusWith(SerialPortApi& ports, const std::string& device_id) {
  return WithPort(ports, device_id, [&](HANDLE port) { return DecodeEscPosStatus(AskEscPosStatus(ports, port)); });
}

ConfirmedPrint SendToSerialPortConfirmedWith(SerialPortApi& ports, const std::string& device_id,
                                             const std::vector<uint8_t>& bytes) {
  return WithPort(ports, device_id, [&](HANDLE port) {
    // The questions follow the ticket down the same line, so the printer reads
    // them only once it has the whole ticket.
    WriteTicket(ports, port, bytes);
    return EscPosPrintOutcome(AskEscPosStatus(ports, port));
  });
}

PrinterStatus QuerySerialPortStatus(const std::string& device_id) {
  return QuerySerialPortStatusWith(SystemSerialPortApi(), device_id);
}

ConfirmedPrint SendToSerialPortConfirmed(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  return SendToSerialPortConfirmedWith(SystemSerialPortApi(), device_id, bytes);
}

void SendToSerialPort(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  SendToSerialPortWith(SystemSerialPortApi(), device_id, bytes);
}

}  // namespace host
