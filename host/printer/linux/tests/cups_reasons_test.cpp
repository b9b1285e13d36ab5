// printer-state-reasons and job states as the status record and the outcome of
// a confirmed print read them, for reasons that the private cupsd's printer
// does not raise.
#include <gtest/gtest.h>

#include "cups_status.h"

namespace host {
namespace {

// Feeds hand-made queue states to StatusFromQueue, so no scheduler is needed. An expected
// std::nullopt means that the queue told nothing on that point, which differs from a known false.
TEST(CupsReasonsTest, EachReasonIsReadWhateverItsSuffix) {
  struct Case {
    std::vector<std::string> reasons;
    int printer_state;
    std::optional<bool> online;
    std::optional<PaperState> paper;
    std::optional<bool> cover;
    std::string error;
  };
  // The middle number is the IPP printer state: 3 idle, 4 processing, 5 stopped. State 5 alone
  // makes the printer offline, as does an offline reason in state 4. An empty paper tray outranks
  // a low one when both are reported. An unrecognised reason gives an error text only with the
  // "-error" suffix: "other-error" is reported as "other", "other-warning" is not. In the last row
  // the paper reason already explains the stop, so no error text is expected.
  const Case cases[] = {
      {{}, 3, true, std::nullopt, std::nullopt, ""},
      {{"media-needed-report"}, 4, true, PaperState::kOut, std::nullopt, ""},
      {{"media-empty-warning", "media-low-report"}, 4, true, PaperState::kOut, std::nullopt, ""},
      {{"media-low"}, 3, true, PaperState::kNearEnd, std::nullopt, ""},
      {{"door-open-warning"}, 4, true, std::nullopt, true, ""},
      {{"offline-report"}, 4, false, std::nullopt, std::nullopt, ""},
      {{"paused"}, 5, false, std::nullopt, std::nullopt, "File d’impression arretee."},
      {{"media-jam-error"}, 4, true, std::nullopt, std::nullopt, "Bourrage papier."},
      {{"other-error"}, 4, true, std::nullopt, std::nullopt, "L’imprimante signale une erreur (other)."},
      {{"other-warning"}, 4, true, std::nullopt, std::nullopt, ""},
      {{"media-empty-error"}, 5, false, PaperState::kOut, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.reasons));
    const PrinterStatus status = StatusFromQueue({c.printer_state, c.reasons, 2});
    EXPECT_EQ(status.online, c.online);
    EXPECT_EQ(status.paper, c.paper);
    EXPECT_EQ(status.cover_open, c.cover);
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(status.queued_jobs, 2);
  }
}

// An expected std::nullopt means that nothing is settled yet, which is what keeps FollowJob
// polling.
TEST(CupsReasonsTest, AJobOnItsWayIsFollowedUntilSomethingIsKnown) {
  const CupsQueueState idle{3, {}, 1};
  const CupsQueueState stopped{5, {"paused"}, 1};
  const CupsQueueState jammed{4, {"media-jam-error"}, 1};
  struct Case {
    const char* name;
    CupsJobInfo job;
    CupsQueueState queue;
    std::optional<PrintOutcome> outcome;
  };
  // Job states are IPP's: 3 pending, 5 processing, 8 aborted, 9 completed. The same job state can
  // lead to different results: pending is undecided on an idle queue but kQueued on a stopped one.
  // A completed job stays kPrinted even though its queue stopped afterwards.
  const Case cases[] = {
      {"pending behind others", {3, {"job-queued"}}, idle, std::nullopt},
      {"printing", {5, {"job-printing"}}, idle, std::nullopt},
      {"pending on a stopped queue", {3, {"printer-stopped"}}, stopped, PrintOutcome::kQueued},
      {"printing on a jammed printer", {5, {"job-printing"}}, jammed, PrintOutcome::kQueued},
      {"to be tried again", {3, {"resources-are-not-ready"}}, idle, PrintOutcome::kQueued},
      {"completed while the queue has stopped since", {9, {"job-completed-successfully"}}, stopped,
       PrintOutcome::kPrinted},
      {"aborted", {8, {"aborted-by-system"}}, idle, PrintOutcome::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ConfirmedPrint> result = OutcomeFromJob(c.job, c.queue);
    // Fatal on a mismatch, so the next line dereferences the expected outcome only when both sides
    // hold one.
    ASSERT_EQ(result.has_value(), c.outcome.has_value());
    if (result) EXPECT_EQ(result->outcome, *c.outcome);
  }
}

}  // namespace
}  // namespace host
