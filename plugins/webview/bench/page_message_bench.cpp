// How long the UI thread spends on one page message: a full ticket (65 536
// numbers) and the largest message accepted.
#include <benchmark/benchmark.h>

#include <string>

#include "json.h"

namespace {

std::string TicketMessage() {
  std::string json = R"({"id":1,"document":"0f","nonce":"n","name":"tillbrioPrinter","args":["token",{"action":"print","device":"printer:A","bytes":[)";
  for (int i = 0; i < 65536; ++i) {
    if (i) json += ',';
    json += std::to_string(i % 256);
  }
  return json + "]}]}";
}

void BM_ParseTicket(benchmark::State& state) {
  const std::string json = TicketMessage();
  for (auto _ : state) benchmark::DoNotOptimize(webview::ParseJson(json));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_ParseTicket)->Unit(benchmark::kMillisecond);

// The same ticket as the app's page script sends it: base64 text.
void BM_ParsePackedTicket(benchmark::State& state) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string json = R"({"id":1,"document":"0f","nonce":"n","name":"tillbrioPrinter","args":["token",{"action":"print","device":"printer:A","bytesBase64":")";
  for (int i = 0; i + 3 <= 65535; i += 3) {  // 21 845 groups of three bytes, then one byte
    const unsigned group = (i % 256) << 16 | ((i + 1) % 256) << 8 | ((i + 2) % 256);
    for (int shift = 18; shift >= 0; shift -= 6) json += kLetters[(group >> shift) & 63];
  }
  json += std::string(1, kLetters[(65535 % 256) >> 2]) + kLetters[((65535 % 256) & 3) << 4] + "==";
  json += R"("}]})";
  for (auto _ : state) benchmark::DoNotOptimize(webview::ParseJson(json));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_ParsePackedTicket)->Unit(benchmark::kMillisecond);

void BM_ParseLargestMessage(benchmark::State& state) {
  // Arrays of small numbers up to the size limit: the most values per byte.
  std::string json = "[";
  while (json.size() < webview::kMaxJsonBytes - 4) json += "1,";
  json += "1]";
  for (auto _ : state) benchmark::DoNotOptimize(webview::ParseJson(json));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_ParseLargestMessage)->Unit(benchmark::kMillisecond);

}  // namespace
