// Discovery over the fake spooler and DOS device list: which names become
// devices, in which order, and how the enumeration's limits are kept.
#include <gtest/gtest.h>

#include <functional>

#include "host/printer/win/devices_win.h"
#include "host/printer/win/fake_dos_device_names.h"
#include "host/printer/win/fake_spooler.h"

namespace host {
namespace {

// Reduces devices to id and name pairs, which gtest can compare and print as whole lists, so a
// wrong order fails as well as a wrong entry.
std::vector<std::pair<std::string, std::string>> Entries(const std::vector<DeviceEntry>& devices) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& device : devices) entries.emplace_back(device.id, device.name);
  return entries;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, std::string>> Discover() { return Entries(DiscoverDevicesWith(spooler, dos)); }
  // Counts in the log of the fixture's own spooler; calls made to a fake that a test creates for
  // itself do not show here.
  int EnumerationCalls() const {
    return static_cast<int>(std::count(spooler.calls().begin(), spooler.calls().end(), "EnumPrintersW"));
  }

  FakeSpooler spooler;
  FakeDosDeviceNames dos;
};

// Both groups keep the order in which the system gave them: COM9999 comes before COM1 because
// nothing is sorted. The virtual printers and the empty or missing names drop out, while the
// lowercase "microsoft xps" stays.
TEST_F(DiscoveryTest, ListsRealPrintersThenComPortsInSystemOrder) {
  for (const wchar_t* name : {L"Zebra", L"Microsoft XPS Document Writer", L"Microsoft Print to PDF",
                              L"Envoyer \u00E0 OneNote 2016", L"microsoft xps", L"", L"Caisse_\u00C9picerie"}) {
    spooler.AddPrinter(name);
  }
  spooler.AddUnnamedPrinter();
  spooler.AddPrinter(L"EPSON TM-T20");
  // Only an uppercase COM with a number from 1 to 9999, no leading zero and nothing before or
  // after it, counts as a port. So COM0, COM01, COM10000, com3, COM3A and 1COM2 are all left out.
  for (const wchar_t* name : {L"C:", L"COM3", L"LPT1", L"COM9999", L"COM0", L"COM01", L"COM10000", L"com3",
                              L"COM3A", L"COM1", L"AUX", L"NUL", L"COM", L"\u0031COM2"}) {
    dos.AddName(name);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"printer:Zebra", "Zebra (imprimante Windows)"},
      {"printer:microsoft xps", "microsoft xps (imprimante Windows)"},
      {"printer:Caisse_\xC3\x89picerie", "Caisse_\xC3\x89picerie (imprimante Windows)"},
      {"printer:EPSON TM-T20", "EPSON TM-T20 (imprimante Windows)"},
      {"serial:COM3", "COM3 (port Bluetooth / serie)"},
      {"serial:COM9999", "COM9999 (port Bluetooth / serie)"},
      {"serial:COM1", "COM1 (port Bluetooth / serie)"},
  };
  EXPECT_EQ(Discover(), expected);
  // The short list fits the first buffer, so one query is enough.
  EXPECT_EQ(dos.offered_units(), std::vector<DWORD>{65536});
  EXPECT_EQ(DeviceTransportName(), std::string("windows"));
}

TEST_F(DiscoveryTest, NothingInstalledIsAnEmptyList) { EXPECT_TRUE(Discover().empty()); }

TEST_F(DiscoveryTest, EnumerationSizeLimits) {
  struct Case {
    const char* what;
    DWORD reported;
    bool listed;
  };
  // The limit itself is refused: 0xFFFFFF bytes are still accepted, 0x1000000 are not. A size of
  // zero means there is nothing to fetch.
  for (const Case& c : {Case{"no size", 0, false}, Case{"just below 16 MiB", 0xFFFFFF, true},
                        Case{"16 MiB", 0x1000000, false}, Case{"above 16 MiB", 0xFFFFFFFF, false}}) {
    SCOPED_TRACE(c.what);
    FakeSpooler fresh;
    fresh.AddPrinter(L"Caisse");
    fresh.ReportNeededSize(c.reported);
    // The fixture's port list is shared by the cases and COM4 is added again in each round, which
    // is why only the last device is compared.
    dos.AddName(L"COM4");
    std::vector<DeviceEntry> devices = DiscoverDevicesWith(fresh, dos);
    ASSERT_FALSE(devices.empty());
    // When the printers are refused, the front entry is the port, so this comparison is false as
    // expected.
    EXPECT_EQ(devices.front().id == "printer:Caisse", c.listed);
    EXPECT_EQ(devices.back().id, "serial:COM4") << "the ports are listed whatever the printers did";
    // The second call, which fills the buffer, is made only for an accepted size.
    EXPECT_EQ(fresh.calls().size(), c.listed ? 2u : 1u);
  }
}

TEST_F(DiscoveryTest, APrinterInstalledBetweenTheTwoCallsMeansNoPrintersThisTime) {
  spooler.AddPrinter(L"Caisse");
  // The size learnt from the first call is now too small for two printers, so the second call
  // fails. Caisse is then missing too, although it was there all along.
  spooler.InstallAfterProbe(L"Cuisine");
  dos.AddName(L"COM5");
  EXPECT_EQ(Entries(DiscoverDevicesWith(spooler, dos)),
            (std::vector<std::pair<std::string, std::string>>{{"serial:COM5", "COM5 (port Bluetooth / serie)"}}));
  EXPECT_EQ(EnumerationCalls(), 2) << "no second attempt";
}

// The buffer doubles from 65536 units while the list does not fit: about 200 000 units need a
// third try, at 262144. The last size allowed is 8388608 units, which at two bytes each is 16 MiB.
// A failure with another cause stops after the first query and yields no ports.
TEST_F(DiscoveryTest, TheDeviceListBufferGrowsUntilTheListFitsUpToItsBound) {
  const std::vector<std::pair<std::string, std::string>> both_ports = {
      {"serial:COM3", "COM3 (port Bluetooth / serie)"}, {"serial:COM42", "COM42 (port Bluetooth / serie)"}};
  struct Case {
    const char* what;
    std::function<void(FakeDosDeviceNames&)> arrange;
    std::vector<std::pair<std::string, std::string>> ports;
    std::vector<DWORD> buffers;  // the size offered to each query, in order
  };
  const std::vector<Case> cases = {
      {"a list of 200 000 units, as on a PC with many device links", [](FakeDosDeviceNames&) {}, both_ports,
       {65536, 131072, 262144}},
      {"a query that fails otherwise", [](FakeDosDeviceNames& d) { d.FailNext(); }, {}, {65536}},
      {"a list longer than 16 MiB", [](FakeDosDeviceNames& d) { d.SetListUnits(kMaxDosDeviceBufferUnits + 1); }, {},
       {65536, 131072, 262144, 524288, 1048576, 2097152, 4194304, 8388608}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDosDeviceNames names;
    names.AddName(L"COM3");
    // 5 000 names of 40 units, as device-interface links are named.
    for (int i = 0; i < 5000; ++i) {
      // 17 units before the number, 6 digits, 16 units after it and the closing null make 40.
      names.AddName(L"USB#VID_0A5F&PID_" + std::to_wstring(100000 + i) + L"#{a5dcbf10-6530}");
    }
    // Added last, so a list that was cut short would lose this port.
    names.AddName(L"COM42");
    c.arrange(names);
    FakeSpooler no_printers;
    EXPECT_EQ(Entries(DiscoverDevicesWith(no_printers, names)), c.ports);
    EXPECT_EQ(names.offered_units(), c.buffers);
  }
}

// The real QueryDosDeviceW, whose first answer is made to come from a buffer too
// small for the list, as on a PC whose list outgrows the first buffer.
class FirstBufferTooSmall final : public DosDeviceNames {
 public:
  DWORD Query(wchar_t* buffer, DWORD units) override {
    // Passes on the system's own result and last error, so the caller meets a genuine buffer
    // shortage although it offered far more than 8 units.
    return SystemDosDeviceNames().Query(buffer, queries_++ == 0 ? 8 : units);
  }

 private:
  int queries_ = 0;
};

// Reads the machine's list twice, once directly and once after a forced retry, and expects the
// same devices. The check that the list is not empty keeps two empty results from passing as
// equal.
TEST_F(DiscoveryTest, TheSystemsDeviceListIsReadWhole) {
  FakeSpooler no_printers;
  const std::vector<DeviceEntry> at_once = DiscoverDevicesWith(no_printers, SystemDosDeviceNames());
  FirstBufferTooSmall grown;
  EXPECT_EQ(Entries(DiscoverDevicesWith(no_printers, grown)), Entries(at_once));
  // Wine lists COM1 for /dev/ttyS0 in every prefix.
  EXPECT_FALSE(at_once.empty());
}

}  // namespace
}  // namespace host
