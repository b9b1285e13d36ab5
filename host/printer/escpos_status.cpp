#include "host/printer/escpos_status.h"

namespace host {
namespace {

constexpr char kCutterError[] = "Erreur du massicot.";
constexpr char kUnrecoverableError[] = "Erreur grave de l’imprimante : eteignez-la puis rallumez-la.";
constexpr char kRecoverableError[] = "Impression suspendue : tete trop chaude ou capot ouvert pendant l’impression.";
constexpr char kSomeError[] = "Erreur de l’imprimante.";

bool Bit(uint8_t byte, int n) { return (byte >> n) & 1; }

// An error after which the printer does not go on by itself: the ticket is not
// printed unless someone intervenes, and then perhaps only in part.
bool StopsForGood(const EscPosAnswers& answers) {
  const std::optional<uint8_t>& error = answers[2];
  return error && (Bit(*error, 3) || Bit(*error, 5));
}

}  // namespace

PrinterStatus DecodeEscPosStatus(const EscPosAnswers& answers) {
  const auto& [printer, offline_cause, error_cause, paper] = answers;
  PrinterStatus status;
  if (printer) {
    status.online = !Bit(*printer, 3);
    // Pin 3 of the drawer connector reads high while the drawer's switch is
    // closed, which the usual drawers do when they are open.
    status.drawer_open = Bit(*printer, 2);
  }
  if (offline_cause) {
    status.cover_open = Bit(*offline_cause, 2);
    if (Bit(*offline_cause, 5)) status.paper = PaperState::kOut;
  }
  if (paper && !status.paper) {
    status.paper = (*paper & 0x60) == 0x60   ? PaperState::kOut
                   : (*paper & 0x0C) == 0x0C ? PaperState::kNearEnd
                                             : PaperState::kOk;
  }
  if (error_cause) {
    if (Bit(*error_cause, 5)) {
      status.error = kUnrecoverableError;
    } else if (Bit(*error_cause, 3)) {
      status.error = kCutterError;
    } else if (Bit(*error_cause, 6)) {
      status.error = kRecoverableError;
    } else if (offline_cause && Bit(*offline_cause, 6)) {
      status.error = kSomeError;
    } else {
      status.error = "";
    }
  } else if (offline_cause && Bit(*offline_cause, 6)) {
    status.error = kSomeError;
  }
  return status;
}

ConfirmedPrint EscPosPrintOutcome(const EscPosAnswers& answers) {
  ConfirmedPrint result;
  result.status = DecodeEscPosStatus(answers);
  if (StopsForGood(answers)) {
    result.outcome = PrintOutcome::kFailed;
    result.detail = "L’imprimante s’est arretee sur une erreur. " + *result.status.error +
                     " Verifiez le ticket avant de reessayer pour eviter une reimpression.";
  } else if (HoldsPrinting(result.status)) {
    result.outcome = PrintOutcome::kQueued;
  } else if (result.status.online == true) {
    result.outcome = PrintOutcome::kPrinted;
  } else {
    result.outcome = PrintOutcome::kUnknown;
  }
  return result;
}

}  // namespace host
