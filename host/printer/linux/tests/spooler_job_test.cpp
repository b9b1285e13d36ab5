// The order of the CUPS requests of one ticket and what each failure leaves
// behind, on the fake client; the real scheduler's side is in cups_spooler_test.
#include "spooler_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_cups_print_client.h"
#include "printer_error.h"

namespace host {
namespace {

using Step = FakeCupsPrintClient::Step;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(SendRawJob, SendsOneRawJobNamedTicketWithTheBytesUnchanged) {
  FakeCupsPrintClient client;
  std::vector<uint8_t> bytes(65536);
  // The counter wraps at 256, so each byte value, zero and line feed included, comes 256 times and
  // a change to one of them shows in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);

  SendRawJob(client, "Caisse_Épicerie", bytes);

  EXPECT_THAT(client.calls(), ElementsAre("OpenQueue Caisse_Épicerie", "CreateJob Tillbrio - Ticket",
                                          "StartDocument 42 Tillbrio - Ticket application/vnd.cups-raw",
                                          "WriteDocument 65536", "FinishDocument"));
  EXPECT_EQ(client.document(), bytes);
}

// The expected calls include the step that fails. Up to CreateJob there is no job to clean up;
// from StartDocument on, job 42 exists and its cancel must come last. A failing WriteDocument thus
// expects first(4) plus CancelJob 42, five calls in all.
TEST(SendRawJob, EachFailureHasItsTextAndCancelsAJobThatExists) {
  const std::vector<std::string> all = {"OpenQueue Q", "CreateJob Tillbrio - Ticket",
                                        "StartDocument 42 Tillbrio - Ticket application/vnd.cups-raw",
                                        "WriteDocument 3", "FinishDocument"};
  const auto first = [&](std::size_t n) { return std::vector<std::string>(all.begin(), all.begin() + n); };
  const auto then_cancel = [](std::vector<std::string> calls) {
    calls.push_back("CancelJob 42");
    return calls;
  };
  // A password request replaces the failing step's own text but not the cleanup: at CreateJob
  // nothing is cancelled, at StartDocument the job is.
  constexpr char kPassword[] = "Cette imprimante demande un mot de passe, que Tillbrio ne peut pas fournir.";
  const struct {
    Step step;
    const char* message;
    std::vector<std::string> calls;
    bool password = false;
  } cases[] = {
      {Step::kOpenQueue, "Imprimante indisponible. Verifiez son installation et sa connexion.", first(1)},
      {Step::kCreateJob, "Impossible de creer le travail d’impression.", first(2)},
      {Step::kStartDocument, "Envoi interrompu. Verifiez la file d’impression et le ticket avant de reessayer.",
       then_cancel(first(3))},
      {Step::kWriteDocument, "Envoi interrompu. Verifiez la file d’impression et le ticket avant de reessayer.",
       then_cancel(first(4))},
      {Step::kFinishDocument,
       "La fin du travail d’impression n’a pas ete confirmee. Verifiez la file d’impression.",
       then_cancel(first(5))},
      {Step::kCreateJob, kPassword, first(2), true},
      {Step::kStartDocument, kPassword, then_cancel(first(3)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new client for each case, so that no recorded call or armed failure carries over.
    FakeCupsPrintClient client;
    if (c.password) {
      client.AskForPasswordAt(c.step);
    } else {
      client.FailAt(c.step);
    }
    try {
      // Three bytes, hence the 3 in the expected WriteDocument call.
      SendRawJob(client, "Q", {1, 2, 3});
      // Not fatal: the calls are still compared below and show how far the job got.
      ADD_FAILURE() << "no failure";
    } catch (const PrinterError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // The whole list must match in order, so a missing cancel fails the case, and so does one
    // where no job exists.
    EXPECT_THAT(client.calls(), ElementsAreArray(c.calls));
  }
}

}  // namespace
}  // namespace host
