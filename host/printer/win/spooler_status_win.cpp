// What the Windows spooler tells of a printer and of a job. The spooler does
// not poll devices: a printer's state changes only while a job goes through its
// port monitor, and some drivers always report "ready". So paper and cover are
// known only when a state bit reports them, and an idle printer's "online"
// means only that its queue is able to print, as for a CUPS queue.
#include <vector>

#include "host/printer/printer_error.h"
#include "host/printer/win/devices_win.h"
#include "host/printer/win/text_conversion.h"

namespace host {
namespace {

constexpr size_t kPrinterPrefixLength = 8;  // "printer:"
constexpr char kPrinterUnavailable[] = "Imprimante Windows indisponible. Verifiez son installation et sa connexion.";
constexpr char kQueuePaused[] = "File d’impression arretee.";
constexpr char kJobHeld[] = "Ticket retenu dans la file d’impression.";
constexpr char kJobDeleted[] =
    "Le ticket a ete annule dans la file d’impression. Verifiez l’imprimante avant de le renvoyer.";
// A spooler record is a structure and a few texts; anything larger is not one.
constexpr DWORD kMaxInfoBytes = 0x100000;
// As for CUPS: how long a job may make no progress, and how often it is looked at.
constexpr ULONGLONG kFollowTimeLimitMs = 10000;
constexpr DWORD kFollowIntervalMs = 100;
// More jobs than any receipt printer's queue holds.
constexpr DWORD kMaxListedJobs = 4096;

// Job states that stop a job until someone acts; mingw-w64 names them all.
constexpr DWORD kJobStopped = JOB_STATUS_PAPEROUT | JOB_STATUS_OFFLINE | JOB_STATUS_ERROR | JOB_STATUS_BLOCKED_DEVQ |
                              JOB_STATUS_USER_INTERVENTION;

class PrinterHandle {
 public:
  PrinterHandle(Spooler& spooler, const std::string& device_id) : spooler_(spooler) {
    const std::wstring name =
        Utf8ToWide(device_id.size() > kPrinterPrefixLength ? device_id.substr(kPrinterPrefixLength) : std::string());
    if (!spooler_.Open(name.c_str(), &handle_)) throw PrinterError(kPrinterUnavailable);
  }
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;
  ~PrinterHandle() { spooler_.Close(handle_); }
  HANDLE get() const { return handle_; }

 private:
  Spooler& spooler_;
  HANDLE handle_ = nullptr;
};

// Calls |get| twice, as the spooler's calls want: once for the size, once to
// fill a buffer of that size, aligned for the record's pointers. Empty when
// either call fails.
template <typename Record, typename Get>
std::vector<Record> Fetch(Get get) {
  DWORD needed = 0;
  get(nullptr, 0, &needed);
  if (needed < sizeof(Record) || needed > kMaxInfoBytes) return {};
  std::vector<Record> records((needed + sizeof(Record) - 1) / sizeof(Record));
  if (!get(reinterpret_cast<BYTE*>(records.data()), needed, &needed)) return {};
  return records;
}

struct PrinterState {
  DWORD status = 0;
  DWORD attributes = 0;
  DWORD jobs = 0;
  bool operator==(const PrinterState&) const = default;
};

std::optional<PrinterState> AskPrinter(Spooler& spooler, HANDLE printer) {
  const auto records = Fetch<PRINTER_INFO_2W>([&](BYTE* buffer, DWORD size, DWORD* needed) {
    return spooler.GetPrinterInfo(printer, 2, buffer, size, needed);
  });
  if (records.empty()) return std::nullopt;
  return PrinterState{records[0].Status, records[0].Attributes, records[0].cJobs};
}

PrinterStatus StatusFromPrinter(const PrinterState& printer) {
  PrinterStatus status;
  const bool paused = printer.status & PRINTER_STATUS_PAUSED;
  status.online = !paused && !(printer.status & (PRINTER_STATUS_OFFLINE | PRINTER_STATUS_NOT_AVAILABLE)) &&
                  !(printer.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE);
  if (printer.status & PRINTER_STATUS_PAPER_OUT) status.paper = PaperState::kOut;
  if (printer.status & PRINTER_STATUS_DOOR_OPEN) status.cover_open = true;
  status.error = "";
  if (printer.status & PRINTER_STATUS_PAPER_JAM) {
    status.error = "Bourrage papier.";
  } else if (printer.status & PRINTER_STATUS_USER_INTERVENTION) {
    status.error = "L’imprimante demande une intervention.";
  } else if ((printer.status & PRINTER_STATUS_ERROR) && !status.paper && !status.cover_open) {
    status.error = "L’imprimante signale une erreur.";
  } else if (paused) {
    status.error = kQueuePaused;
  }
  status.queued_jobs = printer.jobs;
  return status;
}

struct JobState {
  DWORD status = 0;
  DWORD pages_printed = 0;
  std::string text;  // the port monitor's own words, which take precedence
  bool operator==(const JobState&) const = default;
};

// The job as the spooler has it, or empty once it has left the queue.
std::optional<JobState> AskJob(Spooler& spooler, HANDLE printer, DWORD job_id) {
  const auto records = Fetch<JOB_INFO_1W>([&](BYTE* buffer, DWORD size, DWORD* needed) {
    return spooler.GetJobInfo(printer, job_id, 1, buffer, size, needed);
  });
  if (records.empty()) return std::nullopt;
  JobState job{records[0].Status, records[0].PagesPrinted, {}};
  if (records[0].pStatus != nullptr) job.text = WideToUtf8(records[0].pStatus);
  return job;
}

// Whether the queue still lists job |job_id|; empty when it cannot be asked.
// GetJobW failing does not tell on its own: the reference gives
// ERROR_INVALID_PARAMETER for a job that is gone, but other spoolers (Wine's)
// leave the error unset, and a refused access fails the same way.
std::optional<bool> QueueLists(Spooler& spooler, HANDLE printer, DWORD job_id) {
  DWORD needed = 0;
  DWORD returned = 0;
  if (spooler.EnumerateJobs(printer, 0, kMaxListedJobs, 1, nullptr, 0, &needed, &returned)) return false;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(JOB_INFO_1W) || needed > kMaxInfoBytes) {
    return std::nullopt;
  }
  std::vector<JOB_INFO_1W> jobs((needed + sizeof(JOB_INFO_1W) - 1) / sizeof(JOB_INFO_1W));
  if (!spooler.EnumerateJobs(printer, 0, kMaxListedJobs, 1, reinterpret_cast<BYTE*>(jobs.data()), needed, &needed,
                             &returned)) {
    return std::nullopt;
  }
  for (DWORD i = 0; i < returned && i < jobs.size(); ++i) {
    if (jobs[i].JobId == job_id) return true;
  }
  return false;
}

// What a job in the queue has become, or nullopt while it is on its way.
std::optional<ConfirmedPrint> OutcomeFromJob(const JobState& job, const PrinterStatus& printer) {
  ConfirmedPrint result;
  result.status = printer;
  if (job.status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) {
    result.outcome = PrintOutcome::kPrinted;
    return result;
  }
  if (job.status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) {
    result.outcome = PrintOutcome::kFailed;
    result.detail = kJobDeleted;
    return result;
  }
  if (job.status & kJobStopped) {
    // The job's own state tells what the printer's may not yet show.
    if (job.status & JOB_STATUS_PAPEROUT) result.status.paper = PaperState::kOut;
    if (job.status & JOB_STATUS_OFFLINE) result.status.online = false;
    if (job.status & (JOB_STATUS_ERROR | JOB_STATUS_BLOCKED_DEVQ | JOB_STATUS_USER_INTERVENTION) &&
        result.status.error && result.status.error->empty()) {
      result.status.error = !job.text.empty()                          ? job.text
                            : (job.status & JOB_STATUS_BLOCKED_DEVQ)   ? "Le pilote ne peut pas imprimer ce ticket."
                            : (job.status & JOB_STATUS_USER_INTERVENTION) ? "L’imprimante demande une intervention."
                                                                          : "L’imprimante signale une erreur.";
    }
    result.outcome = PrintOutcome::kQueued;
    return result;
  }
  if (job.status & JOB_STATUS_PAUSED) {
    result.outcome = PrintOutcome::kQueued;
    result.detail = kJobHeld;
    return result;
  }
  if (HoldsPrinting(printer)) {
    result.outcome = PrintOutcome::kQueued;
    return result;
  }
  return std::nullopt;
}

}  // namespace

PrinterStatus QuerySpoolerStatusWith(Spooler& spooler, const std::string& device_id) {
  PrinterHandle printer(spooler, device_id);
  const std::optional<PrinterState> state = AskPrinter(spooler, printer.get());
  if (!state) return PrinterStatus();
  return StatusFromPrinter(*state);
}

ConfirmedPrint SendToSpoolerConfirmedWith(Spooler& spooler, const std::string& device_id,
                                          const std::vector<uint8_t>& bytes) {
  const DWORD job_id = SendToSpoolerWith(spooler, device_id, bytes);
  ConfirmedPrint unknown;
  // The ticket is in the queue: from here on nothing fails, at worst the
  // outcome stays unknown.
  try {
    PrinterHandle printer(spooler, device_id);
    std::optional<std::pair<JobState, PrinterState>> seen;
    ULONGLONG last_change = spooler.Now();
    for (;;) {
      const std::optional<PrinterState> state = AskPrinter(spooler, printer.get());
      if (state) unknown.status = StatusFromPrinter(*state);
      const std::optional<JobState> job = AskJob(spooler, printer.get(), job_id);
      if (!job) {
        // Gone from the queue: a printed job is deleted unless documents are
        // kept, and then it reads COMPLETE or PRINTED below.
        if (QueueLists(spooler, printer.get(), job_id) != false) return unknown;
        unknown.outcome = PrintOutcome::kPrinted;
        return unknown;
      }
      if (!state) return unknown;
      if (std::optional<ConfirmedPrint> outcome = OutcomeFromJob(*job, unknown.status)) return *outcome;
      if (!seen || seen->first != *job || seen->second != *state) {
        seen.emplace(*job, *state);
        last_change = spooler.Now();
      } else if (spooler.Now() - last_change >= kFollowTimeLimitMs) {
        return unknown;
      }
      spooler.Wait(kFollowIntervalMs);
    }
  } catch (const PrinterError&) {
    return unknown;
  }
}

PrinterStatus QuerySpoolerStatus(const std::string& device_id) {
  return QuerySpoolerStatusWith(SystemSpooler(), device_id);
}

ConfirmedPrint SendToSpoolerConfirmed(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  return SendToSpoolerConfirmedWith(SystemSpooler(), device_id, bytes);
}

}  // namespace host
