// A private CUPS scheduler for one test program, run by tests/services/private-cupsd,
// and what its raw queues received.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host::testing {

class PrivateCupsd {
 public:
  PrivateCupsd() = default;
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;
  // Stops the scheduler and removes its folder.
  ~PrivateCupsd();

  // Starts the scheduler in a new folder; false (with the reason on standard
  // error) when it does not come up.
  bool Start();
  // Stops it by the process id that Start recorded; its queues stay in its folder.
  void Stop();
  // Points libcups, in this process and in the commands it runs, at the scheduler
  // through its Unix socket.
  void UseAsDefault() const;
  // The same through its TCP port on the loopback address, where the scheduler
  // asks for a password whenever a queue's policy wants one (through the socket,
  // root's peer credentials are enough).
  void UseTcpAsDefault() const;

  // Freezes the scheduler (SIGSTOP), as a hung one: connections are still
  // accepted, nothing is answered. Resume (SIGCONT) lets it go on; Stop does too.
  void Pause() const;
  void Resume() const;

  bool AddQueue(const std::string& name) const;
  // A queue on which making a job needs a user and password.
  bool AddQueueWithPassword(const std::string& name) const;
  // A queue whose printer acts as SetPrinterState says: it can report reasons,
  // keep a job waiting, and fail, hold, stop or cancel it.
  bool AddStatefulQueue(const std::string& name) const;
  // The words that the stateful printer of queue |name| reads before and while
  // it prints a job (tests/services/private-cupsd lists them).
  bool SetPrinterState(const std::string& name, const std::string& words) const;
  bool RemoveQueue(const std::string& name) const;
  // Runs |command| (cupsreject, lpstat, ...) against this scheduler.
  bool Run(const std::vector<std::string>& command) const;

  // The jobs that queue |name| has delivered, in job order, waiting up to five
  // seconds for there to be at least |count| of them.
  std::vector<std::vector<uint8_t>> DeliveredJobs(const std::string& name, std::size_t count) const;

  const std::string& socket() const { return socket_; }

 private:
  std::filesystem::path folder_;
  std::string socket_;
  std::string tcp_address_;  // 127.0.0.1:<port>
  bool running_ = false;
};

}  // namespace host::testing
