#include "cups_connection.h"

#include <cerrno>

namespace host {

namespace {

// libcups asks this when a wait ran out; 0 means give up rather than wait again.
int GiveUp(http_t*, void*) { return 0; }

// The password callback of every thread that talks to the scheduler: no
// password, so a request that needs one fails instead of prompting.
const char* RefusePassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

}  // namespace

CupsHttp ConnectToScheduler() {
  // Per thread in libcups: set on each worker before its first request.
  cupsSetPasswordCB2(&RefusePassword, nullptr);
  constexpr int kConnectTimeLimitMs = static_cast<int>(std::chrono::milliseconds(kSchedulerTimeLimit).count());
  CupsHttp http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), /*blocking=*/1,
                             kConnectTimeLimitMs, nullptr));
  if (http) httpSetTimeout(http.get(), static_cast<double>(kSchedulerTimeLimit.count()), &GiveUp, nullptr);
  return http;
}

std::string QueueUri(const std::string& queue) {
  char uri[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(),
                       "/printers/%s", queue.c_str()) != HTTP_URI_STATUS_OK) {
    return std::string();
  }
  return uri;
}

RequestOutcome OutcomeOf(http_t* http, ipp_t* response) {
  // The response's own status, not cupsLastError(): when the answer never
  // comes, libcups may leave the last error at the previous request's success.
  if (response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
    return RequestOutcome::kSucceeded;
  }
  const ipp_status_t status = cupsLastError();
  if (status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED || status == IPP_STATUS_ERROR_NOT_AUTHENTICATED) {
    return RequestOutcome::kPasswordRequired;
  }
  if (http != nullptr && httpError(http) == ETIMEDOUT) return RequestOutcome::kNoAnswer;
  return RequestOutcome::kRefused;
}

}  // namespace host
