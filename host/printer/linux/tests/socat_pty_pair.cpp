/*
 * Starts socat as a child process and polls for both links, so that a test can open either end as
 * soon as the constructor returns with started_ set.
 */
#include "socat_pty_pair.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace host::testing {

SocatPtyPair::SocatPtyPair(std::string near_path, std::string far_path)
    : near_path_(std::move(near_path)),
      far_path_(std::move(far_path)),
      socat_({"socat", "pty,raw,echo=0,link=" + near_path_, "pty,raw,echo=0,link=" + far_path_}) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A socat that has ended can no longer make the links, so there is no point in waiting out the
  // five seconds.
  while (std::chrono::steady_clock::now() < give_up && socat_.running()) {
    if (::access(near_path_.c_str(), F_OK) == 0 && ::access(far_path_.c_str(), F_OK) == 0) {
      started_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace host::testing
