// Discovery over the fake spooler and DOS device list: which names become
// devices, in which order, and how the enumeration's limits are kept.
#include <gtest/gtest.h>

#include "host/printer/win/devices_win.h"
#include "host/printer/win/fake_dos_device_names.h"
#include "host/printer/win/fake_spooler.h"

namespace host {
namespace {

std::vector<std::pair<std::string, std::string>> Entries(const std::vector<DeviceEntry>& devices) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& device : devices) entries.emplace_back(device.id, device.name);
  return entries;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, std::string>> Discover() { return Entries(DiscoverDevicesWith(spooler, dos)); }
  int EnumerationCalls() const {
    return static_cast<int>(std::count(spooler.calls().begin(), spooler.calls().end(), "EnumPrintersW"));
  }

  FakeSpooler spooler;
  FakeDosDeviceNames dos;
};

TEST_F(DiscoveryTest, ListsRealPrintersThenComPortsInSystemOrder) {
  for (const wchar_t* name : {L"Zebra", L"Microsoft XPS Document Writer", L"Microsoft Print to PDF",
                              L"Envoyer \u00E0 OneNote 2016", L"microsoft xps", L"", L"Caisse_\u00C9picerie"}) {
    spooler.AddPrinter(name);
  }
  spooler.AddUnnamedPrinter();
  spooler.AddPrinter(L"EPSON TM-T20");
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
  EXPECT_EQ(dos.last_buffer_units(), 65536u);
  EXPECT_EQ(DeviceTransportName(), std::string("windows"));
}

TEST_F(DiscoveryTest, NothingInstalledIsAnEmptyList) { EXPECT_TRUE(Discover().empty()); }

TEST_F(DiscoveryTest, EnumerationSizeLimits) {
  struct Case {
    const char* what;
    DWORD reported;
    bool listed;
  };
  for (const Case& c : {Case{"no size", 0, false}, Case{"just below 16 MiB", 0xFFFFFF, true},
                        Case{"16 MiB", 0x1000000, false}, Case{"above 16 MiB", 0xFFFFFFFF, false}}) {
    SCOPED_TRACE(c.what);
    FakeSpooler fresh;
    fresh.AddPrinter(L"Caisse");
    fresh.ReportNeededSize(c.reported);
    dos.AddName(L"COM4");
    std::vector<DeviceEntry> devices = DiscoverDevicesWith(fresh, dos);
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.front().id == "printer:Caisse", c.listed);
    EXPECT_EQ(devices.back().id, "serial:COM4") << "the ports are listed whatever the printers did";
    EXPECT_EQ(fresh.calls().size(), c.listed ? 2u : 1u);
  }
}

TEST_F(DiscoveryTest, APrinterInstalledBetweenTheTwoCallsMeansNoPrintersThisTime) {
  spooler.AddPrinter(L"Caisse");
  spooler.InstallAfterProbe(L"Cuisine");
  dos.AddName(L"COM5");
  EXPECT_EQ(Entries(DiscoverDevicesWith(spooler, dos)),
            (std::vector<std::pair<std::string, std::string>>{{"serial:COM5", "COM5 (port Bluetooth / serie)"}}));
  EXPECT_EQ(EnumerationCalls(), 2) << "no second attempt";
}

TEST_F(DiscoveryTest, AFailedOrOverflowingDeviceQueryMeansNoPorts) {
  spooler.AddPrinter(L"Caisse");
  dos.AddName(L"COM5");
  dos.FailNext();
  EXPECT_EQ(Discover().size(), 1u);
  EXPECT_EQ(dos.query_count(), 1);

  // 7 000 names of 11 units do not fit in 65 536 units; the buffer is not enlarged.
  for (int i = 0; i < 7000; ++i) dos.AddName(L"Device" + std::to_wstring(10000 + i));
  EXPECT_EQ(Discover().size(), 1u);
  EXPECT_EQ(dos.query_count(), 2);
}

}  // namespace
}  // namespace host
