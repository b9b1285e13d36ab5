// The CUPS requests that one raw job is made of, in the order that the spooler
// transport makes them. The scheduler implementation talks to the real CUPS; the
// fake beside it stands in for the failures that a real scheduler cannot be made
// to produce on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class CupsPrintClient {
 public:
  virtual ~CupsPrintClient() = default;

  // Reaches the scheduler and checks that queue |queue| exists. Every other call
  // is about this queue and comes only after this one succeeded.
  [[nodiscard]] virtual bool OpenQueue(const std::string& queue) = 0;
  // Creates a job named |title|; returns its id, or 0 when none was created.
  [[nodiscard]] virtual int CreateJob(const std::string& title) = 0;
  // Starts the job's one and only document, of MIME type |format|.
  [[nodiscard]] virtual bool StartDocument(int job_id, const std::string& title, const std::string& format) = 0;
  // Sends |size| bytes of the document; all of them, or fails.
  [[nodiscard]] virtual bool WriteDocument(const uint8_t* data, std::size_t size) = 0;
  // Ends the document and waits for the scheduler's answer on the whole job:
  // true only once the scheduler has confirmed that it took the job.
  [[nodiscard]] virtual bool FinishDocument() = 0;
  // Cancels job |job_id| when anything failed after it was created; a failure
  // here has nothing left to report.
  virtual void CancelJob(int job_id) = 0;
  // Whether the request that failed last was refused for want of a user and
  // password, which this program never gives.
  [[nodiscard]] virtual bool AskedForPassword() const = 0;
};

}  // namespace host
