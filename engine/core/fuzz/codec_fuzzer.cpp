// Feeds arbitrary bytes to every decoder of the standard codec. A decoded value
// must encode back to exactly the bytes it came from.
#include <cstdlib>

#include "engine/standard_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto value = engine::DecodeValue(data, size)) {
    auto again = engine::EncodeValue(*value);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  engine::DecodeMethodCall(data, size);
  engine::DecodeEnvelope(data, size);
  return 0;
}
