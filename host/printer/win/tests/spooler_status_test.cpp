// The spooler's printer and job states against the fake spooler, for the states
// that Wine's spooler never shows: paper out, door open, jobs stopped on an error.
#include <gtest/gtest.h>

#include "host/printer/printer_error.h"
#include "host/printer/win/devices_win.h"
#include "host/printer/win/fake_spooler.h"

namespace host {
namespace {

// The outcome does not depend on these bytes; they only have to reach the spooler unchanged.
const std::vector<uint8_t> kTicket = {0x1B, 0x40, 'T', 0x0A};

// The state bits report trouble, not good order, so a ready printer gives online but leaves paper
// and cover unknown. A specific cause wins over the general error bit: paper out together with
// ERROR yields no error text, and a jam yields its own.
TEST(SpoolerStatusTest, ThePrintersStateBitsAreReadAsTheStatus) {
  struct Case {
    const char* name;
    DWORD status;
    DWORD attributes;
    std::optional<bool> online;
    std::optional<PaperState> paper;
    std::optional<bool> cover;
    std::string error;
  };
  const Case cases[] = {
      {"ready", 0, 0, true, std::nullopt, std::nullopt, ""},
      {"paper out", PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_ERROR, 0, true, PaperState::kOut, std::nullopt, ""},
      {"door open", PRINTER_STATUS_DOOR_OPEN, 0, true, std::nullopt, true, ""},
      {"offline", PRINTER_STATUS_OFFLINE, 0, false, std::nullopt, std::nullopt, ""},
      {"work offline", 0, PRINTER_ATTRIBUTE_WORK_OFFLINE, false, std::nullopt, std::nullopt, ""},
      {"paused", PRINTER_STATUS_PAUSED, 0, false, std::nullopt, std::nullopt, "File d’impression arretee."},
      {"jammed", PRINTER_STATUS_PAPER_JAM | PRINTER_STATUS_ERROR, 0, true, std::nullopt, std::nullopt,
       "Bourrage papier."},
      {"error", PRINTER_STATUS_ERROR, 0, true, std::nullopt, std::nullopt, "L’imprimante signale une erreur."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSpooler spooler;
    spooler.AddPrinter(L"Caisse");
    // The 3 is the number of waiting jobs and must come back as queued_jobs.
    spooler.SetPrinterState(c.status, c.attributes, 3);
    const PrinterStatus status = QuerySpoolerStatusWith(spooler, "printer:Caisse");
    EXPECT_EQ(status.online, c.online);
    EXPECT_EQ(status.paper, c.paper);
    EXPECT_EQ(status.cover_open, c.cover);
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(status.queued_jobs, 3);
    // Stays unknown in all these cases, as none of the spooler's states tells about a cash drawer.
    EXPECT_EQ(status.drawer_open, std::nullopt);
    EXPECT_EQ(spooler.calls().back(), "ClosePrinter");
  }
  FakeSpooler empty;
  // A printer that cannot be opened is an exception, not a status of offline.
  EXPECT_THROW(QuerySpoolerStatusWith(empty, "printer:Absente"), PrinterError);
}

TEST(SpoolerStatusTest, AConfirmedPrintFollowsItsJobUntilItLeavesTheQueueOrStops) {
  using Step = FakeSpooler::JobStep;
  // An empty step stands for a job that the spooler no longer knows.
  const std::optional<DWORD> gone;
  struct Case {
    const char* name;
    DWORD printer_status;
    std::vector<Step> job;
    PrintOutcome outcome;
    std::optional<PaperState> paper;
    std::string error;
  };
  // A job that leaves the queue counts as printed, and so does one kept with COMPLETE set. A job
  // that stops but remains is kQueued, since it may still print later; one being deleted is
  // kFailed. In "queue paused" the job itself shows no trouble, and the printer's own state
  // decides.
  const Case cases[] = {
      {"gone at once", 0, {{gone}}, PrintOutcome::kPrinted, std::nullopt, ""},
      {"spooled, printing, gone",
       0,
       {{JOB_STATUS_SPOOLING}, {JOB_STATUS_PRINTING}, {JOB_STATUS_PRINTING}, {gone}},
       PrintOutcome::kPrinted,
       std::nullopt,
       ""},
      {"kept once printed", 0, {{JOB_STATUS_PRINTING}, {JOB_STATUS_COMPLETE | 0x2000 /* JOB_STATUS_RETAINED */}},
       PrintOutcome::kPrinted, std::nullopt, ""},
      {"paper out while printing", 0, {{JOB_STATUS_PRINTING}, {JOB_STATUS_PRINTING | JOB_STATUS_PAPEROUT}},
       PrintOutcome::kQueued, PaperState::kOut, ""},
      {"the port monitor's own words", 0, {{JOB_STATUS_ERROR, L"Capot de l’imprimante ouvert"}},
       PrintOutcome::kQueued, std::nullopt, "Capot de l’imprimante ouvert"},
      {"blocked", 0, {{JOB_STATUS_BLOCKED_DEVQ}}, PrintOutcome::kQueued, std::nullopt,
       "Le pilote ne peut pas imprimer ce ticket."},
      {"job paused", 0, {{JOB_STATUS_PAUSED}}, PrintOutcome::kQueued, std::nullopt, ""},
      {"queue paused", PRINTER_STATUS_PAUSED, {{0}}, PrintOutcome::kQueued, std::nullopt,
       "File d’impression arretee."},
      {"deleted by someone", 0, {{JOB_STATUS_DELETING}}, PrintOutcome::kFailed, std::nullopt, ""},
      {"printing without end", 0, {{JOB_STATUS_PRINTING}}, PrintOutcome::kUnknown, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSpooler spooler;
    spooler.AddPrinter(L"Caisse");
    spooler.SetPrinterState(c.printer_status, 0, 1);
    spooler.ScriptJob(c.job);
    const ConfirmedPrint result = SendToSpoolerConfirmedWith(spooler, "printer:Caisse", kTicket);
    EXPECT_EQ(result.outcome, c.outcome) << ConfirmedPrintText(result);
    EXPECT_EQ(result.status.paper, c.paper);
    // An absent error would read as "?" and fail, so a case without a message needs a present but
    // empty text.
    EXPECT_EQ(result.status.error.value_or("?"), c.error);
    // Holds for all outcomes, failed ones included: they describe what became of the job after the
    // whole ticket was handed over.
    EXPECT_EQ(spooler.received(), kTicket);
    if (c.outcome == PrintOutcome::kUnknown) {
      // Ten seconds without any change, then no more.
      EXPECT_GE(spooler.now(), 10000u);
      // Time is read from the fake spooler; the 500 ms above the limit leave room for the last
      // look at the job.
      EXPECT_LT(spooler.now(), 10500u);
    }
  }
}

}  // namespace
}  // namespace host
