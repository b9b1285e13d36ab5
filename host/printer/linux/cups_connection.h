// Owners for libcups objects, and the connection to the print scheduler that
// every CUPS request of this folder goes through.
#pragma once

#include <cups/cups.h>

#include <memory>
#include <string>

namespace host {

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using CupsHttp = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppMessage = std::unique_ptr<ipp_t, IppDeleter>;

// A new connection to the default scheduler (the CUPS_SERVER variable or
// client.conf, else the local one; a Unix socket or a host), or null when it
// cannot be reached. The connection is the caller's alone: unlike libcups's
// shared per-thread connection, it can be closed and reopened at will.
CupsHttp ConnectToScheduler();

// "ipp://localhost/printers/<queue>", the queue name percent-encoded, as the
// scheduler expects for every request about one queue (classes included).
std::string QueueUri(const std::string& queue);

// True when the last request made on this thread succeeded (IPP status 0x0000
// to 0x00FF).
bool LastRequestSucceeded();

}  // namespace host
