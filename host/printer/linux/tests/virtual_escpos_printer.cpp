/*
 * Plays the printer on one thread that alternates between sending the answers that have fallen due
 * and reading what came down the line. Run polls the port, Take sorts each byte into ticket or
 * question, and a question queues its answer in due_, which Run empties on a later turn. Tests
 * steer and inspect the printer from their own thread; mutex_ guards the state that both sides
 * use, and Run lets go of it while it polls and reads.
 */
#include "virtual_escpos_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace host::testing {

using Clock = std::chrono::steady_clock;

VirtualEscPosPrinter::VirtualEscPosPrinter(const std::string& far_path)
    : port_(::open(far_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
  if (port_.valid()) thread_ = std::thread([this] { Run(); });
}

VirtualEscPosPrinter::~VirtualEscPosPrinter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // The lock is released before the join because Run needs it to see stopping_.
  if (thread_.joinable()) thread_.join();
}

void VirtualEscPosPrinter::SetState(State state) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only questions taken from now on see it; an answer already in due_ keeps the byte it was
  // queued with.
  state_ = state;
}

void VirtualEscPosPrinter::AnswerAfter(std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_delay_ = delay;
}

void VirtualEscPosPrinter::ChangeStateAfter(std::size_t ticket_bytes, State state) {
  std::lock_guard<std::mutex> lock(mutex_);
  change_ = {ticket_bytes, state};
}

void VirtualEscPosPrinter::SendBeforeEachAnswer(std::optional<uint8_t> byte) {
  std::lock_guard<std::mutex> lock(mutex_);
  before_answer_ = byte;
}

void VirtualEscPosPrinter::SendUnasked(uint8_t byte) {
  std::lock_guard<std::mutex> lock(mutex_);
  due_.emplace_back(Clock::now(), byte);
}

std::vector<uint8_t> VirtualEscPosPrinter::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<uint8_t> VirtualEscPosPrinter::tickets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tickets_;
}

int VirtualEscPosPrinter::questions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return questions_;
}

bool VirtualEscPosPrinter::WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Questions count too: a ticket of 10 bytes and one question make 13.
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void VirtualEscPosPrinter::NoteWhenTicketsReach(std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Compared with the total since the start, and only as a byte arrives, so set it before the
  // ticket is sent.
  watched_count_ = count;
  reached_at_.reset();
}

std::optional<Clock::time_point> VirtualEscPosPrinter::tickets_reached_at() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reached_at_;
}

void VirtualEscPosPrinter::Take(uint8_t byte, Clock::time_point now) {
  received_.push_back(byte);
  tickets_.push_back(byte);
  const std::size_t n = tickets_.size();
  if (watched_count_ && n == watched_count_ && !reached_at_) reached_at_ = now;
  // DLE EOT n is obeyed wherever it comes, as real printers do; the tests'
  // tickets never hold those bytes.
  if (n >= 3 && tickets_[n - 3] == 0x10 && tickets_[n - 2] == 0x04 && byte >= 1 && byte <= 4) {
    // Question bytes enter tickets_ first and are cut off here: after 100 ticket bytes, 10 04 01
    // (hex) brings n to 103, shrinks tickets_ back to 100 and queues state_[0].
    tickets_.resize(n - 3);
    ++questions_;
    if (answer_delay_) {
      if (before_answer_) due_.emplace_back(now + *answer_delay_, *before_answer_);
      due_.emplace_back(now + *answer_delay_, state_[byte - 1]);
    }
    return;
  }
  // With a change set at 100, a question right after the 100th byte already gets the new state:
  // its second byte makes n 102, before the third completes it.
  if (change_ && n >= change_->first + 2) {
    // The last two bytes may still start a question; a ticket byte counts once
    // it cannot.
    state_ = change_->second;
    change_.reset();
  }
}

void VirtualEscPosPrinter::Run() {
  uint8_t buffer[4096];
  for (;;) {
    int wait_ms = 20;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      const Clock::time_point now = Clock::now();
      while (!due_.empty() && due_.front().first <= now) {
        const uint8_t answer = due_.front().second;
        due_.erase(due_.begin());
        (void)!::write(port_.get(), &answer, 1);
      }
      if (!due_.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_.front().first - now).count();
        // Rounded up, so 3.2 ms left waits 4 instead of waking early; capped at 20, so that
        // stopping_ and newly queued bytes are noticed soon.
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 20));
      }
    }
    pollfd port = {port_.get(), POLLIN, 0};
    if (::poll(&port, 1, wait_ms) <= 0) continue;
    if (!(port.revents & POLLIN)) {
      // The line is gone (socat ended); wait for the test to stop us.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const ssize_t got = ::read(port_.get(), buffer, sizeof buffer);
    if (got <= 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    for (ssize_t i = 0; i < got; ++i) Take(buffer[i], now);
    changed_.notify_all();
  }
}

}  // namespace host::testing
