// How the serial transport fails on paths that are not serial ports, before a
// byte is written. Ports for real are in serial_port_test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "devices.h"
#include "printer_error.h"

namespace host {
namespace {

// A file that is no serial port at all cannot give its line settings.
TEST(SendToSerialPort, AFileThatIsNoTerminalCannotBeRead) {
  char path[] = "/tmp/tillbrio-not-a-port.XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  try {
    SendToSerialPort(std::string("serial:") + path, {1});
    ADD_FAILURE() << "accepted";
  } catch (const PrinterError& error) {
    EXPECT_STREQ(error.what(), "Impossible de lire le port Bluetooth.");
  }
  ::unlink(path);
}

TEST(SendToSerialPort, AMissingDeviceIsUnavailable) {
  try {
    SendToSerialPort("serial:/dev/tillbrio-no-such-port", {1});
    ADD_FAILURE() << "accepted";
  } catch (const PrinterError& error) {
    EXPECT_STREQ(error.what(),
                 "Port Bluetooth indisponible. Fermez les autres applications qui utilisent cette imprimante.");
  }
}

}  // namespace
}  // namespace host
