// "settings" on Linux starts the desktop's Bluetooth panel, found on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "engine/method_channel.h"
#include "host/printer/printer_bridge.h"
#include "host/printer/testing/fake_devices.h"
#include "host/printer/testing/test_loop.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using engine::MethodResponse;
using namespace std::chrono_literals;

class BluetoothSettingsTest : public ::testing::Test {
 protected:
  BluetoothSettingsTest() {
    FakeDevices::Get().Reset();
    bin = fs::temp_directory_path() / ("tillbrio-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(bin);
    fs::create_directories(bin);
    const char* path = std::getenv("PATH");
    saved_path = path ? path : "";
    setenv("PATH", bin.c_str(), 1);
    loop.SetMessageHandler([this](unsigned message) { return bridge && bridge->HandleWindowMessage(message); });
  }
  ~BluetoothSettingsTest() override {
    FakeDevices::Get().ReleaseDevices();
    std::weak_ptr<PrinterBridge::State> state = bridge->state_for_testing();
    bridge.reset();
    loop.RunUntil([&] { return state.expired(); }, 10s);
    setenv("PATH", saved_path.c_str(), 1);
    fs::remove_all(bin);
  }

  // A settings program that writes its arguments to <bin>/<program>.ran.
  void InstallProgram(const std::string& program) {
    fs::path file = bin / program;
    std::ofstream(file) << "#!/bin/sh\necho \"$@\" > \"" << (bin / (program + ".ran")).string() << "\"\n";
    fs::permissions(file, fs::perms::owner_all);
  }

  std::optional<std::string> ArgumentsOf(const std::string& program, std::chrono::milliseconds wait) {
    fs::path ran = bin / (program + ".ran");
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
      std::ifstream in(ran);
      std::string line;
      if (in && std::getline(in, line)) return line;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  MethodResponse Call(const std::string& method) {
    auto response = std::make_shared<std::optional<MethodResponse>>();
    app.InvokeMethod(method, engine::EncodableValue(), [response](MethodResponse r) { *response = std::move(r); });
    EXPECT_TRUE(loop.RunUntil([&] { return response->has_value(); }, 10s));
    return response->value_or(MethodResponse{});
  }

  fs::path bin;
  std::string saved_path;
  TestLoop loop;
  engine::InProcessMessenger messenger{loop.runner()};
  engine::MethodChannel app{messenger, "tillbrio/printer"};
  std::unique_ptr<PrinterBridge> bridge = std::make_unique<PrinterBridge>(messenger, loop.window());
};

TEST_F(BluetoothSettingsTest, OpensTheFirstPanelFoundWithItsFixedArguments) {
  InstallProgram("gnome-control-center");
  InstallProgram("blueman-manager");
  MethodResponse response = Call("settings");
  ASSERT_EQ(response.kind, MethodResponse::Kind::kSuccess);
  EXPECT_TRUE(response.value.IsNull());
  EXPECT_EQ(ArgumentsOf("gnome-control-center", 5s), "bluetooth");
  EXPECT_EQ(ArgumentsOf("blueman-manager", 0ms), std::nullopt);
}

TEST_F(BluetoothSettingsTest, FallsBackToBluemanWithoutArguments) {
  InstallProgram("blueman-manager");
  EXPECT_EQ(Call("settings").kind, MethodResponse::Kind::kSuccess);
  EXPECT_EQ(ArgumentsOf("blueman-manager", 5s), "");
}

TEST_F(BluetoothSettingsTest, WithoutAnyPanelTheCallFailsWithTheSettingsError) {
  MethodResponse response = Call("settings");
  ASSERT_EQ(response.kind, MethodResponse::Kind::kError);
  EXPECT_EQ(response.error.code, "settings");
  EXPECT_EQ(response.error.message, "Ouvrez les parametres Bluetooth de votre systeme.");
}

TEST_F(BluetoothSettingsTest, WhileAPrintRunsSettingsIsBusyAndOpensNothing) {
  InstallProgram("gnome-control-center");
  FakeDevices::Get().SetDevices({{"printer:Caisse", "Caisse (imprimante Windows)"}});
  FakeDevices::Get().HoldDevices();
  auto print = std::make_shared<std::optional<MethodResponse>>();
  app.InvokeMethod("print",
                   engine::EncodableValue(engine::EncodableMap{
                       {"device", engine::EncodableValue("printer:Caisse")},
                       {"bytes", engine::EncodableValue(std::vector<uint8_t>{0x1b, 0x40})}}),
                   [print](MethodResponse r) { *print = std::move(r); });
  ASSERT_TRUE(loop.RunUntil([] { return FakeDevices::Get().WaitUntilHeld(0ms); }, 10s));

  MethodResponse response = Call("settings");
  ASSERT_EQ(response.kind, MethodResponse::Kind::kError);
  EXPECT_EQ(response.error.code, "busy");
  FakeDevices::Get().ReleaseDevices();
  ASSERT_TRUE(loop.RunUntil([&] { return print->has_value(); }, 10s));
  EXPECT_EQ(ArgumentsOf("gnome-control-center", 200ms), std::nullopt);
}

}  // namespace
}  // namespace host
