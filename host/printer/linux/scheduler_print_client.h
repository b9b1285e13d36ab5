// CupsPrintClient on the default CUPS scheduler, through libcups.
#pragma once

#include <string>

#include "cups_connection.h"
#include "cups_print_client.h"

namespace host {

// One connection to the scheduler, opened by OpenQueue and closed with the
// object. Used by one thread at a time; every call blocks until the scheduler
// answers, or gives up after kSchedulerTimeLimit without progress.
class SchedulerPrintClient final : public CupsPrintClient {
 public:
  SchedulerPrintClient() = default;
  SchedulerPrintClient(const SchedulerPrintClient&) = delete;
  SchedulerPrintClient& operator=(const SchedulerPrintClient&) = delete;

  bool OpenQueue(const std::string& queue) override;
  int CreateJob(const std::string& title) override;
  bool StartDocument(int job_id, const std::string& title, const std::string& format) override;
  bool WriteDocument(const uint8_t* data, std::size_t size) override;
  bool FinishDocument() override;
  void CancelJob(int job_id) override;
  bool AskedForPassword() const override { return asked_for_password_; }

 private:
  // Whether the request just made succeeded, given its response (null when none
  // came); remembers a refusal for want of a password.
  bool Succeeded(ipp_t* response);
  // The same for a request that failed without a response.
  void NoteFailure();

  std::string queue_;
  std::string queue_uri_;
  CupsHttp http_;
  bool asked_for_password_ = false;
};

}  // namespace host
