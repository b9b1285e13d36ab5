#include "spooler_job.h"

#include "printer_error.h"

namespace host {

namespace {

constexpr char kCannotCreateJob[] = "Impossible de creer le travail d’impression.";
constexpr char kSendInterrupted[] =
    "Envoi interrompu. Verifiez la file d’impression et le ticket avant de reessayer.";
constexpr char kEndNotConfirmed[] =
    "La fin du travail d’impression n’a pas ete confirmee. Verifiez la file d’impression.";
constexpr char kPasswordRequired[] = "Cette imprimante demande un mot de passe, que Tillbrio ne peut pas fournir.";

// The text of a failed step: its own, unless the scheduler wanted a password,
// which no retry will give.
PrinterError StepFailure(const CupsPrintClient& client, const char* step_text) {
  return PrinterError(client.AskedForPassword() ? kPasswordRequired : step_text);
}

}  // namespace

int SendRawJob(CupsPrintClient& client, const std::string& queue, const std::vector<uint8_t>& bytes) {
  if (!client.OpenQueue(queue)) throw StepFailure(client, kQueueUnavailable);

  const int job_id = client.CreateJob(kTicketJobName);
  if (job_id <= 0) throw StepFailure(client, kCannotCreateJob);

  // From here on a failure must not leave a half-sent job in the queue.
  const auto fail = [&](const char* message) {
    PrinterError failure = StepFailure(client, message);
    client.CancelJob(job_id);
    throw failure;
  };
  // Starting the document already opens the transfer of its bytes: there is no
  // separate page to begin as with other spoolers, so its failure is one of the send.
  if (!client.StartDocument(job_id, kTicketJobName, kRawFormat)) fail(kSendInterrupted);
  if (!bytes.empty() && !client.WriteDocument(bytes.data(), bytes.size())) fail(kSendInterrupted);
  if (!client.FinishDocument()) fail(kEndNotConfirmed);
  return job_id;
}

}  // namespace host
