// Cost of one discovery with 500 installed printers and 50 COM ports among the
// usual DOS device names, over the fakes, so that only the service's own work is
// measured (filtering, conversions, the port pattern), not the spooler's.
//
// Google Benchmark has no mingw-w64 build on this platform, so this program
// times itself: a warm-up, then the median of several batches, with the
// fastest and the slowest beside it (Wine's timings scatter).
// Run it under Wine: scripts/wine-run build/windows/bin/discovery_bench.exe
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/printer/win/devices_win.h"
#include "host/printer/win/fake_dos_device_names.h"
#include "host/printer/win/fake_spooler.h"

int main() {
  host::FakeSpooler spooler;
  for (int i = 0; i < 500; ++i) {
    // One in fifty is a virtual printer that discovery leaves out.
    spooler.AddPrinter(i % 50 == 7 ? L"Microsoft XPS Document Writer " + std::to_wstring(i)
                                   : L"Caisse \u00E9picerie " + std::to_wstring(i));
  }
  host::FakeDosDeviceNames dos;
  for (const wchar_t* name : {L"C:", L"D:", L"Z:", L"AUX", L"CON", L"NUL", L"PRN", L"LPT1", L"LPT2", L"PIPE",
                              L"MAILSLOT", L"UNC", L"GLOBALROOT", L"Global", L"MountPointManager", L"COM0"}) {
    dos.AddName(name);
  }
  for (int i = 1; i <= 50; ++i) dos.AddName(L"COM" + std::to_wstring(i));

  using Clock = std::chrono::steady_clock;
  size_t listed = 0;
  for (int i = 0; i < 20; ++i) listed = host::DiscoverDevicesWith(spooler, dos).size();

  constexpr int kBatches = 11;  // odd, so that the median is one batch's figure
  constexpr int kCallsPerBatch = 50;
  std::vector<double> per_call;
  for (int batch = 0; batch < kBatches; ++batch) {
    const auto start = Clock::now();
    for (int i = 0; i < kCallsPerBatch; ++i) listed = host::DiscoverDevicesWith(spooler, dos).size();
    per_call.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCallsPerBatch);
  }
  std::sort(per_call.begin(), per_call.end());
  std::printf(
      "DiscoverDevices, 500 printers + 50 ports (%zu devices listed): median %.1f us, fastest %.1f us, slowest %.1f us "
      "per call\n",
      listed, per_call[kBatches / 2], per_call.front(), per_call.back());
  return listed == 540 ? 0 : 1;
}
