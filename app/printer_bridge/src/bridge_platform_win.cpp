// Windows: the system's preferred random number generator through BCryptGenRandom.
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <limits>

#include "bridge_platform.h"

namespace app {

bool FillSecureRandom(uint8_t* out, size_t size) noexcept {
  if (size > std::numeric_limits<ULONG>::max()) return false;
  NTSTATUS status = BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return BCRYPT_SUCCESS(status);
}

const char* BridgePlatformName() noexcept { return "windows"; }

}  // namespace app
