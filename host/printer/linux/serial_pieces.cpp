/*
 * Feeds a ticket to a write callback piece by piece, advancing by what was actually taken.
 */
#include "serial_pieces.h"

#include <algorithm>

#include "printer_error.h"

namespace host {

void WriteInPieces(const std::vector<uint8_t>& bytes, const WritePieceFunction& write_piece) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const std::size_t piece = std::min(bytes.size() - sent, kSerialPieceSize);
    const std::size_t taken = write_piece(bytes.data() + sent, piece);
    // A count above the piece would push sent past the end and wrap the next subtraction.
    if (taken == 0 || taken > piece) throw PrinterError(kSerialSendInterrupted);
    sent += taken;
  }
}

}  // namespace host
