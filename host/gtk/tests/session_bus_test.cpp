/*
 * Checks SessionBusCannotBeFound against real files in a temporary folder, with no session bus or
 * dbus-launch of the machine involved. The fixture builds the runtime folders and the search
 * folders before the test and removes them after it. The test then passes address, runtime folder
 * and search path as arguments, so the process's own environment is neither read nor changed.
 */
#include "host/gtk/session_bus.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace host {
namespace {

namespace fs = std::filesystem;

// A runtime folder with and without the bus's socket, and folders that hold a
// dbus-launch that runs, one that does not (not executable) and a folder of that
// name.
class SessionBusSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the array must be writable and root_ is taken from it
    // only afterwards.
    char pattern[] = "/tmp/tillbrio-session-bus.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* folder : {"runtime", "runtime-with-bus", "runtime-with-link", "runs", "not-executable", "folder"})
      fs::create_directories(root_ / folder);
    // A folder passes an execute-permission check, so only the regular-file check rejects this
    // one.
    fs::create_directories(root_ / "folder" / "dbus-launch");

    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const std::string bus = (root_ / "runtime-with-bus" / "bus").string();
    // Strictly less, because copy() writes no terminator: the zeroed sun_path must keep one byte
    // for it.
    ASSERT_LT(bus.size(), sizeof(where.sun_path));
    bus.copy(where.sun_path, bus.size());
    // Binding creates the socket's file; nothing needs to listen, since the search only looks at
    // what exists there.
    ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0);
    // A link to a socket that is gone: GLib still tries it and fails, and that
    // is GLib's choice to make.
    fs::create_symlink(root_ / "gone", root_ / "runtime-with-link" / "bus");

    std::ofstream(root_ / "runs" / "dbus-launch") << "#!/bin/sh\nexit 1\n";
    fs::permissions(root_ / "runs" / "dbus-launch", fs::perms::owner_all);
    std::ofstream(root_ / "not-executable" / "dbus-launch") << "#!/bin/sh\nexit 1\n";
    // With no execute bit at all, access() refuses X_OK even to root.
    fs::permissions(root_ / "not-executable" / "dbus-launch", fs::perms::owner_read | fs::perms::owner_write);
  }

  // Also runs when an assertion in SetUp failed, hence the check on socket_ and the ignored
  // removal error.
  void TearDown() override {
    if (socket_ >= 0) ::close(socket_);
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // Joins the folders in PATH's form; a name SetUp never created, such as "missing", gives an
  // entry that does not exist.
  std::string Folders(std::initializer_list<const char*> names) const {
    std::string path;
    for (const char* name : names) path += (path.empty() ? "" : ":") + (root_ / name).string();
    return path;
  }

  fs::path root_;
  int socket_ = -1;
};

TEST_F(SessionBusSearch, OnlyANoWhereToLookAndNothingToStartOneWithIsHopeless) {
  const std::string none = Folders({"missing", "not-executable", "folder"});
  // The runnable one comes last, so the search must go past the entries that fail.
  const std::string runs = Folders({"missing", "not-executable", "runs"});
  struct Case {
    const char* what;
    std::optional<std::string> address;
    const char* runtime;
    std::optional<std::string> path;
    bool cannot_be_found;
  };
  const Case cases[] = {
      {"an address, whatever else", "unix:path=/run/user/0/bus", "runtime", none, false},
      {"the address that says there is none", "disabled:", "runtime", none, false},
      {"an empty address and nothing else", "", "runtime", none, true},
      {"no address and nothing else", std::nullopt, "runtime", none, true},
      {"the runtime folder's socket", std::nullopt, "runtime-with-bus", none, false},
      {"a link at the socket's place", std::nullopt, "runtime-with-link", none, false},
      {"a dbus-launch that runs", std::nullopt, "runtime", runs, false},
      {"no PATH: the default search is not guessed", std::nullopt, "runtime", std::nullopt, false},
      {"an empty PATH entry is the current folder, here without dbus-launch", std::nullopt, "runtime", ":" + none,
       true},
  };
  for (const Case& c : cases) {
    // An unset optional becomes null, as g_getenv gives for an unset variable, which keeps it
    // distinct from an empty string.
    EXPECT_EQ(SessionBusCannotBeFound(c.address ? c.address->c_str() : nullptr, root_ / c.runtime,
                                      c.path ? c.path->c_str() : nullptr),
              c.cannot_be_found)
        << c.what;
  }
}

}  // namespace
}  // namespace host
