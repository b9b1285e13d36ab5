// Which names the scanner takes for serial ports, on a folder of links made up
// here: /dev/null stands for any character device, and a made-up tty class
// folder says which ttyS names have a UART behind them.
#include "serial_port_scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace host {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SerialPortScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tillbrio-ports.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(devices() / "pts");
    fs::create_directories(tty_class());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path devices() const { return root_ / "dev"; }
  fs::path tty_class() const { return root_ / "class"; }
  void AddDevice(const std::string& name) { fs::create_symlink("/dev/null", devices() / name); }
  void SetUartType(const std::string& name, const std::string& type) {
    fs::create_directories(tty_class() / name);
    std::ofstream(tty_class() / name / "type") << type << "\n";
  }
  std::vector<std::string> Scan() const { return SerialPortScanner(devices(), tty_class()).Scan(); }
  std::string Path(const std::string& name) const { return (devices() / name).string(); }

  fs::path root_;
};

TEST_F(SerialPortScannerTest, ListsRealPortsByKindThenNumber) {
  for (const char* name : {"ttyUSB10", "ttyS1", "ttyACM0", "ttyUSB2", "rfcomm9", "ttyS0", "rfcomm0", "ttyUSB1"}) {
    AddDevice(name);
  }
  SetUartType("ttyS0", "4");  // a 16550A
  SetUartType("ttyS1", "4");

  EXPECT_THAT(Scan(), ElementsAre(Path("rfcomm0"), Path("rfcomm9"), Path("ttyUSB1"), Path("ttyUSB2"),
                                  Path("ttyUSB10"), Path("ttyACM0"), Path("ttyS0"), Path("ttyS1")));
}

TEST_F(SerialPortScannerTest, SkipsEverythingElse) {
  // Phantom UARTs: type 0 (PORT_UNKNOWN), an unreadable type, no type at all.
  AddDevice("ttyS2");
  SetUartType("ttyS2", "0");
  AddDevice("ttyS3");
  SetUartType("ttyS3", "unknown");
  AddDevice("ttyS4");
  // Names of other devices, or not quite port names.
  for (const char* name : {"tty0", "ttyUSB", "ttyUSB01", "ttyUSB12345", "rfcomm-1", "ttyACM1a", "RFCOMM1",
                           "ttyprintk", "console", "pts"}) {
    if (!fs::exists(devices() / name)) AddDevice(name);
  }
  // Right names that do not lead to a character device.
  std::ofstream(devices() / "ttyUSB5") << "a file";
  fs::create_directory(devices() / "ttyUSB6");
  fs::create_symlink(root_ / "gone", devices() / "rfcomm3");

  EXPECT_THAT(Scan(), IsEmpty());
}

TEST_F(SerialPortScannerTest, AMissingFolderHasNoPorts) {
  EXPECT_THAT(SerialPortScanner((root_ / "none").string(), tty_class().string()).Scan(), IsEmpty());
}

}  // namespace
}  // namespace host
