#include "cups_connection.h"

namespace host {

namespace {

// How long a connection attempt may take; the scheduler is normally local and
// answers or refuses at once.
constexpr int kConnectTimeoutMs = 30000;

}  // namespace

CupsHttp ConnectToScheduler() {
  return CupsHttp(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                               /*blocking=*/1, kConnectTimeoutMs, nullptr));
}

std::string QueueUri(const std::string& queue) {
  char uri[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(),
                       "/printers/%s", queue.c_str()) != HTTP_URI_STATUS_OK) {
    return std::string();
  }
  return uri;
}

bool LastRequestSucceeded() { return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE; }

}  // namespace host
