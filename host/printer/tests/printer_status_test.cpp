// The ESC/POS status answers as a printer gives them, and the record and texts
// that the page receives for them.
#include <gtest/gtest.h>

#include "host/printer/escpos_status.h"
#include "host/printer/printer_status.h"

namespace host {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;

// The answer bytes with only their fixed bits set: bit 1 and bit 4.
constexpr uint8_t kQuiet = 0x12;

// Walks all 256 byte values, so a mask that is too loose or too strict fails on the exact byte,
// which the message prints.
TEST(EscPosStatusTest, RecognisesAnswersByTheirFixedBitsOnly) {
  int recognised = 0;
  for (int byte = 0; byte < 256; ++byte) {
    const bool fixed_bits = (byte & 0x02) && (byte & 0x10) && !(byte & 0x01) && !(byte & 0x80);
    EXPECT_EQ(IsEscPosStatusByte(static_cast<uint8_t>(byte)), fixed_bits) << byte;
    recognised += fixed_bits;
  }
  // Four bits are fixed, two set and two clear, which leaves four free: 2 to the power of 4 is 16.
  EXPECT_EQ(recognised, 16);
  // XON and XOFF, which a printer may send at any time, are never taken.
  EXPECT_FALSE(IsEscPosStatusByte(0x11));
  // 0x13 has bits 1 and 4 set as an answer does, and only its set bit 0 rules it out. 0x11 also
  // lacks bit 1.
  EXPECT_FALSE(IsEscPosStatusByte(0x13));
}

TEST(EscPosStatusTest, EachStateReadsAsItsRecordAndOutcome) {
  struct Case {
    const char* name;
    EscPosAnswers answers;
    EncodableMap record;
    PrintOutcome outcome;
    const char* text;
  };
  // Null stands for "not known" and is distinct from false. "jobs" is null in every case, as the
  // four answers carry no queue length.
  const EncodableValue null;
  // Each case adds flag bits to kQuiet, one byte per question. With the cover open, the first byte
  // is 0x12 | 0x08 = 0x1A, offline, and the second is 0x12 | 0x04 = 0x16, which names the cover as
  // the cause. A hot head leaves the ticket queued while a jammed cutter makes it failed, though
  // the second byte reports an error in both. An unanswered question leaves its fields null, but
  // the first answer alone is enough for "printed".
  const Case cases[] = {
      {"ready", {kQuiet, kQuiet, kQuiet, kQuiet},
       {{"online", true}, {"paper", "ok"}, {"cover", "closed"}, {"drawer", "closed"}, {"error", false}, {"jobs", null}},
       PrintOutcome::kPrinted, "Imprimante prete."},
      {"paper near its end, drawer open", {kQuiet | 0x04, kQuiet, kQuiet, kQuiet | 0x0C},
       {{"online", true}, {"paper", "near-end"}, {"cover", "closed"}, {"drawer", "open"}, {"error", false},
        {"jobs", null}},
       PrintOutcome::kPrinted, "Imprimante prete. Papier bientot epuise. Tiroir-caisse ouvert."},
      {"stopped at paper end", {kQuiet | 0x08, kQuiet | 0x20, kQuiet, kQuiet | 0x60},
       {{"online", false}, {"paper", "out"}, {"cover", "closed"}, {"drawer", "closed"}, {"error", false},
        {"jobs", null}},
       PrintOutcome::kQueued, "Papier epuise."},
      {"cover open", {kQuiet | 0x08, kQuiet | 0x04, kQuiet, kQuiet},
       {{"online", false}, {"paper", "ok"}, {"cover", "open"}, {"drawer", "closed"}, {"error", false}, {"jobs", null}},
       PrintOutcome::kQueued, "Capot ouvert."},
      {"offline for no cause it tells", {kQuiet | 0x08, kQuiet, kQuiet, kQuiet},
       {{"online", false}, {"paper", "ok"}, {"cover", "closed"}, {"drawer", "closed"}, {"error", false},
        {"jobs", null}},
       PrintOutcome::kQueued, "Imprimante hors ligne."},
      {"head too hot", {kQuiet | 0x08, kQuiet | 0x40, kQuiet | 0x40, kQuiet},
       {{"online", false}, {"paper", "ok"}, {"cover", "closed"}, {"drawer", "closed"},
        {"error", "Impression suspendue : tete trop chaude ou capot ouvert pendant l’impression."}, {"jobs", null}},
       PrintOutcome::kQueued, "Impression suspendue : tete trop chaude ou capot ouvert pendant l’impression."},
      {"cutter jammed", {kQuiet | 0x08, kQuiet | 0x40, kQuiet | 0x08, kQuiet},
       {{"online", false}, {"paper", "ok"}, {"cover", "closed"}, {"drawer", "closed"},
        {"error", "Erreur du massicot."}, {"jobs", null}},
       PrintOutcome::kFailed, "Erreur du massicot."},
      {"silent line", {},
       {{"online", null}, {"paper", null}, {"cover", null}, {"drawer", null}, {"error", null}, {"jobs", null}},
       PrintOutcome::kUnknown, "Etat de l’imprimante inconnu."},
      {"only the first question answered", {kQuiet, std::nullopt, std::nullopt, std::nullopt},
       {{"online", true}, {"paper", null}, {"cover", null}, {"drawer", "closed"}, {"error", null}, {"jobs", null}},
       PrintOutcome::kPrinted, "Imprimante prete."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PrinterStatus status = DecodeEscPosStatus(c.answers);
    EXPECT_EQ(StatusRecord(status), c.record);
    // A known cause takes the place of the general offline sentence, which appears only in the
    // case where no cause is told.
    EXPECT_EQ(StatusText(status), c.text);
    const ConfirmedPrint result = EscPosPrintOutcome(c.answers);
    EXPECT_EQ(result.outcome, c.outcome);
    // Both functions get the same answers, so the status inside the outcome must match the one
    // decoded on its own.
    EXPECT_EQ(result.status, status);
  }
}

TEST(PrinterStatusTest, OutcomeRecordsSayWhatBecameOfTheTicket) {
  ConfirmedPrint queued;
  queued.outcome = PrintOutcome::kQueued;
  queued.status.online = false;
  queued.status.cover_open = true;
  queued.status.queued_jobs = 3;
  const EncodableMap record = ConfirmedPrintRecord(queued);
  EXPECT_EQ(*record.Find("outcome"), EncodableValue("queued"));
  EXPECT_EQ(*record.Find("status"), EncodableValue(StatusRecord(queued.status)));
  // The ticket's text names the cause but leaves out the three waiting jobs, which StatusText does
  // mention for the same status below.
  EXPECT_EQ(*record.Find("text"),
            EncodableValue("Ticket en attente : il sortira une fois le probleme regle, ne le renvoyez pas. Capot ouvert."));
  EXPECT_EQ(StatusText(queued.status), "Capot ouvert. 3 travaux en attente.");

  // The bytes are 0x1A, 0x52, 0x32 and 0x12: offline, stopped by an error, and bit 0x20 of the
  // third byte marking it as the grave kind. The text then has three parts: what happened, the
  // cause, and the advice to check the ticket first.
  const ConfirmedPrint failed = EscPosPrintOutcome({kQuiet | 0x08, kQuiet | 0x40, kQuiet | 0x20, kQuiet});
  EXPECT_EQ(failed.outcome, PrintOutcome::kFailed);
  EXPECT_EQ(ConfirmedPrintText(failed),
            "L’imprimante s’est arretee sur une erreur. Erreur grave de l’imprimante : eteignez-la puis rallumez-la. "
            "Verifiez le ticket avant de reessayer pour eviter une reimpression.");
  // A default ConfirmedPrint means that nothing was learnt after sending. The text says so once,
  // without adding the sentence that StatusText gives for an unknown state.
  EXPECT_EQ(ConfirmedPrintText(ConfirmedPrint{}), "Ticket envoye. L’imprimante n’a pas confirme l’impression.");
}

}  // namespace
}  // namespace host
