// Linux: the kernel's random source through getrandom(2), which waits only until
// the pool is first initialised and then never runs dry.
#include <sys/random.h>

#include <cerrno>

#include "bridge_platform.h"

namespace app {

bool FillSecureRandom(uint8_t* out, size_t size) noexcept {
  size_t filled = 0;
  while (filled < size) {
    ssize_t got = getrandom(out + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

const char* BridgePlatformName() noexcept { return "linux"; }

}  // namespace app
