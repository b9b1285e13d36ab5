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
// How long the worker waits for a write beyond its own time-out before it gives
// the write up: the driver ends it after kSerialTimeLimitMs, and this only
// guards against one that does not.
constexpr DWORD kWriteGuardMs = 1000;
// How often the output queue is looked at while it empties, when the driver
// does not say sooner that it is empty.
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

// One overlapped operation on the port: the OVERLAPPED and the manual-reset
// event it signals. Whoever starts an operation with it waits, through Finish
// or Abandon, until the driver is done with it: the driver writes into it, and
// into the buffer it was given, until then.
class PortIo {
 public:
  PortIo(SerialPortApi& ports, HANDLE port) : ports_(ports), port_(port) {
    io_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  PortIo(const PortIo&) = delete;
  PortIo& operator=(const PortIo&) = delete;
  ~PortIo() {
    Abandon();
    if (io_.hEvent) CloseHandle(io_.hEvent);
  }

  bool ready() const { return io_.hEvent != nullptr; }
  bool pending() const { return pending_; }
  OVERLAPPED* get() { return &io_; }

  // Call right after starting an operation with get(), with what the start
  // returned: false when it failed outright.
  bool Started(BOOL result) {
    pending_ = result || GetLastError() == ERROR_IO_PENDING;
    return pending_;
  }
  // Waits at most |milliseconds| for the operation to end. Returns false while
  // it is still under way (it stays pending) or when it failed (it is over).
  bool Finish(DWORD milliseconds, DWORD* transferred) {
    *transferred = 0;
    if (ports_.Result(port_, &io_, transferred, milliseconds)) {
      pending_ = false;
      return true;
    }
    if (GetLastError() != WAIT_TIMEOUT) pending_ = false;
    return false;
  }
  // Ends the operation early and waits until the driver has let go of it.
  void Abandon() {
    if (!pending_) return;
    ports_.Cancel(port_, &io_);
    DWORD ignored = 0;
    ports_.Result(port_, &io_, &ignored, INFINITE);
    pending_ = false;
  }

 private:
  SerialPortApi& ports_;
  HANDLE port_;
  OVERLAPPED io_{};
  bool pending_ = false;
};

// Writes |size| bytes in one call and returns how many the port took, 0 when it
// took none or failed. The call ends after the port's write time-out at the
// latest; a driver that does not end it is given up on a little later.
DWORD WriteOnce(SerialPortApi& ports, HANDLE port, const void* data, DWORD size) {
  PortIo io(ports, port);
  if (!io.ready() || !io.Started(ports.Write(port, data, size, io.get()))) return 0;
  DWORD written = 0;
  if (!io.Finish(kSerialTimeLimitMs + kWriteGuardMs, &written)) return 0;
  return written;
}

// Waits until the driver has sent what it still holds, for as long as it keeps
// sending: the status questions of a confirmed print must not wait behind the
// ticket, closing the port at once may drop the end of the ticket, and at 9600
// baud a full driver buffer takes seconds. The count comes from ClearCommError,
// which the overlapped writes make meaningful; EV_TXEMPTY, when the driver
// raises it, ends each wait as soon as the last byte is out instead of at the
// next look. The mask is set only now, so that an earlier moment when the queue
// ran dry between two pieces does not count; a moment lost between setting it
// and the wait is caught by the next look. A queue that has not shrunk for
// kSerialTimeLimitMs will not finish the ticket: that is reported, and the rest
// discarded so that closing does not wait for it in turn. A driver that cannot
// tell its queue at all is not waited for.
void DrainOutputQueue(SerialPortApi& ports, HANDLE port) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ports.ClearError(port, &errors, &status)) return;
  DWORD queued = status.cbOutQue;
  if (queued == 0) return;

  const bool events = ports.SetMask(port, EV_TXEMPTY) != FALSE;
  PortIo wait(ports, port);
  DWORD happened = 0;
  ULONGLONG last_progress = ports.Now();
  auto stop_waiting = [&] {
    // Changing the mask ends the pending wait; one that still does not end is
    // cancelled on the way out.
    if (!wait.pending()) return;
    ports.SetMask(port, 0);
    DWORD ignored = 0;
    wait.Finish(kDrainPollMs, &ignored);
  };
  while (queued > 0) {
    if (ports.Now() - last_progress >= kSerialTimeLimitMs) {
      stop_waiting();
      ports.Purge(port, PURGE_TXABORT | PURGE_TXCLEAR);
      throw PrinterError(kSendInterrupted);
    }
    if (events && wait.ready() && !wait.pending()) {
      happened = 0;
      wait.Started(ports.WaitEvent(port, &happened, wait.get()));
    }
    bool woken = false;
    if (wait.pending()) {
      DWORD ignored = 0;
      woken = wait.Finish(kDrainPollMs, &ignored);
    } else {
      ports.Wait(kDrainPollMs);
    }
    // The port answered before: failing now, it went away with bytes unsent.
    if (!ports.ClearError(port, &errors, &status)) {
      stop_waiting();
      throw PrinterError(kSendInterrupted);
    }
    // A driver that ends every wait at once, with the queue still full, is
    // looked at in its turn rather than asked again and again.
    if (woken && status.cbOutQue > 0) ports.Wait(kDrainPollMs);
    if (status.cbOutQue < queued) last_progress = ports.Now();
    queued = status.cbOutQue;
  }
  stop_waiting();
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

  // Share mode 0: no other program may write to the printer while a ticket is
  // on its way. Overlapped: see DrainOutputQueue.
  HANDLE handle = ports.Open(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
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
    const DWORD written = WriteOnce(ports, port, bytes.data() + sent, piece);
    if (written == 0) throw PrinterError(kSendInterrupted);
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
  if (WriteOnce(ports, port, question.data(), static_cast<DWORD>(question.size())) != question.size()) {
    return std::nullopt;
  }
  const ULONGLONG deadline = ports.Now() + kEscPosAnswerWaitMs;
  for (ULONGLONG now = ports.Now(); now < deadline; now = ports.Now()) {
    // A read ends with what came, or with nothing once the time left passed.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(deadline - now);
    timeouts.WriteTotalTimeoutConstant = kSerialTimeLimitMs;
    if (!ports.SetTimeouts(port, timeouts)) return std::nullopt;
    uint8_t byte = 0;
    DWORD read = 0;
    PortIo io(ports, port);
    if (!io.ready() || !io.Started(ports.Read(port, &byte, 1, io.get()))) return std::nullopt;
    // A driver that does not keep the read time-out is given up on just after
    // it; |io| then abandons the read before |byte| goes.
    if (!io.Finish(timeouts.ReadTotalTimeoutConstant + kDrainPollMs, &read)) return std::nullopt;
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
