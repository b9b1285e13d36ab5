// Owners for libcups objects, and the connection to the print scheduler that
// every CUPS request of this folder goes through.
#pragma once

#include <cups/cups.h>

#include <chrono>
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

// How long the scheduler may leave a connection attempt, or a request, without
// any progress. A local scheduler answers in milliseconds; one that keeps silent
// this long is hung, and waiting for it would only hold the printer operation.
inline constexpr std::chrono::seconds kSchedulerTimeLimit{10};

// A new connection to the default scheduler (the CUPS_SERVER variable or
// client.conf, else the local one; a Unix socket or a host), or null when it
// cannot be reached. The connection is the caller's alone: unlike libcups's
// shared per-thread connection, it can be closed and reopened at will.
//
// Every wait on it, for the connection itself and for each request's answer,
// gives up after kSchedulerTimeLimit without progress. And no request made from
// the calling thread ever asks the user for a password: libcups would otherwise
// prompt on the terminal and hold the worker until someone typed.
CupsHttp ConnectToScheduler();

// "ipp://localhost/printers/<queue>", the queue name percent-encoded, as the
// scheduler expects for every request about one queue (classes included).
std::string QueueUri(const std::string& queue);

// How the last request made on |http| from this thread ended, given its
// |response| (null when none came).
enum class RequestOutcome {
  kSucceeded,         // an answer with one of IPP's successful statuses
  kRefused,           // an answer with an error, or a broken connection
  kNoAnswer,          // nothing within kSchedulerTimeLimit: the scheduler hangs
  kPasswordRequired,  // the scheduler wants a user and password, never given
};
RequestOutcome OutcomeOf(http_t* http, ipp_t* response);

}  // namespace host
