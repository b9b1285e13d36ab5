// Tickets sent to a real, private cupsd whose raw queues copy every job to a
// file that the tests read back.
#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devices.h"
#include "printer_error.h"
#include "private_cupsd.h"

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

std::string FailureOf(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  try {
    SendToSpooler(device_id, bytes);
  } catch (const PrinterError& error) {
    return error.what();
  }
  return "no failure";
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
