// The serial transport against fake COM ports: the line settings, the pieces it
// writes, and the clean-up after each failure that Wine's ports will not make.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "host/printer/printer_error.h"
#include "host/printer/win/devices_win.h"
#include "host/printer/win/fake_serial_port_api.h"

namespace host {
namespace {

using Calls = std::vector<std::string>;

// Values fall from 255 to 0 and start again, so byte 256 is 255 like byte 0. Neighbouring bytes
// differ, so a write resumed at the wrong offset changes what the port receives.
std::vector<uint8_t> Ticket(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(255 - i % 256);
  return bytes;
}

// Turns the outcome into text that a table can hold: the error's message, or an empty string on
// success. An exception of another type is not caught here and fails the test.
std::string Send(FakeSerialPortApi& ports, const std::string& device_id, const std::vector<uint8_t>& bytes) {
  try {
    SendToSerialPortWith(ports, device_id, bytes);
  } catch (const PrinterError& error) {
    return error.what();
  }
  return "";
}

// 2500 bytes go out as 1024 + 1024 + 452. The number logged after ClearCommError is what the
// driver still holds; at 0 there is nothing to wait for and the port is closed directly.
TEST(SerialTransportTest, OpensThePortExclusivelyAndWritesInPiecesOf1024) {
  FakeSerialPortApi ports;
  const std::vector<uint8_t> ticket = Ticket(2500);
  EXPECT_EQ(Send(ports, "serial:COM12", ticket), "");
  EXPECT_EQ(ports.calls(), (Calls{"CreateFileW", "GetCommState", "SetCommState", "SetCommTimeouts", "WriteFile 1024",
                                  "WriteFile 1024", "WriteFile 452", "ClearCommError 0", "CloseHandle"}));
  EXPECT_EQ(ports.opened_path(), L"\\\\.\\COM12");
  EXPECT_EQ(ports.open_access(), static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
  // Sharing 0 keeps other programs from opening the port while the ticket is going out.
  EXPECT_EQ(ports.open_share(), 0u);
  EXPECT_EQ(ports.open_disposition(), static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(ports.open_flags(), static_cast<DWORD>(FILE_FLAG_OVERLAPPED));
  EXPECT_EQ(ports.received(), ticket);
  EXPECT_TRUE(ports.used_only_open_handle());
}

TEST(SerialTransportTest, PortPathsForShortAndLongNumbers) {
  for (const char* port : {"COM1", "COM7", "COM12", "COM9999"}) {
    FakeSerialPortApi ports;
    EXPECT_EQ(Send(ports, std::string("serial:") + port, Ticket(3)), "");
    std::wstring expected = L"\\\\.\\";
    // Port names are plain ASCII, so widening them one character at a time is exact.
    for (const char* c = port; *c; ++c) expected += static_cast<wchar_t>(*c);
    EXPECT_EQ(ports.opened_path(), expected);
  }
}

TEST(SerialTransportTest, Sets9600Baud8N1WithoutFlowControlAndKeepsTheOtherFields) {
  FakeSerialPortApi ports;
  // Copied before sending, as the baseline for the fields that must come through unchanged.
  const DCB reported = ports.reported_state();
  ASSERT_EQ(Send(ports, "serial:COM3", Ticket(10)), "");
  const DCB& applied = ports.applied_state();
  EXPECT_EQ(sizeof(DCB), 28u);
  // SetCommState relies on DCBlength to know the record's size.
  EXPECT_EQ(applied.DCBlength, 28u);
  EXPECT_EQ(applied.BaudRate, 9600u);
  EXPECT_EQ(applied.ByteSize, 8);
  EXPECT_EQ(applied.Parity, NOPARITY);
  EXPECT_EQ(applied.StopBits, ONESTOPBIT);
  EXPECT_EQ(applied.fBinary, 1u);
  EXPECT_EQ(applied.fParity, 0u);
  EXPECT_EQ(applied.fOutxCtsFlow, 0u);
  EXPECT_EQ(applied.fOutxDsrFlow, 0u);
  EXPECT_EQ(applied.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_EQ(applied.fOutX, 0u);
  EXPECT_EQ(applied.fInX, 0u);
  EXPECT_EQ(applied.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  // Everything else stays as the port reported it.
  EXPECT_EQ(applied.fDsrSensitivity, reported.fDsrSensitivity);
  // These fields are compared with the reported state, not with constants, so building a fresh DCB
  // instead of editing the one from GetCommState would fail here.
  EXPECT_EQ(applied.fTXContinueOnXoff, reported.fTXContinueOnXoff);
  EXPECT_EQ(applied.fErrorChar, reported.fErrorChar);
  EXPECT_EQ(applied.fNull, reported.fNull);
  EXPECT_EQ(applied.fAbortOnError, reported.fAbortOnError);
  EXPECT_EQ(applied.XonLim, reported.XonLim);
  EXPECT_EQ(applied.XoffLim, reported.XoffLim);
  EXPECT_EQ(applied.XonChar, reported.XonChar);
  EXPECT_EQ(applied.XoffChar, reported.XoffChar);
  EXPECT_EQ(applied.ErrorChar, reported.ErrorChar);
  EXPECT_EQ(applied.EofChar, reported.EofChar);
  EXPECT_EQ(applied.EvtChar, reported.EvtChar);

  const COMMTIMEOUTS& timeouts = ports.applied_timeouts();
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
  // With a multiplier of 0 the limit does not depend on the size: a write of 1024 bytes and one of
  // 452 both get 5000 ms.
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 5000u);
}

// The port takes 1000 of the first 1024 bytes, leaving 1500. The next piece starts at byte 1000
// and is again 1024 long, and 476 remain: pieces are not realigned to multiples of 1024.
TEST(SerialTransportTest, AShortWriteIsContinuedWithAtMost1024Bytes) {
  FakeSerialPortApi ports;
  ports.QueueWriteResult(1000);
  const std::vector<uint8_t> ticket = Ticket(2500);
  EXPECT_EQ(Send(ports, "serial:COM3", ticket), "");
  EXPECT_EQ(ports.calls(), (Calls{"CreateFileW", "GetCommState", "SetCommState", "SetCommTimeouts", "WriteFile 1024",
                                  "WriteFile 1024", "WriteFile 476", "ClearCommError 0", "CloseHandle"}));
  EXPECT_EQ(ports.received(), ticket);
}

// The call lists show how far each attempt got. An invalid name is refused before any call, a
// failed open leaves nothing to close, and from then on CloseHandle must come last.
TEST(SerialTransportTest, EachFailureEndsWithItsTextAndClosesAnOpenedPort) {
  constexpr char kInterrupted[] = "Envoi interrompu. Verifiez le ticket avant de reessayer pour eviter une reimpression.";
  constexpr char kConfiguration[] = "Configuration du port Bluetooth impossible.";
  const Calls configured = {"CreateFileW", "GetCommState", "SetCommState", "SetCommTimeouts"};
  // Takes the list by value, so configured itself stays unchanged for the next case.
  auto then = [](Calls calls, std::initializer_list<const char*> more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  };
  struct Case {
    const char* what;
    std::string device_id;
    std::function<void(FakeSerialPortApi&)> arrange;
    std::string message;
    Calls calls;
  };
  const std::vector<Case> cases = {
      {"empty name", "serial:", [](FakeSerialPortApi&) {}, "Nom d’imprimante invalide.", {}},
      {"name not UTF-8", "serial:COM\xFF", [](FakeSerialPortApi&) {}, "Nom d’imprimante invalide.", {}},
      {"held by another program", "serial:COM3", [](FakeSerialPortApi& p) { p.HoldByAnotherProgram(); },
       "Port Bluetooth indisponible. Fermez les autres applications qui utilisent cette imprimante.",
       {"CreateFileW"}},
      {"GetCommState", "serial:COM3", [](FakeSerialPortApi& p) { p.FailNext("GetCommState"); },
       "Impossible de lire le port Bluetooth.", {"CreateFileW", "GetCommState", "CloseHandle"}},
      {"SetCommState", "serial:COM3", [](FakeSerialPortApi& p) { p.FailNext("SetCommState"); }, kConfiguration,
       {"CreateFileW", "GetCommState", "SetCommState", "CloseHandle"}},
      {"SetCommTimeouts", "serial:COM3", [](FakeSerialPortApi& p) { p.FailNext("SetCommTimeouts"); }, kConfiguration,
       then(configured, {"CloseHandle"})},
      {"WriteFile", "serial:COM3", [](FakeSerialPortApi& p) { p.FailNext("WriteFile"); }, kInterrupted,
       then(configured, {"WriteFile 1024", "CloseHandle"})},
      {"nothing written", "serial:COM3", [](FakeSerialPortApi& p) { p.QueueWriteResult(0); }, kInterrupted,
       then(configured, {"WriteFile 1024", "CloseHandle"})},
      {"a piece written, then nothing", "serial:COM3",
       [](FakeSerialPortApi& p) {
         // The first piece is taken whole, then a write succeeds with zero bytes. That counts as a
         // failure; treating it as a short write would repeat the same piece forever.
         p.QueueWriteResult(1024);
         p.QueueWriteResult(0);
       },
       kInterrupted, then(configured, {"WriteFile 1024", "WriteFile 1024", "CloseHandle"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSerialPortApi ports;
    c.arrange(ports);
    // With 2500 bytes to send, the first write is a full 1024, the size the expected calls name.
    EXPECT_EQ(Send(ports, c.device_id, Ticket(2500)), c.message);
    EXPECT_EQ(ports.calls(), c.calls);
    EXPECT_TRUE(ports.used_only_open_handle());
  }
}

// A ticket counts as sent once the line has sent its last byte, whatever the
// driver: one that holds the ticket and ends the writes at once, one that ends
// them only once sent, one whose EV_TXEMPTY comes or is lost or never comes.
// The port is at 9600 baud (960 bytes a second): 2500 bytes take 2.6 seconds.
TEST(SerialTransportTest, TheTicketCountsAsSentOnceTheLineHasSentItsLastByte) {
  constexpr char kInterrupted[] = "Envoi interrompu. Verifiez le ticket avant de reessayer pour eviter une reimpression.";
  using Ends = FakeSerialPortApi::WriteEnds;
  using TxEmpty = FakeSerialPortApi::TxEmpty;
  struct Case {
    const char* what;
    // Whether a write completes when the driver has stored the bytes or only when the line has
    // sent them. In the first case the end of the last write says nothing about the printer.
    Ends ends;
    TxEmpty tx_empty;
    DWORD per_second;
    std::function<void(FakeSerialPortApi&)> arrange;
    std::string message;
    // A list ending in CloseHandle is compared with the end of the log. Another list is looked up
    // by its first call and compared from there, and an empty one is not checked.
    Calls last_calls;           // the calls that end the ticket
    size_t sent;               // what the line sent in all
    ULONGLONG quiet_at_most;   // from the last byte sent to the answer, on the port's clock
    // Shows that the transport really waited before giving up; 0 asks for no minimum.
    ULONGLONG quiet_at_least;
  };
  auto nothing = [](FakeSerialPortApi&) {};
  // The line sends 1000 bytes and then no more, so a driver that held all 2500 is left with 1500.
  auto stall = [](FakeSerialPortApi& p) { p.StopTakingAfter(1000); };
  // SetCommMask 4 is EV_TXEMPTY, and PurgeComm 5 aborts pending writes and clears the output queue
  // (1 + 4). In the stalled case with writes ended once sent, the 1000th byte leaves after about
  // 1.04 seconds; the first write ends at 5 seconds with 1000 bytes, the second at 10 with none,
  // so the quiet time is about 8.96 seconds. In the last case 20 ms at 960 bytes a second send 19
  // bytes, hence 2481 still held.
  const std::vector<Case> cases = {
      {"held, EV_TXEMPTY kept", Ends::kWhenHeld, TxEmpty::kKept, 960, nothing, "",
       {"WriteFile 452", "ClearCommError 2500", "SetCommMask 4"}, 2500, 0, 0},
      {"held, EV_TXEMPTY lost unless waited for", Ends::kWhenHeld, TxEmpty::kLostUnlessWaiting, 960, nothing, "",
       {}, 2500, 0, 0},
      {"held, no EV_TXEMPTY: the next look", Ends::kWhenHeld, TxEmpty::kNever, 960, nothing, "", {}, 2500, 20, 0},
      {"held, 100 bytes a second: 25 seconds, never 5 without progress", Ends::kWhenHeld, TxEmpty::kKept, 100,
       nothing, "", {}, 2500, 0, 0},
      {"ended once sent", Ends::kWhenSent, TxEmpty::kKept, 960, nothing, "",
       {"WriteFile 452", "ClearCommError 0", "CloseHandle"}, 2500, 0, 0},
      {"held, the printer stops taking bytes", Ends::kWhenHeld, TxEmpty::kKept, 960, stall, kInterrupted,
       {"ClearCommError 1500", "SetCommMask 0", "PurgeComm 5", "CloseHandle"}, 1000, 5040, 5000},
      {"ended once sent, the printer stops taking bytes: each write ends after 5 seconds", Ends::kWhenSent,
       TxEmpty::kKept, 960, stall, kInterrupted, {"WriteFile 1024", "WriteFile 1024", "CloseHandle"}, 1000, 9000,
       8900},
      {"held, the driver cannot tell its queue: not waited for", Ends::kWhenHeld, TxEmpty::kKept, 960,
       [](FakeSerialPortApi& p) { p.FailNext("ClearCommError"); }, "",
       {"WriteFile 452", "ClearCommError 2500", "CloseHandle"}, 0, 0, 0},
      {"held, the port goes away meanwhile", Ends::kWhenHeld, TxEmpty::kKept, 960,
       [](FakeSerialPortApi& p) { p.FailNext("ClearCommError", /*after=*/1); }, kInterrupted,
       {"ClearCommError 2500", "SetCommMask 4", "WaitCommEvent", "ClearCommError 2481", "SetCommMask 0",
        "CloseHandle"}, 19, 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSerialPortApi ports;
    ports.EndWrites(c.ends);
    ports.RaiseTxEmpty(c.tx_empty);
    ports.SendPerSecond(c.per_second);
    // Runs after the general settings, so a case can add its own fault to the chosen driver
    // behaviour.
    c.arrange(ports);
    EXPECT_EQ(Send(ports, "serial:COM3", Ticket(2500)), c.message);
    const Calls& calls = ports.calls();
    if (c.last_calls.size() && c.last_calls.back() == "CloseHandle") {
      ASSERT_GE(calls.size(), c.last_calls.size());
      EXPECT_EQ(Calls(calls.end() - static_cast<long>(c.last_calls.size()), calls.end()), c.last_calls);
    } else if (c.last_calls.size()) {
      // The calls that start the wait.
      auto from = std::find(calls.begin(), calls.end(), c.last_calls.front());
      // Also covers a first call that was not found: the distance to the end is then 0, and the
      // test stops before the range below is built.
      ASSERT_GE(calls.end() - from, static_cast<long>(c.last_calls.size()));
      EXPECT_EQ(Calls(from, from + static_cast<long>(c.last_calls.size())), c.last_calls);
    }
    EXPECT_EQ(calls.back(), "CloseHandle");
    EXPECT_EQ(ports.sent(), c.sent);
    // With nothing sent there is no last byte to measure from, as when the driver cannot report
    // its queue.
    if (ports.sent() > 0) {
      EXPECT_LE(ports.now() - ports.last_sent_at(), c.quiet_at_most);
      EXPECT_GE(ports.now() - ports.last_sent_at(), c.quiet_at_least);
    }
    // An overlapped operation still pending at the close could complete into an OVERLAPPED record
    // that no longer exists.
    EXPECT_FALSE(ports.closed_with_io_pending());
    EXPECT_TRUE(ports.used_only_open_handle());
  }
}

}  // namespace
}  // namespace host
