// What a device can tell about itself, and what became of a ticket whose print
// the page asked to be confirmed. Shared by every kind of device: each transport
// fills in what it knows and leaves the rest unknown, and the page receives the
// same record whatever the device.
//
// Unknown is never guessed: a field stays empty (null for the page) unless the
// device or the print system said so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/encodable_value.h"

namespace host {

enum class PaperState { kOk, kNearEnd, kOut };

struct PrinterStatus {
  std::optional<bool> online;
  std::optional<PaperState> paper;
  std::optional<bool> cover_open;
  std::optional<bool> drawer_open;
  // The error that the printer or the print system reports, as a French text;
  // an empty text means "no error", no value means unknown.
  std::optional<std::string> error;
  // Jobs waiting in the device's queue, this ticket's own included while it waits.
  std::optional<int64_t> queued_jobs;

  friend bool operator==(const PrinterStatus&, const PrinterStatus&) = default;
};

// What a confirmed print ended with.
enum class PrintOutcome {
  // The printer or the print system confirmed that the ticket was printed.
  kPrinted,
  // Handed over, waiting for a condition that the status tells (paper out,
  // cover open, printer offline, queue stopped); it prints once that is cleared.
  kQueued,
  // Handed over, but the device cannot tell what became of it.
  kUnknown,
  // It will not print: the print system dropped it or the printer failed.
  kFailed,
};

struct ConfirmedPrint {
  PrintOutcome outcome = PrintOutcome::kUnknown;
  PrinterStatus status;
  // For kFailed the French failure text. For kQueued, what keeps the ticket
  // waiting when the status does not tell it (a held job, a stopped queue);
  // empty otherwise.
  std::string detail;
};

// The record that the page receives: "online" (bool), "paper" ("ok", "near-end"
// or "out"), "cover" and "drawer" ("open" or "closed"), "error" (false, or the
// French text), "jobs" (integer); null for what is unknown. Always all six keys,
// in that order.
engine::EncodableMap StatusRecord(const PrinterStatus& status);

// One French line that sums the status up for the person at the till, in the
// host's style (no accents), e.g. "Papier epuise. Capot ouvert.".
std::string StatusText(const PrinterStatus& status);

// The summary of a confirmed print's outcome.
std::string ConfirmedPrintText(const ConfirmedPrint& result);

// The channel's success value of a confirmed print: {"outcome", "status", "text"}
// with the outcome as "printed", "queued", "unknown" or "failed".
engine::EncodableMap ConfirmedPrintRecord(const ConfirmedPrint& result);

// Whether something in |status| keeps a printer from printing right now.
bool HoldsPrinting(const PrinterStatus& status);

}  // namespace host
