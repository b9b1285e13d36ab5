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
  return response && LastRequestSucceeded();
}

int SchedulerPrintClient::CreateJob(const std::string& title) {
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queue_uri_.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  IppMessage response(cupsDoRequest(http_.get(), request, "/"));
  if (!response || !LastRequestSucceeded()) return 0;
  ipp_attribute_t* job_id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  return job_id != nullptr ? ippGetInteger(job_id, 0) : 0;
}

bool SchedulerPrintClient::StartDocument(int job_id, const std::string& title, const std::string& format) {
  return cupsStartDocument(http_.get(), queue_.c_str(), job_id, title.c_str(), format.c_str(),
                           /*last_document=*/1) == HTTP_STATUS_CONTINUE;
}

bool SchedulerPrintClient::WriteDocument(const uint8_t* data, std::size_t size) {
  return cupsWriteRequestData(http_.get(), reinterpret_cast<const char*>(data), size) == HTTP_STATUS_CONTINUE;
}

bool SchedulerPrintClient::FinishDocument() {
  return cupsFinishDocument(http_.get(), queue_.c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

void SchedulerPrintClient::CancelJob(int job_id) {
  // The job's own connection may be stuck in the middle of a request that
  // failed, so the cancellation goes through a fresh one.
  http_.reset();
  CupsHttp http = ConnectToScheduler();
  if (!http) return;
  cupsCancelJob2(http.get(), queue_.c_str(), job_id, /*purge=*/0);
}

}  // namespace host
