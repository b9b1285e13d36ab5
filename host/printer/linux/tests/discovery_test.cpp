// The whole device list, from a private cupsd and from a socat pty linked into
// /dev under a Bluetooth port name, as the printer service will see them.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "devices.h"
#include "private_cupsd.h"
#include "socat_pty_pair.h"
#include "unique_fd.h"

namespace host {

bool operator==(const DeviceEntry& a, const DeviceEntry& b) { return a.id == b.id && a.name == b.name; }
void PrintTo(const DeviceEntry& entry, std::ostream* out) { *out << entry.id << " | " << entry.name; }

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::PrivateCupsd;
using testing::SocatPtyPair;

TEST(DeviceDiscovery, ListsCupsQueuesInTheirOrderThenSerialPorts) {
  EXPECT_STREQ(DeviceTransportName(), "linux");
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the scheduler and the link in /dev";

  PrivateCupsd cupsd;
  ASSERT_TRUE(cupsd.Start());
  cupsd.UseAsDefault();
  for (const char* queue : {"Zinc", "Caisse_Épicerie", "Atelier"}) ASSERT_TRUE(cupsd.AddQueue(queue));

  // A number that no real RFCOMM link uses, and that no other test program
  // running at the same time picks.
  const std::string port = "/dev/rfcomm" + std::to_string(9000 + ::getpid() % 1000);
  char pattern[] = "/tmp/tillbrio-discovery.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string far_path = std::string(pattern) + "/printer";
  auto pair = std::make_unique<SocatPtyPair>(port, far_path);
  ASSERT_TRUE(pair->started());

  const std::vector<DeviceEntry> devices = DiscoverDevices();

  ASSERT_GE(devices.size(), 4u);
  EXPECT_THAT(std::vector<DeviceEntry>(devices.begin(), devices.begin() + 3),
              ElementsAre(DeviceEntry{"printer:Atelier", "Atelier (imprimante CUPS)"},
                          DeviceEntry{"printer:Caisse_Épicerie", "Caisse_Épicerie (imprimante CUPS)"},
                          DeviceEntry{"printer:Zinc", "Zinc (imprimante CUPS)"}));
  // The machine's own serial ports may come too, all after the printers.
  const DeviceEntry linked{"serial:" + port, port + " (port serie)"};
  const auto found = std::find(devices.begin() + 3, devices.end(), linked);
  ASSERT_NE(found, devices.end());
  for (auto it = devices.begin() + 3; it != devices.end(); ++it) EXPECT_TRUE(it->id.starts_with("serial:")) << it->id;
  // Each kind on its own is that part of the whole list.
  EXPECT_EQ(DiscoverDevices(DeviceKind::kPrinter), std::vector<DeviceEntry>(devices.begin(), devices.begin() + 3));
  EXPECT_EQ(DiscoverDevices(DeviceKind::kSerialPort), std::vector<DeviceEntry>(devices.begin() + 3, devices.end()));

  // The identifier that discovery gave reaches the pty.
  UniqueFd far(::open(far_path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(far.valid());
  SendToSerialPort(found->id, {'O', 'K', '\n'});
  std::vector<uint8_t> received(16);
  pollfd ready = {far.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 2000), 1);
  received.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(far.get(), received.data(), received.size()))));
  EXPECT_EQ(received, (std::vector<uint8_t>{'O', 'K', '\n'}));

  pair.reset();
  std::error_code ignored;
  if (fs::is_symlink(port, ignored)) fs::remove(port, ignored);
  fs::remove_all(pattern, ignored);
}

}  // namespace
}  // namespace host
