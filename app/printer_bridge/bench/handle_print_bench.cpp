// A page's largest print request, from the values that the web view hands over
// to the encoded bytes that reach the host end of "tillbrio/printer", and back.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "app/printer_bridge.h"
#include "engine/manual_task_runner.h"
#include "engine/standard_codec.h"

namespace {

// Runs one page call per iteration against an in-process host that answers at once; the request is
// built before the loop, so its cost stays out of the timing.
void HandlePrint(benchmark::State& state, engine::EncodableValue ticket, const char* key) {
  engine::ManualTaskRunner runner;
  engine::InProcessMessenger messenger(runner);
  size_t received = 0;
  const engine::BinaryMessage success = engine::EncodeSuccessEnvelope(engine::EncodableValue());
  messenger.SetMessageHandler("tillbrio/printer", [&](const engine::BinaryMessage& message, engine::BinaryReply reply) {
    received = message.size();
    reply.Send(success);
  });
  // An origin check that answers true lets each call through to the forwarding step.
  app::PrinterBridge bridge(messenger, []() -> app::Task<bool> { co_return true; });

  engine::EncodableMap request{{"action", "print"}, {"device", "printer:Caisse principale"}, {key, std::move(ticket)}};
  const engine::EncodableList arguments{engine::EncodableValue(bridge.token()), engine::EncodableValue(request)};

  for (auto _ : state) {
    std::optional<engine::EncodableMap> response;
    app::Detach(bridge.handle(arguments),
                                      [&](engine::EncodableMap r) { response = std::move(r); });
    // Must drain the runner before the iteration ends, as the callback writes to this iteration's
    // `response` by reference.
    runner.RunUntilIdle();
    // A refusal also yields a response, so the size shows that the ticket itself arrived.
    if (!response || received < 65536) state.SkipWithError("the print did not reach the host");
    benchmark::DoNotOptimize(response);
  }
  // Counts ticket bytes, not base64 letters, so both benchmarks' throughputs compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
void HandlePrintOf65536Items(benchmark::State& state) {
  engine::EncodableList items;
  items.reserve(65536);
  // The remainder keeps each item within 0 to 255, which the ticket reader demands.
  for (int i = 0; i < 65536; ++i) items.emplace_back(int32_t{i % 256});
  HandlePrint(state, engine::EncodableValue(std::move(items)), "bytes");
}
BENCHMARK(HandlePrintOf65536Items)->Unit(benchmark::kMicrosecond);

// The same ticket as the app's page script sends it: base64 text.
void HandlePrintOf65536PackedBytes(benchmark::State& state) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Covers the first 65535 bytes as 21845 whole groups, leaving one byte over.
  for (int i = 0; i + 3 <= 65535; i += 3) {
    const unsigned group = (i % 256) << 16 | ((i + 1) % 256) << 8 | ((i + 2) % 256);
    for (int shift = 18; shift >= 0; shift -= 6) text += kLetters[(group >> shift) & 63];
  }
  // The last byte is 255, giving "/w==" and 87384 letters in all, exactly the longest text that
  // the reader takes. The std::string keeps "+" from adding two chars as numbers.
  text += std::string(1, kLetters[(65535 % 256) >> 2]) + kLetters[((65535 % 256) & 3) << 4] + "==";
  HandlePrint(state, engine::EncodableValue(std::move(text)), "bytesBase64");
}
BENCHMARK(HandlePrintOf65536PackedBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
