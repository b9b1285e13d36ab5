// Tickets sent to a real, private cupsd whose raw queues copy every job to a
// file that the tests read back.
#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devices.h"
#include "printer_error.h"
#include "private_cupsd.h"
#include "scheduler_print_client.h"
#include "spooler_job.h"

namespace host {
namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::PrivateCupsd;

constexpr char kUnavailable[] = "Imprimante indisponible. Verifiez son installation et sa connexion.";

std::vector<uint8_t> EveryByteValue(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 256);
  return bytes;
}

// The text of the PrinterError that |action| throws, or "no failure".
template <typename Action>
std::string FailureOf(Action action) {
  try {
    action();
  } catch (const PrinterError& error) {
    return error.what();
  }
  return "no failure";
}

std::string FailureOf(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  return FailureOf([&] { SendToSpooler(device_id, bytes); });
}

struct JobRecord {
  std::string title;
  std::string format;
};

// The jobs of every state that the scheduler keeps for |queue|, as it reports them.
std::vector<JobRecord> JobsOf(const std::string& queue) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
  std::vector<JobRecord> records;
  for (int i = 0; i < count; ++i) records.push_back({jobs[i].title, jobs[i].format});
  cupsFreeJobs(count, jobs);
  return records;
}

class CupsSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cupsd_.Start());
    cupsd_.UseAsDefault();
  }

  PrivateCupsd cupsd_;
};

TEST_F(CupsSpoolerTest, DeliversEveryByteUnchangedAsOneRawTicketJob) {
  ASSERT_TRUE(cupsd_.AddQueue("Caisse_Épicerie"));
  ASSERT_TRUE(cupsd_.AddQueue("Cuisine"));
  // Every byte value, 256 times over, in an order where each value follows every other.
  const std::vector<uint8_t> ticket = EveryByteValue(65536);
  const std::vector<uint8_t> small = {0x1B, 0x40, 'O', 'K', 0x00, 0x0A, 0xFF, 0x1D, 0x56, 0x00};

  SendToSpooler("printer:Caisse_Épicerie", ticket);
  SendToSpooler("printer:Cuisine", small);

  const auto caisse = cupsd_.DeliveredJobs("Caisse_Épicerie", 1);
  ASSERT_EQ(caisse.size(), 1u);
  EXPECT_TRUE(caisse[0] == ticket) << "the 65 536 bytes differ";
  const auto cuisine = cupsd_.DeliveredJobs("Cuisine", 1);
  ASSERT_EQ(cuisine.size(), 1u);
  EXPECT_EQ(cuisine[0], small);

  const std::vector<JobRecord> jobs = JobsOf("Caisse_Épicerie");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].title, "Tillbrio - Ticket");
  EXPECT_EQ(jobs[0].format, "application/vnd.cups-raw");
}

TEST_F(CupsSpoolerTest, AQueueThatRefusesJobsGetsNoJob) {
  ASSERT_TRUE(cupsd_.AddQueue("Comptoir"));
  ASSERT_TRUE(cupsd_.Run({"cupsreject", "Comptoir"}));

  EXPECT_EQ(FailureOf("printer:Comptoir", {1, 2, 3}), "Impossible de creer le travail d’impression.");
  EXPECT_THAT(JobsOf("Comptoir"), IsEmpty());
}

TEST_F(CupsSpoolerTest, AQueueDeletedAfterDiscoveryIsUnavailable) {
  ASSERT_TRUE(cupsd_.AddQueue("Comptoir"));
  const auto comptoir = Field(&DeviceEntry::id, "printer:Comptoir");
  ASSERT_THAT(DiscoverDevices(), Contains(comptoir));

  ASSERT_TRUE(cupsd_.RemoveQueue("Comptoir"));

  EXPECT_EQ(FailureOf("printer:Comptoir", {1, 2, 3}), kUnavailable);
  EXPECT_THAT(DiscoverDevices(), Not(Contains(comptoir)));
}

TEST_F(CupsSpoolerTest, AStoppedSchedulerIsUnavailableAndListsNoPrinters) {
  ASSERT_TRUE(cupsd_.AddQueue("Comptoir"));
  cupsd_.Stop();

  EXPECT_EQ(FailureOf("printer:Comptoir", {1, 2, 3}), kUnavailable);
  for (const DeviceEntry& device : DiscoverDevices()) EXPECT_FALSE(device.id.starts_with("printer:")) << device.id;
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// The real client, with the scheduler frozen at one step of the job: right
// after the document's last byte was handed over, before the scheduler has
// confirmed the job.
class FreezeBeforeConfirmation final : public CupsPrintClient {
 public:
  explicit FreezeBeforeConfirmation(const PrivateCupsd& cupsd) : cupsd_(cupsd) {}

  bool OpenQueue(const std::string& queue) override { return real_.OpenQueue(queue); }
  int CreateJob(const std::string& title) override { return real_.CreateJob(title); }
  bool StartDocument(int job_id, const std::string& title, const std::string& format) override {
    return real_.StartDocument(job_id, title, format);
  }
  bool WriteDocument(const uint8_t* data, std::size_t size) override { return real_.WriteDocument(data, size); }
  bool FinishDocument() override {
    cupsd_.Pause();
    return real_.FinishDocument();
  }
  void CancelJob(int job_id) override { real_.CancelJob(job_id); }
  bool AskedForPassword() const override { return real_.AskedForPassword(); }

 private:
  const PrivateCupsd& cupsd_;
  SchedulerPrintClient real_;
};

TEST_F(CupsSpoolerTest, AHungSchedulerIsNeverTakenForSuccess) {
  ASSERT_TRUE(cupsd_.AddQueue("Comptoir"));

  // Frozen while the job waits for its confirmation: the ticket may or may not
  // come out, and the answer says so.
  FreezeBeforeConfirmation client(cupsd_);
  EXPECT_EQ(FailureOf([&] { SendRawJob(client, "Comptoir", EveryByteValue(2048)); }),
            "La fin du travail d’impression n’a pas ete confirmee. Verifiez la file d’impression.");

  // Frozen before a list: the answer is a failure, not a list without the queues.
  EXPECT_EQ(FailureOf([] { DiscoverDevices(); }), "Le service d’impression ne repond pas. Reessayez dans un instant.");
  cupsd_.Resume();
  EXPECT_THAT(DiscoverDevices(), Contains(Field(&DeviceEntry::id, "printer:Comptoir")));
}

// Stands for libcups's own password prompt on the terminal, where a user who
// is there gives up at once.
const char* PromptOnTheTerminal(const char*, http_t*, const char*, const char*, void* asked) {
  *static_cast<bool*>(asked) = true;
  return nullptr;
}

TEST_F(CupsSpoolerTest, AQueueThatAsksForAPasswordFailsWithoutAsking) {
  ASSERT_TRUE(cupsd_.AddQueueWithPassword("Bureau"));
  cupsd_.UseTcpAsDefault();
  // Left on this thread, the prompt must never be reached: on a worker, it would
  // wait for someone to type at the terminal.
  bool asked = false;
  cupsSetPasswordCB2(&PromptOnTheTerminal, &asked);

  EXPECT_EQ(FailureOf("printer:Bureau", {1, 2, 3}),
            "Cette imprimante demande un mot de passe, que Tillbrio ne peut pas fournir.");
  EXPECT_FALSE(asked);
  EXPECT_THAT(JobsOf("Bureau"), IsEmpty());
  cupsSetPasswordCB2(nullptr, nullptr);
}

}  // namespace
}  // namespace host
