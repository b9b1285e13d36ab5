// Two ptys joined by socat: what is written to one comes out of the other, as
// between a computer's serial port and the printer on the far end of its cable.
#pragma once

#include <string>

#include "test_processes.h"

namespace host::testing {

class SocatPtyPair {
 public:
  // Links |near_path| and |far_path| to the two ptys (socat removes them when it
  // ends). Check started().
  SocatPtyPair(std::string near_path, std::string far_path);

  bool started() const { return started_; }
  const std::string& near_path() const { return near_path_; }
  const std::string& far_path() const { return far_path_; }
  // Ends socat, which closes both ptys under whoever has them open.
  void Stop() { socat_.Stop(); }

 private:
  std::string near_path_;
  std::string far_path_;
  ChildProcess socat_;
  bool started_ = false;
};

}  // namespace host::testing
