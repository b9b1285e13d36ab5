// The spooler transport on Linux: a raw CUPS job, where Windows makes a RAW
// spool job. The texts are the Windows ones, without the word "Windows".
#include <chrono>
#include <thread>

#include "cups_status.h"
#include "device_name.h"
#include "devices.h"
#include "printer_error.h"
#include "scheduler_print_client.h"
#include "spooler_job.h"

namespace host {
namespace {

// How long a confirmed print follows a job that makes no progress: neither the
// job nor its queue changed. A ticket that prints changes state well within it.
constexpr std::chrono::seconds kFollowTimeLimit{10};
// How often the job is looked at meanwhile; a local scheduler answers at once.
constexpr std::chrono::milliseconds kFollowInterval{100};

std::string QueueOf(const std::string& device_id) { return DeviceNameFrom(device_id, sizeof("printer:") - 1); }

// Follows job |job_id| of |queue| until OutcomeFromJob tells what became of it,
// or until it made no progress for kFollowTimeLimit. A scheduler that stops
// answering leaves the outcome unknown: the job was accepted all the same.
ConfirmedPrint FollowJob(const std::string& queue, int job_id) {
  using Clock = std::chrono::steady_clock;
  ConfirmedPrint unknown;
  CupsHttp http = ConnectToScheduler();
  if (!http) return unknown;
  std::optional<std::pair<CupsJobInfo, CupsQueueState>> seen;
  Clock::time_point last_change = Clock::now();
  for (;;) {
    const std::optional<CupsJobInfo> job = AskJobInfo(http.get(), job_id);
    const std::optional<CupsQueueState> state = job ? AskQueueState(http.get(), queue) : std::nullopt;
    if (!job || !state) return unknown;
    if (std::optional<ConfirmedPrint> outcome = OutcomeFromJob(*job, *state)) return *outcome;
    unknown.status = StatusFromQueue(*state);
    if (!seen || seen->first != *job || seen->second != *state) {
      seen.emplace(*job, *state);
      last_change = Clock::now();
    } else if (Clock::now() - last_change >= kFollowTimeLimit) {
      return unknown;
    }
    std::this_thread::sleep_for(kFollowInterval);
  }
}

}  // namespace

void SendToSpooler(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  SchedulerPrintClient client;
  SendRawJob(client, QueueOf(device_id), bytes);
}

PrinterStatus QuerySpoolerStatus(const std::string& device_id) {
  CupsHttp http = ConnectToScheduler();
  if (!http) throw PrinterError(kQueueUnavailable);
  const std::optional<CupsQueueState> state = AskQueueState(http.get(), QueueOf(device_id));
  if (!state) throw PrinterError(kQueueUnavailable);
  return StatusFromQueue(*state);
}

ConfirmedPrint SendToSpoolerConfirmed(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  const std::string queue = QueueOf(device_id);
  int job_id = 0;
  {
    SchedulerPrintClient client;
    job_id = SendRawJob(client, queue, bytes);
  }
  return FollowJob(queue, job_id);
}

}  // namespace host
