// One ticket as one raw CUPS job: the sequence of requests, the texts of its
// failures, and the cancellation of a job that failed after it was created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cups_print_client.h"

namespace host {

inline constexpr char kTicketJobName[] = "Tillbrio - Ticket";
// The scheduler passes a document of this type to the printer without any filter.
inline constexpr char kRawFormat[] = "application/vnd.cups-raw";
// The text of a queue that the scheduler does not know, or a scheduler that
// cannot be reached.
inline constexpr char kQueueUnavailable[] = "Imprimante indisponible. Verifiez son installation et sa connexion.";

// Sends |bytes| unchanged to queue |queue| through |client| as one job named
// kTicketJobName. Returns the job's id once the scheduler confirmed the whole job; otherwise
// throws PrinterError with the French text of the step that failed (or the one
// for a queue that wants a password), after cancelling the job if one had been
// created.
int SendRawJob(CupsPrintClient& client, const std::string& queue, const std::vector<uint8_t>& bytes);

}  // namespace host
