#include "host/printer/printer_status.h"

#include <vector>

namespace host {

using engine::EncodableMap;
using engine::EncodableValue;

namespace {

EncodableValue OpenOrClosed(const std::optional<bool>& open) {
  if (!open) return EncodableValue();
  return EncodableValue(*open ? "open" : "closed");
}

EncodableValue PaperName(const std::optional<PaperState>& paper) {
  if (!paper) return EncodableValue();
  switch (*paper) {
    case PaperState::kOk: return EncodableValue("ok");
    case PaperState::kNearEnd: return EncodableValue("near-end");
    case PaperState::kOut: return EncodableValue("out");
  }
  return EncodableValue();
}

const char* OutcomeName(PrintOutcome outcome) {
  switch (outcome) {
    case PrintOutcome::kPrinted: return "printed";
    case PrintOutcome::kQueued: return "queued";
    case PrintOutcome::kUnknown: return "unknown";
    case PrintOutcome::kFailed: return "failed";
  }
  return "unknown";
}

std::string JobsText(int64_t jobs) {
  if (jobs == 1) return "1 travail en attente.";
  return std::to_string(jobs) + " travaux en attente.";
}

// The conditions that keep the printer from printing, most pressing first.
std::vector<std::string> Blocking(const PrinterStatus& status) {
  std::vector<std::string> lines;
  if (status.paper == PaperState::kOut) lines.push_back("Papier epuise.");
  if (status.cover_open == true) lines.push_back("Capot ouvert.");
  if (status.error && !status.error->empty()) lines.push_back(*status.error);
  // Offline is named on its own only when no cause above explains it.
  if (status.online == false && lines.empty()) lines.push_back("Imprimante hors ligne.");
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += ' ';
    text += line;
  }
  return text;
}

}  // namespace

EncodableMap StatusRecord(const PrinterStatus& status) {
  EncodableMap record;
  record.AppendUnchecked("online", status.online ? EncodableValue(*status.online) : EncodableValue());
  record.AppendUnchecked("paper", PaperName(status.paper));
  record.AppendUnchecked("cover", OpenOrClosed(status.cover_open));
  record.AppendUnchecked("drawer", OpenOrClosed(status.drawer_open));
  EncodableValue error;
  if (status.error) error = status.error->empty() ? EncodableValue(false) : EncodableValue(*status.error);
  record.AppendUnchecked("error", std::move(error));
  record.AppendUnchecked("jobs", status.queued_jobs ? EncodableValue(*status.queued_jobs) : EncodableValue());
  return record;
}

bool HoldsPrinting(const PrinterStatus& status) { return !Blocking(status).empty(); }

std::string StatusText(const PrinterStatus& status) {
  std::vector<std::string> lines = Blocking(status);
  const bool blocked = !lines.empty();
  if (status.paper == PaperState::kNearEnd) lines.push_back("Papier bientot epuise.");
  if (status.drawer_open == true) lines.push_back("Tiroir-caisse ouvert.");
  if (status.queued_jobs && *status.queued_jobs > 0) lines.push_back(JobsText(*status.queued_jobs));
  if (!blocked) {
    // "Ready" is said only when the device itself said it is online and well;
    // a device that told nothing is not called ready.
    const bool nothing_known = status == PrinterStatus{};
    if (nothing_known) return "Etat de l’imprimante inconnu.";
    if (status.online == true || status.paper || status.cover_open || status.error) {
      lines.insert(lines.begin(), "Imprimante prete.");
    }
  }
  if (lines.empty()) return "Etat de l’imprimante inconnu.";
  return Join(lines);
}

std::string ConfirmedPrintText(const ConfirmedPrint& result) {
  switch (result.outcome) {
    case PrintOutcome::kPrinted: return "Ticket imprime.";
    case PrintOutcome::kQueued: {
      std::vector<std::string> lines = Blocking(result.status);
      if (lines.empty() && !result.detail.empty()) lines.push_back(result.detail);
      lines.insert(lines.begin(), "Ticket en attente : il sortira une fois le probleme regle, ne le renvoyez pas.");
      return Join(lines);
    }
    case PrintOutcome::kUnknown: return "Ticket envoye. L’imprimante n’a pas confirme l’impression.";
    case PrintOutcome::kFailed: return result.detail;
  }
  return result.detail;
}

EncodableMap ConfirmedPrintRecord(const ConfirmedPrint& result) {
  EncodableMap record;
  record.AppendUnchecked("outcome", OutcomeName(result.outcome));
  record.AppendUnchecked("status", StatusRecord(result.status));
  record.AppendUnchecked("text", ConfirmedPrintText(result));
  return record;
}

}  // namespace host
