// What the bridge takes from the platform it runs on: one file per platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

// Fills |out| with |size| bytes from the platform's cryptographically secure
// random source. Returns false when the source fails.
[[nodiscard]] bool FillSecureRandom(uint8_t* out, size_t size) noexcept;

// The platform text reported to pages in the answer to "list": "windows" or
// "linux".
const char* BridgePlatformName() noexcept;

}  // namespace app
