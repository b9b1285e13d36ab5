/*
 * Tests the loop that cuts a ticket into pieces, without any port. WriteInPieces calls the writer
 * of a ScriptedPort, which answers how many bytes it took and logs both the size offered and the
 * bytes accepted. The tests then compare the offers and the bytes with the ticket.
 */
#include "serial_pieces.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printer_error.h"

namespace host {
namespace {

using ::testing::ElementsAre;

// A port that takes, for each piece in turn, the count given (or the whole piece
// when the list has run out), and records what it was offered.
struct ScriptedPort {
  std::vector<std::size_t> takes;
  std::vector<std::size_t> offered;
  std::vector<uint8_t> received;

  // The function returned points at this object, which must outlive it.
  WritePieceFunction writer() {
    return [this](const uint8_t* data, std::size_t size) {
      offered.push_back(size);
      std::size_t take = size;
      // This piece is already in offered, so the first one reads takes[0].
      if (offered.size() <= takes.size()) take = takes[offered.size() - 1];
      received.insert(received.end(), data, data + take);
      return take;
    };
  }
};

std::vector<uint8_t> Ticket(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  return bytes;
}

TEST(WriteInPieces, CutsTheTicketInPiecesOfAtMost1024Bytes) {
  ScriptedPort port;
  WriteInPieces(Ticket(2500), port.writer());
  EXPECT_THAT(port.offered, ElementsAre(1024, 1024, 452));
  EXPECT_EQ(port.received, Ticket(2500));
}

TEST(WriteInPieces, ContinuesAShortPieceFromTheFirstByteNotTaken) {
  ScriptedPort port;
  // 2500 - 1000 leaves 1500, and 1 more leaves 1499; the third piece goes whole, which leaves 475
  // for the last.
  port.takes = {1000, 1};
  WriteInPieces(Ticket(2500), port.writer());
  EXPECT_THAT(port.offered, ElementsAre(1024, 1024, 1024, 475));
  EXPECT_EQ(port.received, Ticket(2500));
}

TEST(WriteInPieces, APieceThatTakesNothingEndsTheTicket) {
  ScriptedPort port;
  // A count of 0 must stop the loop: a third offer would mean an endless retry on a dead port.
  port.takes = {1024, 0};
  try {
    WriteInPieces(Ticket(2500), port.writer());
    ADD_FAILURE() << "no failure";
  } catch (const PrinterError& error) {
    EXPECT_STREQ(error.what(),
                 "Envoi interrompu. Verifiez le ticket avant de reessayer pour eviter une reimpression.");
  }
  EXPECT_THAT(port.offered, ElementsAre(1024, 1024));
}

TEST(WriteInPieces, NoBytesNoWrite) {
  ScriptedPort port;
  WriteInPieces({}, port.writer());
  EXPECT_TRUE(port.offered.empty());
}

}  // namespace
}  // namespace host
