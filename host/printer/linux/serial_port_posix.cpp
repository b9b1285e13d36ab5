// The serial transport on Linux: a tty device where Windows opens a COM port.
// The port is held exclusively, set to 9600 8N1 without flow control, written in
// pieces of at most 1 024 bytes that each have 5 seconds to go (the COM port's
// write time-out), and drained before it is closed.
//
// Only a status query or a confirmed print writes anything of its own to the
// port (the ESC/POS status questions) or reads from it.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "device_name.h"
#include "host/printer/escpos_status.h"
#include "engine/trace_marks.h"
#include "devices.h"
#include "printer_error.h"
#include "serial_pieces.h"
#include "unique_fd.h"

namespace host {

namespace {

constexpr char kPortUnavailable[] =
    "Port Bluetooth indisponible. Fermez les autres applications qui utilisent cette imprimante.";
constexpr char kCannotReadPort[] = "Impossible de lire le port Bluetooth.";
constexpr char kCannotConfigurePort[] = "Configuration du port Bluetooth impossible.";

// How long one piece, and the final drain, may go without the port taking a byte.
constexpr std::chrono::milliseconds kPieceTimeLimit{5000};
// How long one status question waits for its answer. Printers answer DLE EOT
// ahead of everything they hold, within milliseconds on a cable and a few tens
// of them over Bluetooth; a line that says nothing for this long never will.
constexpr std::chrono::milliseconds kEscPosAnswerWait{500};

using Clock = std::chrono::steady_clock;

// Opens |path| and takes its advisory lock, which turns away any program, root
// or not, that locks the port the same way, another instance of this one
// included. TIOCEXCL, set once the port is known to be a tty, then turns away
// every later open but root's.
UniqueFd OpenLocked(const std::string& path) {
  // O_NONBLOCK: the open must not wait for a carrier, and the writes below wait
  // in poll() where their time limit is kept.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) throw PrinterError(kPortUnavailable);
  return fd;
}

// Ends the exclusive use that TIOCEXCL began. The kernel forgets it only when
// the tty itself goes, which for a pty (and any device that another process
// also keeps open) is not when this transport closes it.
class ExclusiveUse {
 public:
  explicit ExclusiveUse(int fd) : fd_(fd) {}
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;
  ~ExclusiveUse() { ::ioctl(fd_, TIOCNXCL); }

 private:
  int fd_;  // owned by the caller, closed after this object is gone
};

// 9600 baud, 8 data bits, no parity, one stop bit, no hardware or software flow
// control, modem status lines ignored, and no processing of the bytes either way.
void ConfigureLine(termios& line) {
  ::cfmakeraw(&line);
  ::cfsetispeed(&line, B9600);
  ::cfsetospeed(&line, B9600);
  line.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  line.c_cflag |= CS8 | CLOCAL | CREAD;
  line.c_iflag &= ~(IXON | IXOFF | IXANY);
}

// Offers |size| bytes to the port for at most kPieceTimeLimit and returns how
// many it took. A port that fails or hangs up (a vanished device, a closed pty)
// ends the ticket.
std::size_t WritePieceWithin(int fd, const uint8_t* data, std::size_t size) {
  const Clock::time_point deadline = Clock::now() + kPieceTimeLimit;
  std::size_t taken = 0;
  while (taken < size) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd port = {fd, POLLOUT, 0};
    const int ready = ::poll(&port, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw PrinterError(kSerialSendInterrupted);
    }
    if (ready == 0) break;
    if (port.revents & (POLLERR | POLLHUP | POLLNVAL)) throw PrinterError(kSerialSendInterrupted);
    const ssize_t written = ::write(fd, data + taken, size - taken);
    if (written < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      throw PrinterError(kSerialSendInterrupted);
    }
    taken += static_cast<std::size_t>(written);
  }
  return taken;
}

// Waits until the driver has sent what it holds, for as long as it keeps
// sending: at 9600 baud a full driver buffer takes seconds, which is fine, but a
// port that stopped taking bytes for kPieceTimeLimit will not finish the ticket.
// That is then reported, and the rest discarded so that closing does not wait
// for it in turn. Drivers that cannot tell their queue are not waited for.
void DrainWithin(int fd) {
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return;
  Clock::time_point last_progress = Clock::now();
  while (queued > 0) {
    if (Clock::now() - last_progress >= kPieceTimeLimit) {
      ::tcflush(fd, TCOFLUSH);
      throw PrinterError(kSerialSendInterrupted);
    }
    ::usleep(20 * 1000);
    int now_queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &now_queued) != 0) return;
    if (now_queued < queued) last_progress = Clock::now();
    queued = now_queued;
  }
  // The driver's queue is empty; what is left sits in the UART's own small FIFO.
  ::tcdrain(fd);
}

// Opens the port named by |device_id| exclusively, sets the line up and hands its
// descriptor to |use|, whose result it returns; the port is given back and
// closed afterwards, whatever |use| does.
template <typename Use>
auto WithPort(const std::string& device_id, Use use) {
  const std::string path = DeviceNameFrom(device_id, sizeof("serial:") - 1);
  const UniqueFd port = OpenLocked(path);

  termios line{};
  if (::tcgetattr(port.get(), &line) != 0) throw PrinterError(kCannotReadPort);
  if (::ioctl(port.get(), TIOCEXCL) != 0) throw PrinterError(kPortUnavailable);
  const ExclusiveUse exclusive_use(port.get());
  ConfigureLine(line);
  if (::tcsetattr(port.get(), TCSANOW, &line) != 0) throw PrinterError(kCannotConfigurePort);
  // Raised for as long as the port is open, as printers that watch DTR or RTS
  // expect. Devices without modem lines (ptys, some Bluetooth links) refuse the
  // request, which changes nothing for them.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(port.get(), TIOCMBIS, &lines);

  engine::TraceMark("port-ready");
  return use(port.get());
}

void WriteTicket(int fd, const std::vector<uint8_t>& bytes) {
  WriteInPieces(bytes, [&](const uint8_t* data, std::size_t size) { return WritePieceWithin(fd, data, size); });
  engine::TraceMark("port-written");
  DrainWithin(fd);
  engine::TraceMark("port-drained");
}

// Asks DLE EOT |n| and waits at most kEscPosAnswerWait for a byte that can be its
// answer. What the line held before the question is thrown away first: it can
// only be a late answer to an earlier question or noise, and taking it would
// report an old state. Bytes that no answer can be (XON, XOFF, an automatic
// status report) are passed over.
std::optional<uint8_t> AskEscPos(int fd, uint8_t n) {
  ::tcflush(fd, TCIFLUSH);
  const auto question = EscPosStatusQuestion(n);
  if (WritePieceWithin(fd, question.data(), question.size()) != question.size()) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + kEscPosAnswerWait;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd port = {fd, POLLIN, 0};
    const int ready = ::poll(&port, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(port.revents & POLLIN)) return std::nullopt;
    uint8_t byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got != 1) return std::nullopt;
    if (IsEscPosStatusByte(byte)) return byte;
  }
}

// Asks the four questions in turn. A question left unanswered ends the round:
// a line that stays silent once (one-way, or not an ESC/POS printer) will not
// answer the next ones either, and an answer that comes late would otherwise be
// taken for the next question's.
EscPosAnswers AskEscPosStatus(int fd) {
  EscPosAnswers answers;
  for (uint8_t n = 1; n <= kEscPosQuestions; ++n) {
    answers[n - 1] = AskEscPos(fd, n);
    if (!answers[n - 1]) break;
  }
  engine::TraceMark("port-status");
  return answers;
}

}  // namespace

void SendToSerialPort(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  WithPort(device_id, [&](int fd) { WriteTicket(fd, bytes); });
}

PrinterStatus QuerySerialPortStatus(const std::string& device_id) {
  return WithPort(device_id, [](int fd) { return DecodeEscPosStatus(AskEscPosStatus(fd)); });
}

ConfirmedPrint SendToSerialPortConfirmed(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  return WithPort(device_id, [&](int fd) {
    // The questions go once the whole ticket has left the port, so the answers
    // describe the printer as it is with the ticket in hand.
    WriteTicket(fd, bytes);
    return EscPosPrintOutcome(AskEscPosStatus(fd));
  });
}

}  // namespace host
