#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace app {

// Base64 with the URL-safe alphabet ("-" and "_") and "=" padding.
std::string EncodeBase64Url(const uint8_t* data, size_t size);

}  // namespace app
