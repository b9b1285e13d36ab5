// Tickets written to a pty that socat joins to another one, read back on the far
// end as a printer would receive them.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "devices.h"
#include "printer_error.h"
#include "socat_pty_pair.h"
#include "unique_fd.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using testing::SocatPtyPair;

constexpr char kInterrupted[] = "Envoi interrompu. Verifiez le ticket avant de reessayer pour eviter une reimpression.";
constexpr char kUnavailable[] =
    "Port Bluetooth indisponible. Fermez les autres applications qui utilisent cette imprimante.";

std::vector<uint8_t> EveryByteValue(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 256);
  return bytes;
}

std::string FailureOf(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  try {
    SendToSerialPort(device_id, bytes);
  } catch (const PrinterError& error) {
    return error.what();
  }
  return "no failure";
}

// Reads what arrives at |path| until |wanted| bytes came or nothing more came
// for |quiet_ms|.
std::vector<uint8_t> ReadFarEnd(const UniqueFd& far, std::size_t wanted, int quiet_ms) {
  std::vector<uint8_t> received;
  uint8_t buffer[4096];
  while (received.size() < wanted) {
    pollfd port = {far.get(), POLLIN, 0};
    if (::poll(&port, 1, quiet_ms) <= 0) break;
    const ssize_t n = ::read(far.get(), buffer, sizeof(buffer));
    if (n <= 0) break;
    received.insert(received.end(), buffer, buffer + n);
  }
  return received;
}

UniqueFd OpenFarEnd(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tillbrio-serial.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    pair_ = std::make_unique<SocatPtyPair>(folder_ + "/ttyUSB0", folder_ + "/printer");
    ASSERT_TRUE(pair_->started());
    id_ = "serial:" + pair_->near_path();
  }
  void TearDown() override {
    pair_.reset();
    fs::remove_all(folder_);
  }

  std::string folder_;
  std::unique_ptr<SocatPtyPair> pair_;
  std::string id_;
};

TEST_F(SerialPortTest, WritesEveryByteUnchangedAt9600Baud8N1WithoutFlowControl) {
  {
    // Start from settings that are all wrong, so that each one read back below
    // was set by the transport.
    UniqueFd near(::open(pair_->near_path().c_str(), O_RDWR | O_NOCTTY));
    ASSERT_TRUE(near.valid());
    termios line{};
    ASSERT_EQ(::tcgetattr(near.get(), &line), 0);
    ::cfsetispeed(&line, B38400);
    ::cfsetospeed(&line, B38400);
    line.c_cflag |= CSTOPB | CRTSCTS;
    line.c_cflag &= ~CLOCAL;
    line.c_iflag |= IXON | IXOFF | IXANY | ICRNL;
    line.c_oflag |= OPOST | ONLCR;
    line.c_lflag |= ICANON | ECHO | ISIG;
    ASSERT_EQ(::tcsetattr(near.get(), TCSANOW, &line), 0);
  }
  const UniqueFd far = OpenFarEnd(pair_->far_path());
  ASSERT_TRUE(far.valid());
  const std::vector<uint8_t> ticket = EveryByteValue(65536);

  // More than the ptys and socat hold between them: the far end must read while
  // the ticket is written.
  auto received = std::async(std::launch::async, [&] { return ReadFarEnd(far, ticket.size(), 10000); });
  SendToSerialPort(id_, ticket);
  EXPECT_TRUE(received.get() == ticket) << "the 65 536 bytes differ";

  UniqueFd near(::open(pair_->near_path().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(near.valid());
  termios line{};
  ASSERT_EQ(::tcgetattr(near.get(), &line), 0);
  EXPECT_EQ(::cfgetospeed(&line), B9600);
  EXPECT_EQ(::cfgetispeed(&line), B9600);
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // The port was let go: its lock is free again.
  EXPECT_EQ(::flock(near.get(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(SerialPortTest, APortHeldByAnotherProgramIsRefusedUntilItIsLetGo) {
  const UniqueFd far = OpenFarEnd(pair_->far_path());
  {
    UniqueFd holder(::open(pair_->near_path().c_str(), O_RDWR | O_NOCTTY));
    ASSERT_TRUE(holder.valid());
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(FailureOf(id_, {'A'}), kUnavailable);
  }
  EXPECT_EQ(FailureOf(id_, {'B'}), "no failure");
  EXPECT_EQ(ReadFarEnd(far, 1, 2000), std::vector<uint8_t>{'B'});
}

TEST_F(SerialPortTest, APrinterThatStopsTakingBytesEndsTheTicketAfterFiveSeconds) {
  // Nobody reads the far end: the ptys and socat fill up well before 64 KiB, and
  // the piece that then waits gets nothing for five seconds.
  const std::vector<uint8_t> ticket = EveryByteValue(65536);
  EXPECT_EQ(FailureOf(id_, ticket), kInterrupted);

  // What did get through is the start of the ticket, in order.
  const UniqueFd far = OpenFarEnd(pair_->far_path());
  const std::vector<uint8_t> received = ReadFarEnd(far, ticket.size(), 300);
  ASSERT_GT(received.size(), 0u);
  ASSERT_LT(received.size(), ticket.size());
  EXPECT_TRUE(std::equal(received.begin(), received.end(), ticket.begin()));
}

TEST_F(SerialPortTest, APortThatVanishesMidTicketEndsIt) {
  const std::vector<uint8_t> ticket = EveryByteValue(65536);
  // The ticket is stuck (nobody reads) when the ptys go away under it.
  auto failure = std::async(std::launch::async, [&] { return FailureOf(id_, ticket); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  pair_->Stop();

  EXPECT_EQ(failure.get(), kInterrupted);
  // And the port is gone for the next ticket.
  EXPECT_EQ(FailureOf(id_, {'A'}), kUnavailable);
}

}  // namespace
}  // namespace host
