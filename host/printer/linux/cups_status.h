// What CUPS tells of a queue and of a job: the printer's state and reasons and
// the queue's pending jobs as a status record, and a job's state as the outcome
// of a confirmed print.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cups_connection.h"
#include "host/printer/printer_status.h"

namespace host {

// IPP's printer-state and job-state values.
enum class CupsPrinterState { kIdle = 3, kProcessing = 4, kStopped = 5 };
enum class CupsJobState {
  kPending = 3,
  kHeld = 4,
  kProcessing = 5,
  kStopped = 6,
  kCanceled = 7,
  kAborted = 8,
  kCompleted = 9
};

struct CupsQueueState {
  int printer_state = 0;
  std::vector<std::string> reasons;  // printer-state-reasons, "none" left out
  std::optional<int> queued_jobs;
  friend bool operator==(const CupsQueueState&, const CupsQueueState&) = default;
};

struct CupsJobInfo {
  int state = 0;
  std::vector<std::string> reasons;  // job-state-reasons
  friend bool operator==(const CupsJobInfo&, const CupsJobInfo&) = default;
};

// The status record of a queue. "Online" is the print system's view: false
// while the queue is stopped or the printer reports itself offline or paused.
// Paper and cover are known only when the printer reports them through a
// reason (raw queues whose backend tells nothing leave them unknown); an error
// is any other reason with the "-error" suffix, or the stopped queue itself.
PrinterStatus StatusFromQueue(const CupsQueueState& queue);

// What a confirmed print has become, given its job and its queue as they are
// now, or nullopt while it is still on its way (pending behind other jobs, or
// printing with nothing that holds it).
std::optional<ConfirmedPrint> OutcomeFromJob(const CupsJobInfo& job, const CupsQueueState& queue);

// Asks the scheduler on |http| about queue |queue|; nullopt when it does not answer.
std::optional<CupsQueueState> AskQueueState(http_t* http, const std::string& queue);

// Asks the scheduler on |http| about job |job_id|; nullopt when it does not answer.
std::optional<CupsJobInfo> AskJobInfo(http_t* http, int job_id);

}  // namespace host
