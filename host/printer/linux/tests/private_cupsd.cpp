/*
 * Drives a throwaway CUPS scheduler through an external script, whose path is the macro
 * TILLBRIO_PRIVATE_CUPSD. Start makes the temporary folder that the other methods share: the
 * script gets it with each command, and the process id, printer states and delivered jobs are
 * files in it. Start must therefore succeed before the rest is used. The UseAsDefault methods
 * change CUPS_SERVER for the whole test process, and nothing here sets it back.
 */
#include "private_cupsd.h"

#include <cups/cups.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "test_processes.h"

namespace host::testing {

namespace fs = std::filesystem;

PrivateCupsd::~PrivateCupsd() {
  // The script finds the scheduler through the folder, so stopping must come before removal.
  Stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

bool PrivateCupsd::Start() {
  // A Start after Stop, or after a failed start, uses the same folder again.
  if (folder_.empty()) {
    // Short, as the scheduler's Unix socket lives inside.
    char pattern[] = "/tmp/tillbrio-cupsd.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    folder_ = pattern;
  }
  const CommandResult result = RunCommand({TILLBRIO_PRIVATE_CUPSD, "start", folder_.string()});
  if (result.exit_code != 0) {
    std::cerr << "private cupsd did not start: " << result.output << "\n";
    return false;
  }
  socket_ = (folder_ / "cups.sock").string();
  const std::size_t port = result.output.find("CUPSD_PORT=");
  if (port != std::string::npos) {
    const std::size_t start = port + sizeof("CUPSD_PORT=") - 1;
    tcp_address_ = "127.0.0.1:" + result.output.substr(start, result.output.find('\n', start) - start);
  }
  running_ = true;
  return true;
}

// Call it after Start, as the address stays empty until the script's output has given a port.
void PrivateCupsd::UseTcpAsDefault() const {
  ::setenv("CUPS_SERVER", tcp_address_.c_str(), 1);
  cupsSetServer(nullptr);
}

void PrivateCupsd::Pause() const {
  std::ifstream pid_file(folder_ / "cupsd.pid");
  pid_t pid = 0;
  // A missing or unreadable file leaves pid at 0 and nothing is sent; kill with 0 would signal the
  // test's own process group.
  if (pid_file >> pid && pid > 0) ::kill(pid, SIGSTOP);
}

void PrivateCupsd::Resume() const {
  std::ifstream pid_file(folder_ / "cupsd.pid");
  pid_t pid = 0;
  if (pid_file >> pid && pid > 0) ::kill(pid, SIGCONT);
}

void PrivateCupsd::Stop() {
  // Makes a second Stop harmless, such as the destructor's after an explicit one.
  if (!running_) return;
  RunCommand({TILLBRIO_PRIVATE_CUPSD, "stop", folder_.string()});
  running_ = false;
}

void PrivateCupsd::UseAsDefault() const {
  ::setenv("CUPS_SERVER", socket_.c_str(), 1);
  // libcups keeps the server name of each thread once it has looked it up;
  // forgetting it makes this thread read the variable again.
  cupsSetServer(nullptr);
}

bool PrivateCupsd::AddQueue(const std::string& name) const {
  return RunCommand({TILLBRIO_PRIVATE_CUPSD, "add-queue", folder_.string(), name}).exit_code == 0;
}

bool PrivateCupsd::AddQueueWithPassword(const std::string& name) const {
  return RunCommand({TILLBRIO_PRIVATE_CUPSD, "add-queue", folder_.string(), name, "password"}).exit_code == 0;
}

bool PrivateCupsd::AddStatefulQueue(const std::string& name) const {
  return RunCommand({TILLBRIO_PRIVATE_CUPSD, "add-queue", folder_.string(), name, "stateful"}).exit_code == 0;
}

bool PrivateCupsd::SetPrinterState(const std::string& name, const std::string& words) const {
  // Written whole under another name and moved, so the backend never reads half.
  const fs::path file = folder_ / "printer" / name;
  // In the same folder as the target, because a rename replaces a file in one step only within one
  // file system.
  const fs::path part = folder_ / "printer" / ("." + name + ".part");
  {
    std::ofstream out(part);
    out << words << '\n';
    if (!out) return false;
  }
  std::error_code error;
  fs::rename(part, file, error);
  return !error;
}

bool PrivateCupsd::RemoveQueue(const std::string& name) const {
  return RunCommand({TILLBRIO_PRIVATE_CUPSD, "remove-queue", folder_.string(), name}).exit_code == 0;
}

bool PrivateCupsd::Run(const std::vector<std::string>& command) const {
  UseAsDefault();
  return RunCommand(command).exit_code == 0;
}

// Looks at least once, then every 50 ms. After five seconds it returns what there is, so the
// result can hold fewer than count jobs, or more if more have arrived.
std::vector<std::vector<uint8_t>> PrivateCupsd::DeliveredJobs(const std::string& name, std::size_t count) const {
  const fs::path out = folder_ / "out" / name;
  std::vector<std::pair<int, fs::path>> files;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    files.clear();
    std::error_code error;
    // A folder that does not exist yet sets error and counts as no jobs.
    for (fs::directory_iterator entry(out, error), end; !error && entry != end; entry.increment(error)) {
      const std::string file = entry->path().filename().string();
      if (file.starts_with("job-") && entry->path().extension() != ".title") {
        files.emplace_back(std::stoi(file.substr(4)), entry->path());
      }
    }
    if (files.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < give_up);

  // Sorts by the job number parsed above, so job 9 comes before job 10, which sorting by file name
  // would reverse.
  std::sort(files.begin(), files.end());
  std::vector<std::vector<uint8_t>> jobs;
  for (const auto& [id, path] : files) {
    std::ifstream in(path, std::ios::binary);
    jobs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return jobs;
}

}  // namespace host::testing
