// The ESC/POS status questions and a confirmed print on a tty, against a
// virtual ESC/POS printer on the far end of a socat pty pair, timed on the wall
// clock (the time goes in waiting for the line, not in the processor):
//   - a status asked of a printer that answers at once;
//   - a status asked of a printer that answers nothing: everything unknown,
//     after the bound of its first question;
//   - a confirmed 64 KiB print: from the moment its last byte reaches the
//     printer to the answer.
// Needs socat, as the integration tests do.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "devices.h"
#include "socat_pty_pair.h"
#include "virtual_escpos_printer.h"

namespace host {
namespace {

using testing::SocatPtyPair;
using testing::VirtualEscPosPrinter;

// A printer on its own pty pair for the whole benchmark.
class Line {
 public:
  Line() {
    char pattern[] = "/tmp/tillbrio-escpos-bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    pair_ = std::make_unique<SocatPtyPair>(folder_ + "/rfcomm0", folder_ + "/printer");
    if (!pair_->started()) return;
    printer_ = std::make_unique<VirtualEscPosPrinter>(pair_->far_path());
  }
  ~Line() {
    printer_.reset();
    pair_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  bool ready() const { return printer_ && printer_->opened(); }
  VirtualEscPosPrinter& printer() { return *printer_; }
  std::string id() const { return "serial:" + pair_->near_path(); }

 private:
  std::string folder_;
  std::unique_ptr<SocatPtyPair> pair_;
  std::unique_ptr<VirtualEscPosPrinter> printer_;
};

void BM_StatusOfAPrinterThatAnswers(benchmark::State& state) {
  Line line;
  if (!line.ready()) return state.SkipWithError("no pty pair (is socat installed?)");
  for (auto _ : state) {
    const PrinterStatus status = QuerySerialPortStatus(line.id());
    if (status.online != true) return state.SkipWithError("the printer's answers were not read");
  }
}
BENCHMARK(BM_StatusOfAPrinterThatAnswers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_StatusOfASilentPrinter(benchmark::State& state) {
  Line line;
  if (!line.ready()) return state.SkipWithError("no pty pair (is socat installed?)");
  line.printer().AnswerAfter(std::nullopt);
  for (auto _ : state) {
    if (!(QuerySerialPortStatus(line.id()) == PrinterStatus())) {
      return state.SkipWithError("a silent printer was not unknown");
    }
  }
}
BENCHMARK(BM_StatusOfASilentPrinter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ConfirmedPrintFromItsLastByteToTheAnswer(benchmark::State& state) {
  Line line;
  if (!line.ready()) return state.SkipWithError("no pty pair (is socat installed?)");
  // No DLE (0x10) in it, so that no status question hides in the ticket.
  std::vector<uint8_t> ticket(65536);
  for (size_t i = 0; i < ticket.size(); ++i) ticket[i] = static_cast<uint8_t>(0x20 + i % 90);
  size_t printed = 0;
  for (auto _ : state) {
    printed += ticket.size();
    line.printer().NoteWhenTicketsReach(printed);
    const ConfirmedPrint result = SendToSerialPortConfirmed(line.id(), ticket);
    const auto answered = std::chrono::steady_clock::now();
    const auto last_byte = line.printer().tickets_reached_at();
    if (result.outcome != PrintOutcome::kPrinted || !last_byte) {
      return state.SkipWithError("the ticket was not confirmed printed");
    }
    state.SetIterationTime(std::chrono::duration<double>(answered - *last_byte).count());
  }
}
BENCHMARK(BM_ConfirmedPrintFromItsLastByteToTheAnswer)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace
}  // namespace host
