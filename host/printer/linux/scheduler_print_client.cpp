#include "scheduler_print_client.h"

namespace host {

bool SchedulerPrintClient::OpenQueue(const std::string& queue) {
  queue_ = queue;
  queue_uri_ = QueueUri(queue);
  if (queue_uri_.empty()) return false;
  http_ = ConnectToScheduler();
  if (!http_) return false;

  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queue_uri_.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  IppMessage response(cupsDoRequest(http_.get(), request, "/"));
  return Succeeded(response.get());
}

int SchedulerPrintClient::CreateJob(const std::string& title) {
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queue_uri_.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  IppMessage response(cupsDoRequest(http_.get(), request, "/"));
  if (!Succeeded(response.get())) return 0;
  ipp_attribute_t* job_id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  return job_id != nullptr ? ippGetInteger(job_id, 0) : 0;
}

bool SchedulerPrintClient::StartDocument(int job_id, const std::string& title, const std::string& format) {
  if (cupsStartDocument(http_.get(), queue_.c_str(), job_id, title.c_str(), format.c_str(),
                        /*last_document=*/1) == HTTP_STATUS_CONTINUE) {
    return true;
  }
  NoteFailure();
  return false;
}

bool SchedulerPrintClient::WriteDocument(const uint8_t* data, std::size_t size) {
  if (cupsWriteRequestData(http_.get(), reinterpret_cast<const char*>(data), size) == HTTP_STATUS_CONTINUE) {
    return true;
  }
  NoteFailure();
  return false;
}

bool SchedulerPrintClient::FinishDocument() {
  // What cupsFinishDocument does, but judged by the answer itself: when none
  // comes, cupsFinishDocument reports the success of the request before, and a
  // job that a hung scheduler never confirmed would pass for printed.
  const std::string resource = "/printers/" + queue_;
  IppMessage response(cupsGetResponse(http_.get(), resource.c_str()));
  return Succeeded(response.get());
}

void SchedulerPrintClient::CancelJob(int job_id) {
  // The job's own connection may be stuck in the middle of a request that
  // failed, so the cancellation goes through a fresh one.
  http_.reset();
  CupsHttp http = ConnectToScheduler();
  if (!http) return;
  cupsCancelJob2(http.get(), queue_.c_str(), job_id, /*purge=*/0);
}

bool SchedulerPrintClient::Succeeded(ipp_t* response) {
  const RequestOutcome outcome = OutcomeOf(http_.get(), response);
  if (outcome == RequestOutcome::kPasswordRequired) asked_for_password_ = true;
  return outcome == RequestOutcome::kSucceeded;
}

void SchedulerPrintClient::NoteFailure() { (void)Succeeded(nullptr); }

}  // namespace host
