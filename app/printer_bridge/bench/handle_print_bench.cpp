// A page's largest print request, from the values that the web view hands over
// to the encoded bytes that reach the host end of "tillbrio/printer", and back.
#include <benchmark/benchmark.h>

#include <optional>

#include "app/printer_bridge.h"
#include "engine/manual_task_runner.h"
#include "engine/standard_codec.h"

namespace {

void HandlePrintOf65536Items(benchmark::State& state) {
  engine::ManualTaskRunner runner;
  engine::InProcessMessenger messenger(runner);
  size_t received = 0;
  const engine::BinaryMessage success = engine::EncodeSuccessEnvelope(engine::EncodableValue());
  messenger.SetMessageHandler("tillbrio/printer", [&](const engine::BinaryMessage& message, engine::BinaryReply reply) {
    received = message.size();
    reply.Send(success);
  });
  app::PrinterBridge bridge(messenger, []() -> app::Task<bool> { co_return true; });

  engine::EncodableList items;
  items.reserve(65536);
  for (int i = 0; i < 65536; ++i) items.emplace_back(int32_t{i % 256});
  engine::EncodableMap request{{"action", "print"}, {"device", "printer:Caisse principale"}, {"bytes", items}};
  const engine::EncodableList arguments{engine::EncodableValue(bridge.token()), engine::EncodableValue(request)};

  for (auto _ : state) {
    std::optional<engine::EncodableMap> response;
    app::Detach(bridge.handle(arguments),
                                      [&](engine::EncodableMap r) { response = std::move(r); });
    runner.RunUntilIdle();
    if (!response || received < 65536) state.SkipWithError("the print did not reach the host");
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(HandlePrintOf65536Items)->Unit(benchmark::kMicrosecond);

}  // namespace
