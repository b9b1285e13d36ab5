// A worker's result reaches the bridge even when Windows refuses to post it at
// first, as it does while the UI thread's message queue is full. Wine never
// refuses a post, so the refusals come from a stand-in for PostMessageW.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "engine/method_channel.h"
#include "host/printer/bridge_platform_win.h"
#include "host/printer/printer_bridge.h"
#include "host/printer/testing/fake_devices.h"
#include "host/printer/testing/test_loop.h"

namespace host {
namespace {

using engine::MethodResponse;
using namespace std::chrono_literals;

std::atomic<int> refusals_left{0};
std::atomic<int> attempts{0};

BOOL WINAPI PostWhenTheQueueHasRoom(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ++attempts;
  if (refusals_left.fetch_sub(1) > 0) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  return PostMessageW(window, message, wparam, lparam);
}

TEST(BridgeWakeTest, ARefusedPostIsTriedAgainUntilTheCallIsAnswered) {
  FakeDevices::Get().Reset();
  FakeDevices::Get().SetDevices({{"printer:Caisse", "Caisse (imprimante Windows)"}});
  SetPostMessageForTesting(&PostWhenTheQueueHasRoom);
  struct Restore {
    ~Restore() { SetPostMessageForTesting(nullptr); }
  } restore;

  TestLoop loop;
  engine::InProcessMessenger messenger{loop.runner()};
  engine::MethodChannel app{messenger, "tillbrio/printer"};
  PrinterBridge bridge(messenger, loop.window());
  loop.SetMessageHandler([&](unsigned message) { return bridge.HandleWindowMessage(message); });
  auto call = [&](const char* method) {
    std::optional<MethodResponse> response;
    app.InvokeMethod(method, engine::EncodableValue(), [&](MethodResponse r) { response = std::move(r); });
    EXPECT_TRUE(loop.RunUntil([&] { return response.has_value(); }, 10s)) << method << " got no answer";
    return response.value_or(MethodResponse{});
  };

  refusals_left = 5;
  attempts = 0;
  EXPECT_EQ(call("list").kind, MethodResponse::Kind::kSuccess);
  EXPECT_EQ(attempts, 6);
  EXPECT_EQ(loop.result_messages(), 1);
  // The bridge is idle again: the next call is served, not busy.
  EXPECT_EQ(call("list").kind, MethodResponse::Kind::kSuccess);
}

}  // namespace
}  // namespace host
