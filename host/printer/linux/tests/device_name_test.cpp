/*
 * Checks how a device id becomes a device name, and which error each unusable id or device gives.
 * The second argument of DeviceNameFrom is the prefix length, 8 for "printer:" and 7 for
 * "serial:", and what follows must be non-empty, valid UTF-8 without NUL. Refusals are expected as
 * PrinterError with an exact text, so rewording a message breaks these tests.
 */
#include "device_name.h"

#include <gtest/gtest.h>

#include "devices.h"
#include "printer_error.h"

namespace host {
namespace {

TEST(DeviceNameFrom, KeepsTheNameAfterThePrefixUnchanged) {
  EXPECT_EQ(DeviceNameFrom("printer:Caisse_Épicerie", 8), "Caisse_Épicerie");
  EXPECT_EQ(DeviceNameFrom("serial:/dev/rfcomm0", 7), "/dev/rfcomm0");
  EXPECT_EQ(DeviceNameFrom("printer: a ", 8), " a ");
  EXPECT_EQ(DeviceNameFrom("printer:\xF0\x9F\xA7\xBE", 8), "\xF0\x9F\xA7\xBE");  // U+1F9FE, four bytes
  EXPECT_EQ(DeviceNameFrom("printer:\xF4\x8F\xBF\xBF", 8), "\xF4\x8F\xBF\xBF");  // U+10FFFF, the last
}

TEST(DeviceNameFrom, RefusesEmptyOrMalformedNames) {
  const struct {
    const char* what;
    // A std::string, not a C string, so that the NUL case keeps all its 20 bytes (8 + 6 + 1 + 5)
    // instead of ending after "Caisse".
    std::string id;
  } cases[] = {
      {"empty name", "printer:"},
      {"shorter than the prefix", "print"},
      {"truncated sequence", "printer:Caisse\xC3"},
      {"lone continuation byte", "printer:\x80"},
      {"overlong slash", "printer:\xC0\xAF"},
      {"overlong three bytes", "printer:\xE0\x80\xAF"},
      {"surrogate", "printer:\xED\xA0\x80"},
      {"beyond U+10FFFF", "printer:\xF4\x90\x80\x80"},
      {"F5 lead byte", "printer:\xF5\x80\x80\x80"},
      {"NUL inside", std::string("printer:Caisse\0Autre", 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      DeviceNameFrom(c.id, 8);
      ADD_FAILURE() << "accepted";
    } catch (const PrinterError& error) {
      EXPECT_STREQ(error.what(), "Nom d’imprimante invalide.");
    }
  }
}

// Both transports check the name before they touch CUPS or a device.
TEST(DeviceNameFrom, BothTransportsRefuseAnEmptyName) {
  // The list compiles only while both functions have the same signature, as it holds plain
  // function pointers.
  for (const auto& send : {&SendToSpooler, &SendToSerialPort}) {
    try {
      send(send == &SendToSpooler ? "printer:" : "serial:", {1});
      ADD_FAILURE() << "accepted";
    } catch (const PrinterError& error) {
      EXPECT_STREQ(error.what(), "Nom d’imprimante invalide.");
    }
  }
}

// A device that is no serial port at all cannot give its line settings.
TEST(SendToSerialPort, ADeviceThatIsNoTerminalCannotBeRead) {
  try {
    SendToSerialPort("serial:/dev/null", {1});
    ADD_FAILURE() << "accepted";
  } catch (const PrinterError& error) {
    EXPECT_STREQ(error.what(), "Impossible de lire le port Bluetooth.");
  }
}

// Here opening already fails, whereas /dev/null opens and fails later, so the two messages tell
// those steps apart.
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
