// How a ticket is cut for a serial port: pieces of at most 1 024 bytes, each of
// which the port has a limited time to take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace host {

inline constexpr std::size_t kSerialPieceSize = 1024;

// Writes one piece of |size| bytes (1 to kSerialPieceSize) and returns how many
// the port took within the piece's time limit, 0 when it took none. Throws
// PrinterError when the port fails.
using WritePieceFunction = std::function<std::size_t(const uint8_t* data, std::size_t size)>;

// Offers |bytes| to |write_piece| from the first byte not yet taken, at most
// kSerialPieceSize bytes at a time, until all were taken. A piece that took
// nothing ends the ticket with the serial interruption text; a piece that took
// part is continued by the next one. No call at all for no bytes.
void WriteInPieces(const std::vector<uint8_t>& bytes, const WritePieceFunction& write_piece);

inline constexpr char kSerialSendInterrupted[] =
    "Envoi interrompu. Verifiez le ticket avant de reessayer pour eviter une reimpression.";

}  // namespace host
