// Programs that the integration tests run: one-shot commands, and services that
// run beside a test and are stopped by their process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace host::testing {

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output; standard error goes to the test's own
};

// Runs |argv| (no shell) and waits for it.
CommandResult RunCommand(const std::vector<std::string>& argv);

// A program running in the background, stopped (SIGTERM, then SIGKILL after two
// seconds) and reaped when this object goes or Stop() is called.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(const std::vector<std::string>& argv);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // False once it has ended (it is then reaped).
  bool running();
  void Stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace host::testing
