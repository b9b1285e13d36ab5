// The real-time status of an ESC/POS receipt printer: the four questions
// DLE EOT 1 to 4 and what their one-byte answers say. Shared by the serial
// transports of both platforms, which only differ in how they reach the port.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "host/printer/printer_status.h"

namespace host {

// DLE EOT n asks for status n: 1 the printer, 2 the cause of going offline,
// 3 the cause of an error, 4 the paper sensors. The printer answers it as soon
// as it arrives, ahead of the data it still holds.
inline constexpr std::array<uint8_t, 3> EscPosStatusQuestion(uint8_t n) { return {0x10, 0x04, n}; }
inline constexpr uint8_t kEscPosQuestions = 4;

// Whether |byte| can be an answer to DLE EOT: every answer has bits 1 and 4 set
// and bits 0 and 7 clear. XON, XOFF and the first byte of an automatic status
// report do not pass, nor does most of what a device that is not an ESC/POS
// printer would send.
constexpr bool IsEscPosStatusByte(uint8_t byte) { return (byte & 0x93) == 0x12; }

// The answers to DLE EOT 1 to 4, in that order; an empty one was not received.
using EscPosAnswers = std::array<std::optional<uint8_t>, kEscPosQuestions>;

// What the answers say. Only what was answered is known; a printer that
// answered nothing is entirely unknown. No ESC/POS printer has a queue that it
// tells of, so the jobs stay unknown.
PrinterStatus DecodeEscPosStatus(const EscPosAnswers& answers);

// What a ticket whose last byte has left the port became, given the status
// asked right after it: printed when the printer answered and nothing holds it,
// queued when it stopped for paper, cover or a recoverable cause (it keeps what
// it buffered and prints it once that is cleared), failed when it reports an
// error that it does not recover from by itself, unknown when it did not say.
ConfirmedPrint EscPosPrintOutcome(const EscPosAnswers& answers);

}  // namespace host
