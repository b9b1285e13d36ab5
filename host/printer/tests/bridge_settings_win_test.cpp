// "settings" on Windows asks the shell for "ms-settings:bluetooth". Wine has no
// such page, so the shell's refusal is what can be checked here.
#include <gtest/gtest.h>

#include <optional>

#include "engine/method_channel.h"
#include "host/printer/printer_bridge.h"
#include "host/printer/testing/test_loop.h"

namespace host {
namespace {

using engine::MethodResponse;
using namespace std::chrono_literals;

TEST(BluetoothSettingsTest, ARefusingShellGivesTheSettingsError) {
  TestLoop loop;
  engine::InProcessMessenger messenger{loop.runner()};
  engine::MethodChannel app{messenger, "tillbrio/printer"};
  PrinterBridge bridge(messenger, loop.window());
  loop.SetMessageHandler([&](unsigned message) { return bridge.HandleWindowMessage(message); });

  std::optional<MethodResponse> response;
  app.InvokeMethod("settings", engine::EncodableValue(), [&](MethodResponse r) { response = std::move(r); });
  ASSERT_TRUE(loop.RunUntil([&] { return response.has_value(); }, 30s));
  ASSERT_EQ(response->kind, MethodResponse::Kind::kError);
  EXPECT_EQ(response->error.code, "settings");
  EXPECT_EQ(response->error.message, "Ouvrez les parametres Bluetooth de Windows.");
  EXPECT_TRUE(response->error.details.IsNull());
}

}  // namespace
}  // namespace host
