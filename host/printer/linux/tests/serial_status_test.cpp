// The status questions and confirmed prints on a tty, against a virtual ESC/POS
// printer on the far end of a socat pty pair.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "devices.h"
#include "printer_error.h"
#include "socat_pty_pair.h"
#include "virtual_escpos_printer.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using testing::SocatPtyPair;
using testing::VirtualEscPosPrinter;
using namespace std::chrono_literals;

// A ticket of |size| bytes that never holds DLE (0x10), so that no status
// question can hide in it.
std::vector<uint8_t> Ticket(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The i / 256 term shifts the pattern in each block of 256 bytes (byte 0 is 0, byte 256 is 1),
    // so a lost or swapped block shows.
    bytes[i] = static_cast<uint8_t>(i * 131 + i / 256);
    if (bytes[i] == 0x10) bytes[i] = 0x11;
  }
  return bytes;
}

// Builds the ESC/POS status requests DLE EOT n for n from 1 to count, three bytes each:
// Questions(1) is 10 04 01.
std::vector<uint8_t> Questions(int count) {
  std::vector<uint8_t> bytes;
  for (int n = 1; n <= count; ++n) bytes.insert(bytes.end(), {0x10, 0x04, static_cast<uint8_t>(n)});
  return bytes;
}

// An empty optional means unknown, which is not the same as a known false, nor as an empty error
// text, which means that no error was reported.
PrinterStatus Status(std::optional<bool> online, std::optional<PaperState> paper, std::optional<bool> cover,
                     std::optional<bool> drawer, std::optional<std::string> error) {
  PrinterStatus status;
  status.online = online;
  status.paper = paper;
  status.cover_open = cover;
  status.drawer_open = drawer;
  status.error = std::move(error);
  return status;
}

// Joins the transport's near end, named like a Bluetooth port, to a virtual printer on the far
// end. The order matters: the pair needs the folder, and the printer can open its path only once
// the pair runs. TearDown undoes this in reverse.
class SerialStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tillbrio-escpos.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    pair_ = std::make_unique<SocatPtyPair>(folder_ + "/rfcomm0", folder_ + "/printer");
    ASSERT_TRUE(pair_->started());
    printer_ = std::make_unique<VirtualEscPosPrinter>(pair_->far_path());
    ASSERT_TRUE(printer_->opened());
    id_ = "serial:" + pair_->near_path();
  }
  void TearDown() override {
    printer_.reset();
    pair_.reset();
    fs::remove_all(folder_);
  }

  std::string folder_;
  std::unique_ptr<SocatPtyPair> pair_;
  std::unique_ptr<VirtualEscPosPrinter> printer_;
  std::string id_;
};

TEST_F(SerialStatusTest, EachStateOfThePrinterIsReadAsItIs) {
  const std::optional<std::string> no_error = "";
  struct Case {
    const char* name;
    VirtualEscPosPrinter::State state;
    PrinterStatus expected;
  };
  const Case cases[] = {
      {"ready", VirtualEscPosPrinter::kReady, Status(true, PaperState::kOk, false, false, no_error)},
      {"paper near its end", VirtualEscPosPrinter::kPaperNearEnd,
       Status(true, PaperState::kNearEnd, false, false, no_error)},
      {"paper out", VirtualEscPosPrinter::kPaperOut, Status(false, PaperState::kOut, false, false, no_error)},
      {"cover open", VirtualEscPosPrinter::kCoverOpen, Status(false, PaperState::kOk, true, false, no_error)},
      {"offline", VirtualEscPosPrinter::kOffline, Status(false, PaperState::kOk, false, false, no_error)},
      {"drawer open", VirtualEscPosPrinter::kDrawerOpen, Status(true, PaperState::kOk, false, true, no_error)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same printer serves all the cases, so what it receives adds up over the loop.
    printer_->SetState(c.state);
    EXPECT_EQ(QuerySerialPortStatus(id_), c.expected);
  }
  // Asking wrote the four questions each time, and nothing else.
  std::vector<uint8_t> expected;
  // Six cases of four three-byte questions make 72 bytes; any extra byte written while asking
  // would break the equality.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::vector<uint8_t> round = Questions(4);
    expected.insert(expected.end(), round.begin(), round.end());
  }
  EXPECT_EQ(printer_->received(), expected);
}

TEST_F(SerialStatusTest, ALineThatDoesNotAnswerInTimeIsUnknownAndItsLateAnswerIsNotTakenNextTime) {
  printer_->AnswerAfter(std::nullopt);
  EXPECT_EQ(QuerySerialPortStatus(id_), PrinterStatus()) << "silent";
  EXPECT_EQ(printer_->questions(), 1) << "one unanswered question ends the round";

  printer_->SetState(VirtualEscPosPrinter::kPaperOut);
  // The delay must be longer than the query waits, yet shorter than that wait plus the sleep
  // below; otherwise the answer would be in time, or not yet in the line when the next query
  // starts.
  printer_->AnswerAfter(900ms);
  EXPECT_EQ(QuerySerialPortStatus(id_), PrinterStatus()) << "late";
  // The late "paper out" answer arrives once nobody waits for it any more, and
  // stays in the line while the paper is put back.
  std::this_thread::sleep_for(700ms);
  printer_->SetState(VirtualEscPosPrinter::kReady);
  printer_->AnswerAfter(0ms);
  // Paper out here would mean that the stale answer was taken for the new one.
  EXPECT_EQ(QuerySerialPortStatus(id_), Status(true, PaperState::kOk, false, false, ""));
}

TEST_F(SerialStatusTest, StaleBytesAndBytesThatAreNoAnswerArePassedOver) {
  // What a former question's answer left in the line says "paper out"; the
  // printer is ready now, and speaks XON before each answer.
  printer_->SendUnasked(VirtualEscPosPrinter::kPaperOut[0]);
  printer_->SendUnasked(VirtualEscPosPrinter::kPaperOut[3]);
  // Gives the two bytes time to cross socat, so that they are in the line before the first query
  // starts.
  std::this_thread::sleep_for(200ms);
  // An ESC/POS status byte has bits 1 and 4 set and bits 0 and 7 clear. These three values (XON,
  // XOFF and 0xFF) all have bit 0 set, so none can pass for an answer.
  for (uint8_t noise : {0x11, 0x13, 0xFF}) {
    SCOPED_TRACE(noise);
    printer_->SendBeforeEachAnswer(noise);
    EXPECT_EQ(QuerySerialPortStatus(id_), Status(true, PaperState::kOk, false, false, ""));
  }
}

TEST_F(SerialStatusTest, AConfirmedPrintAsksOnceTheWholeTicketHasGone) {
  struct Case {
    const char* name;
    std::function<void(VirtualEscPosPrinter&)> arrange;
    PrintOutcome outcome;
    std::optional<PaperState> paper;
  };
  // The outcome follows the state at the time of asking: ready or low paper is printed, paper out
  // or an open cover is queued, and silence is unknown. The third case changes state after 30000
  // of 65536 bytes, so a status taken before the ticket would miss it.
  const Case cases[] = {
      {"ready", [](VirtualEscPosPrinter&) {}, PrintOutcome::kPrinted, PaperState::kOk},
      {"paper near its end", [](VirtualEscPosPrinter& p) { p.SetState(VirtualEscPosPrinter::kPaperNearEnd); },
       PrintOutcome::kPrinted, PaperState::kNearEnd},
      {"paper out in the middle of the ticket",
       [](VirtualEscPosPrinter& p) { p.ChangeStateAfter(30000, VirtualEscPosPrinter::kPaperOut); },
       PrintOutcome::kQueued, PaperState::kOut},
      {"cover open", [](VirtualEscPosPrinter& p) { p.SetState(VirtualEscPosPrinter::kCoverOpen); },
       PrintOutcome::kQueued, PaperState::kOk},
      {"silent", [](VirtualEscPosPrinter& p) { p.AnswerAfter(std::nullopt); }, PrintOutcome::kUnknown,
       std::nullopt},
  };
  const std::vector<uint8_t> ticket = Ticket(65536);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new printer starts with nothing received and no state from the previous case, so the
    // comparison below covers this ticket alone.
    printer_ = std::make_unique<VirtualEscPosPrinter>(pair_->far_path());
    c.arrange(*printer_);
    const ConfirmedPrint result = SendToSerialPortConfirmed(id_, ticket);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.status.paper, c.paper);
    // The questions came after the last byte of the ticket, not inside it.
    const int asked = c.outcome == PrintOutcome::kUnknown ? 1 : 4;
    std::vector<uint8_t> expected = ticket;
    // A silent printer gets only the first question, as its missing answer ends the round: 65536 +
    // 3 bytes in all, against 65536 + 12 for one that answers.
    const std::vector<uint8_t> questions = Questions(asked);
    expected.insert(expected.end(), questions.begin(), questions.end());
    // The printer reads at its own pace on the far side of socat, so its count may lag behind the
    // return of the call.
    ASSERT_TRUE(printer_->WaitForBytes(expected.size(), 2000ms));
    EXPECT_TRUE(printer_->received() == expected);
  }
}

TEST_F(SerialStatusTest, APlainPrintWritesTheTicketAloneAndReadsNothing) {
  const std::vector<uint8_t> ticket = Ticket(4096);
  // A paper-out byte waiting in the line must not stop a plain print, which has no use for
  // answers.
  printer_->SendUnasked(VirtualEscPosPrinter::kPaperOut[0]);
  SendToSerialPort(id_, ticket);
  ASSERT_TRUE(printer_->WaitForBytes(ticket.size(), 2000ms));
  // WaitForBytes is satisfied by the ticket alone; this pause lets a question sent after it arrive
  // and be noticed.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(printer_->received() == ticket);
  EXPECT_EQ(printer_->questions(), 0);
}

}  // namespace
}  // namespace host
