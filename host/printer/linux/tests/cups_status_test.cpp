// Status and confirmed prints against a private cupsd, whose stateful printer
// reports reasons on its standard error as a backend does, keeps a job waiting,
// or fails, holds, stops or cancels it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "devices.h"
#include "printer_error.h"
#include "private_cupsd.h"

namespace host {
namespace {

using testing::PrivateCupsd;
using namespace std::chrono_literals;

const std::vector<uint8_t> kTicket = {0x1B, 0x40, 'T', 'i', 'c', 'k', 'e', 't', 0x0A, 0x1D, 0x56, 0x00};

// GoogleTest builds a new fixture for each test, so queues and jobs of one test do not reach the
// next. If the scheduler fails to start, the fatal assertion in SetUp keeps the test body from
// running.
class CupsStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cupsd_.Start());
    cupsd_.UseAsDefault();
  }

  // Asks until the status satisfies |wanted| (the scheduler takes a moment to
  // start a job and to read what its backend reports), or five seconds passed.
  template <typename Wanted>
  PrinterStatus StatusOnceItShows(const std::string& device, Wanted wanted) {
    // The do loop asks at least once. When time runs out the last status is returned instead of a
    // failure, so the caller's own expectations report what was actually seen.
    PrinterStatus status;
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    do {
      status = QuerySpoolerStatus(device);
      if (wanted(status)) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < give_up);
    return status;
  }

  PrivateCupsd cupsd_;
};

TEST_F(CupsStatusTest, TheStatusIsWhatTheSchedulerAndThePrinterTell) {
  ASSERT_TRUE(cupsd_.AddQueue("Comptoir"));
  PrinterStatus ready;
  ready.online = true;
  ready.error = "";
  ready.queued_jobs = 0;
  EXPECT_EQ(QuerySpoolerStatus("printer:Comptoir"), ready) << "a raw queue tells nothing of paper or cover";

  ASSERT_TRUE(cupsd_.Run({"cupsdisable", "Comptoir"}));
  // Disabling the queue is expected to change only these two fields, hence the copy of the ready
  // record.
  PrinterStatus stopped = ready;
  stopped.online = false;
  stopped.error = "File d’impression arretee.";
  EXPECT_EQ(QuerySpoolerStatus("printer:Comptoir"), stopped);
  EXPECT_EQ(StatusText(stopped), "File d’impression arretee.");

  ASSERT_TRUE(cupsd_.AddStatefulQueue("Papier"));
  // Set before the ticket is sent, so that the job meets the waiting printer instead of printing
  // straight away.
  ASSERT_TRUE(cupsd_.SetPrinterState("Papier", "wait +media-empty-error +cover-open-report"));
  SendToSpooler("printer:Papier", kTicket);
  PrinterStatus waiting = StatusOnceItShows("printer:Papier", [](const PrinterStatus& s) { return s.paper; });
  EXPECT_EQ(waiting.paper, PaperState::kOut);
  EXPECT_EQ(waiting.cover_open, true);
  EXPECT_EQ(waiting.queued_jobs, 1);
  EXPECT_EQ(StatusText(waiting), "Papier epuise. Capot ouvert. 1 travail en attente.");

  ASSERT_TRUE(cupsd_.SetPrinterState("Papier", "wait -media-empty-error -cover-open-report +media-low-warning"));
  // The condition is a move away from kOut, because merely having a paper value would already be
  // met by the previous state.
  waiting = StatusOnceItShows("printer:Papier", [](const PrinterStatus& s) { return s.paper != PaperState::kOut; });
  EXPECT_EQ(waiting.paper, PaperState::kNearEnd);
  EXPECT_EQ(waiting.cover_open, std::nullopt);
  // A change of reasons alone must not release the job: it is delivered only after the empty state
  // below ends the wait.
  EXPECT_EQ(cupsd_.DeliveredJobs("Papier", 0).size(), 0u);
  ASSERT_TRUE(cupsd_.SetPrinterState("Papier", ""));
  EXPECT_EQ(cupsd_.DeliveredJobs("Papier", 1).size(), 1u);
}

TEST_F(CupsStatusTest, AStatusOfAQueueThatIsGoneFailsAsAPrintDoes) {
  EXPECT_THROW(
      {
        try {
          // The inner handler checks the text, then rethrows so that EXPECT_THROW still sees the
          // exception. Without the rethrow the test would fail even for the right error.
          QuerySpoolerStatus("printer:Absente");
        } catch (const PrinterError& error) {
          EXPECT_STREQ(error.what(), "Imprimante indisponible. Verifiez son installation et sa connexion.");
          throw;
        }
      },
      PrinterError);
}

TEST_F(CupsStatusTest, AConfirmedPrintTellsWhatBecameOfItsJob) {
  struct Case {
    const char* queue;
    const char* printer;
    PrintOutcome outcome;
    std::size_t delivered;
  };
  // A backend failure or a stopped printer leaves the job in the queue, so "fail" and "stop"
  // expect kQueued; only the cancelled job is kFailed. That difference matters to the user, since
  // a queued ticket may still come out and must not be sent again.
  const Case cases[] = {
      {"Prete", "", PrintOutcome::kPrinted, 1},
      {"Retenue", "hold", PrintOutcome::kQueued, 0},
      {"Annulee", "cancel", PrintOutcome::kFailed, 0},
      {"Arretee", "stop", PrintOutcome::kQueued, 0},
      {"Echouee", "fail", PrintOutcome::kQueued, 0},
      {"SansPapier", "wait +media-empty-error", PrintOutcome::kQueued, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    // Each case has a queue of its own, so a job left waiting or a stopped printer cannot affect
    // the next case.
    ASSERT_TRUE(cupsd_.AddStatefulQueue(c.queue));
    ASSERT_TRUE(cupsd_.SetPrinterState(c.queue, c.printer));
    const ConfirmedPrint result = SendToSpoolerConfirmed(std::string("printer:") + c.queue, kTicket);
    EXPECT_EQ(result.outcome, c.outcome) << ConfirmedPrintText(result);
    EXPECT_EQ(cupsd_.DeliveredJobs(c.queue, c.delivered).size(), c.delivered);
  }
}

TEST_F(CupsStatusTest, AJobQueuedForWantOfPaperPrintsOnceWhenPaperIsBack) {
  ASSERT_TRUE(cupsd_.AddStatefulQueue("Caisse"));
  ASSERT_TRUE(cupsd_.SetPrinterState("Caisse", "wait +media-empty-error"));
  // Returns while the job is still held by the printer: the paper reason settles the outcome as
  // kQueued without waiting for the job to end.
  const ConfirmedPrint queued = SendToSpoolerConfirmed("printer:Caisse", kTicket);
  EXPECT_EQ(queued.outcome, PrintOutcome::kQueued);
  EXPECT_EQ(queued.status.paper, PaperState::kOut);
  EXPECT_EQ(ConfirmedPrintText(queued),
            "Ticket en attente : il sortira une fois le probleme regle, ne le renvoyez pas. Papier epuise.");

  ASSERT_TRUE(cupsd_.SetPrinterState("Caisse", "-media-empty-error"));
  // Asks for two jobs where one is expected, so that a second copy of the ticket would show in the
  // size.
  const auto delivered = cupsd_.DeliveredJobs("Caisse", 2);
  ASSERT_EQ(delivered.size(), 1u) << "printed once, never twice";
  EXPECT_EQ(delivered[0], kTicket);
  // The scheduler may still show the old reason after the delivery, so the status is polled until
  // the paper value clears.
  PrinterStatus after = StatusOnceItShows("printer:Caisse", [](const PrinterStatus& s) { return !s.paper; });
  EXPECT_EQ(after.paper, std::nullopt);
  EXPECT_EQ(after.queued_jobs, 0);
}

}  // namespace
}  // namespace host
