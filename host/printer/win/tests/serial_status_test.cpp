// The ESC/POS status questions on a COM port against fake ports, for what
// Wine's ports are not made to do here: a printer that answers, stays silent,
// or left an answer in the line.
#include <gtest/gtest.h>

#include "host/printer/win/devices_win.h"
#include "host/printer/win/fake_serial_port_api.h"

namespace host {
namespace {

using Answers = std::array<std::optional<uint8_t>, 4>;

std::vector<uint8_t> Questions(int count) {
  std::vector<uint8_t> bytes;
  for (int n = 1; n <= count; ++n) bytes.insert(bytes.end(), {0x10, 0x04, static_cast<uint8_t>(n)});
  return bytes;
}

TEST(SerialStatusTest, ThePrintersAnswersAreReadAndAnythingElseIsPassedOver) {
  struct Case {
    const char* name;
    Answers answers;
    std::vector<uint8_t> left_in_input;
    std::optional<bool> online;
    std::optional<PaperState> paper;
    int asked;
  };
  const Case cases[] = {
      {"ready", {0x12, 0x12, 0x12, 0x12}, {}, true, PaperState::kOk, 4},
      {"paper out", {0x1A, 0x32, 0x12, 0x72}, {}, false, PaperState::kOut, 4},
      {"a stale paper-out answer and XON before a ready printer", {0x12, 0x12, 0x12, 0x12}, {0x72, 0x11}, true,
       PaperState::kOk, 4},
      {"silent", {}, {}, std::nullopt, std::nullopt, 1},
      {"only a stale byte, then silent", {}, {0x1A}, std::nullopt, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialPortApi ports;
    ports.AnswerEscPos(c.answers);
    ports.LeaveInInput(c.left_in_input);
    const ULONGLONG start = ports.now();
    const PrinterStatus status = QuerySerialPortStatusWith(ports, "serial:COM5");
    EXPECT_EQ(status.online, c.online);
    EXPECT_EQ(status.paper, c.paper);
    EXPECT_EQ(ports.received(), Questions(c.asked));
    // A silent line is given up after one wait for its first answer.
    EXPECT_LE(ports.now() - start, 500u);
    EXPECT_EQ(ports.calls().back(), "CloseHandle");
    EXPECT_TRUE(ports.used_only_open_handle());
  }
}

TEST(SerialStatusTest, AConfirmedPrintAsksAfterTheTicketAndAPlainOneNever) {
  const std::vector<uint8_t> ticket(2500, 'x');
  FakeSerialPortApi confirmed;
  confirmed.AnswerEscPos({0x1A, 0x16, 0x12, 0x12});
  const ConfirmedPrint result = SendToSerialPortConfirmedWith(confirmed, "serial:COM5", ticket);
  EXPECT_EQ(result.outcome, PrintOutcome::kQueued);
  EXPECT_EQ(result.status.cover_open, true);
  std::vector<uint8_t> expected = ticket;
  const std::vector<uint8_t> questions = Questions(4);
  expected.insert(expected.end(), questions.begin(), questions.end());
  EXPECT_EQ(confirmed.received(), expected);

  FakeSerialPortApi plain;
  plain.AnswerEscPos({0x12, 0x12, 0x12, 0x12});
  SendToSerialPortWith(plain, "serial:COM5", ticket);
  EXPECT_EQ(plain.received(), ticket);
  for (const std::string& call : plain.calls()) EXPECT_NE(call.rfind("ReadFile", 0), 0u) << call;
}

// At 9600 baud a ticket takes seconds to go out. The questions of a confirmed
// print must leave only after it, or their answers come after the wait for
// them is over, and a printer without paper would read as unknown.
TEST(SerialStatusTest, AConfirmedPrintAsksOnceTheTicketHasLeftThePort) {
  using Ends = FakeSerialPortApi::WriteEnds;
  using TxEmpty = FakeSerialPortApi::TxEmpty;
  const std::vector<uint8_t> ticket(4096, 'x');
  const std::pair<Ends, TxEmpty> drivers[] = {{Ends::kWhenHeld, TxEmpty::kKept},
                                              {Ends::kWhenHeld, TxEmpty::kLostUnlessWaiting},
                                              {Ends::kWhenHeld, TxEmpty::kNever},
                                              {Ends::kWhenSent, TxEmpty::kNever}};
  for (const auto& [ends, tx_empty] : drivers) {
    SCOPED_TRACE(testing::Message() << "writes end " << static_cast<int>(ends) << ", EV_TXEMPTY "
                                    << static_cast<int>(tx_empty));
    FakeSerialPortApi ports;
    ports.SendPerSecond(960);
    ports.EndWrites(ends);
    ports.RaiseTxEmpty(tx_empty);
    ports.AnswerEscPos({0x1A, 0x32, 0x12, 0x72});
    const ConfirmedPrint result = SendToSerialPortConfirmedWith(ports, "serial:COM5", ticket);
    EXPECT_EQ(result.outcome, PrintOutcome::kQueued);
    EXPECT_EQ(result.status.paper, PaperState::kOut);
    // The first question found the driver empty.
    ASSERT_EQ(ports.held_at_writes().size(), 4u + 4u);
    EXPECT_EQ(ports.held_at_writes()[4], 0u);
    EXPECT_FALSE(ports.closed_with_io_pending());
  }
}

}  // namespace
}  // namespace host
