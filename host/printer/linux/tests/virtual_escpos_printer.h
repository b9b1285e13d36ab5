// An ESC/POS receipt printer on the far end of a pty: it takes tickets and
// answers the real-time status questions DLE EOT 1 to 4 from a state that the
// test sets, at once, late or not at all, as printers and one-way lines do.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "unique_fd.h"

namespace host::testing {

class VirtualEscPosPrinter {
 public:
  // The answers to DLE EOT 1, 2, 3 and 4. Each holds the fixed bits (0x12) plus
  // the bits of its conditions; the default is a ready printer with paper.
  using State = std::array<uint8_t, 4>;
  static constexpr State kReady = {0x12, 0x12, 0x12, 0x12};
  static constexpr State kPaperNearEnd = {0x12, 0x12, 0x12, 0x1E};
  static constexpr State kPaperOut = {0x1A, 0x32, 0x12, 0x72};
  static constexpr State kCoverOpen = {0x1A, 0x16, 0x12, 0x12};
  static constexpr State kOffline = {0x1A, 0x12, 0x12, 0x12};
  static constexpr State kDrawerOpen = {0x16, 0x12, 0x12, 0x12};

  // Opens |far_path| and starts reading it on a thread of its own.
  explicit VirtualEscPosPrinter(const std::string& far_path);
  ~VirtualEscPosPrinter();
  VirtualEscPosPrinter(const VirtualEscPosPrinter&) = delete;
  VirtualEscPosPrinter& operator=(const VirtualEscPosPrinter&) = delete;

  bool opened() const { return port_.valid(); }

  void SetState(State state);
  // Answers from now on only after |delay|; none at all when |delay| is empty.
  void AnswerAfter(std::optional<std::chrono::milliseconds> delay);
  // Changes to |state| once |ticket_bytes| bytes of tickets have come, as a
  // printer whose paper runs out in the middle of a ticket.
  void ChangeStateAfter(std::size_t ticket_bytes, State state);
  // Sends |byte| just before every answer from now on, as a printer that
  // speaks XON/XOFF does; none when empty.
  void SendBeforeEachAnswer(std::optional<uint8_t> byte);
  // Sends |byte| down the line now, as an answer nobody read or line noise.
  void SendUnasked(uint8_t byte);

  // Every byte that came, the questions included.
  std::vector<uint8_t> received() const;
  // What came apart from the status questions: the tickets.
  std::vector<uint8_t> tickets() const;
  int questions() const;
  // From now on, notes when the tickets that came reach |count| bytes: the
  // moment the last byte of a ticket of that size arrived.
  void NoteWhenTicketsReach(std::size_t count);
  std::optional<std::chrono::steady_clock::time_point> tickets_reached_at() const;
  // Waits until |count| bytes in all have come.
  bool WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Run();
  void Take(uint8_t byte, std::chrono::steady_clock::time_point now);

  UniqueFd port_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  State state_ = kReady;
  std::optional<std::chrono::milliseconds> answer_delay_ = std::chrono::milliseconds(0);
  std::optional<std::pair<std::size_t, State>> change_;
  std::optional<uint8_t> before_answer_;
  std::vector<uint8_t> received_;
  std::vector<uint8_t> tickets_;
  int questions_ = 0;
  std::size_t watched_count_ = 0;
  std::optional<std::chrono::steady_clock::time_point> reached_at_;
  // Answers waiting for their time, oldest first.
  std::vector<std::pair<std::chrono::steady_clock::time_point, uint8_t>> due_;
  std::thread thread_;
};

}  // namespace host::testing
