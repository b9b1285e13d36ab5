// Encode + decode of the two largest messages on the printer channel.
#include <benchmark/benchmark.h>

#include "engine/standard_codec.h"

namespace {

// Times a round trip of a call carrying a 64 KiB buffer. The arguments are built before the loop,
// so their cost is not measured.
void PrintCall(benchmark::State& state) {
  std::vector<uint8_t> ticket(65536);
  // The cast wraps, so the bytes repeat 0 to 255: index 256 holds 0 again.
  for (size_t i = 0; i < ticket.size(); ++i) ticket[i] = static_cast<uint8_t>(i);
  engine::EncodableMap args;
  args.Set("device", "printer:Caisse principale");
  args.Set("bytes", ticket);
  engine::MethodCall call{"print", engine::EncodableValue(args)};
  for (auto _ : state) {
    auto bytes = engine::EncodeMethodCall(call);
    auto decoded = engine::DecodeMethodCall(bytes);
    // Keeps the compiler from discarding the otherwise unused result.
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(PrintCall);

// Many small texts instead of one large buffer: 500 maps of three entries each, encoded as a
// success reply.
void ListReply(benchmark::State& state) {
  engine::EncodableList devices;
  for (int i = 0; i < 500; ++i) {
    engine::EncodableMap record;
    record.Set("id", "printer:Imprimante " + std::to_string(i));
    record.Set("name", "Imprimante " + std::to_string(i) + " (imprimante Windows)");
    record.Set("transport", "windows");
    devices.emplace_back(std::move(record));
  }
  engine::EncodableValue value(devices);
  for (auto _ : state) {
    auto bytes = engine::EncodeSuccessEnvelope(value);
    auto decoded = engine::DecodeEnvelope(bytes);
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(ListReply);

}  // namespace
