// The engine as the host sees it: loading the application library and running
// its entry point, failing cleanly, the next-frame callback, registrars and the
// messenger shared with the app.
#include <gtest/gtest.h>

#include "engine/headless/headless_view.h"
#include "engine/method_channel.h"

namespace engine {
namespace {

// Makes one wide character of each byte, so it suits plain ASCII paths: the two bytes of an "é" in
// UTF-8 would come out as two characters.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The project that the tests here start from. It leaves entry_point_name at its default, and a
// test that needs another library or entry point changes its own copy.
EngineProject TestProject() {
  EngineProject project;
  project.application_library_path = Wide(TEST_APP_FILE);  // beside the test program
  project.entry_point_arguments = {"a", "b c"};
  return project;
}

TEST(EngineTest, RunsTheAppsEntryPointWithItsArguments) {
  // The ASSERT lines stop the test at once, because the lines after them dereference view(), which
  // a failed start does not provide.
  auto controller = headless::CreateViewController(640, 480, TestProject());
  ASSERT_TRUE(controller->has_engine()) << controller->error();
  ASSERT_TRUE(controller->has_view());
  controller->view()->Pump();
  EXPECT_TRUE(controller->view()->IsShown("Bonjour"));
  // The app joins its arguments with "|". The space inside "b c" shows that they arrive as
  // separate strings: a split at spaces would give "a|b|c".
  EXPECT_TRUE(controller->view()->IsShown("args:a|b c"));
  // The back action reaches the app's handler.
  controller->view()->PressMouseBack();
  EXPECT_TRUE(controller->view()->IsShown("backs:1"));
}

TEST(EngineTest, PluginsAreRegisteredBeforeTheEntryPointRuns) {
  {
    // The counter-example: without a registration callback the app reports no probe, so the text
    // expected further down cannot come from a default. The block destroys this controller before
    // the second one starts.
    auto without = headless::CreateViewController(640, 480, TestProject());
    ASSERT_TRUE(without->has_engine());
    without->view()->Pump();
    EXPECT_TRUE(without->view()->IsShown("no probe at entry"));
  }
  // The app finds the host's plug-in from its first line on: it needs no wait
  // for a registration that would come after it.
  auto with = headless::CreateViewController(640, 480, TestProject(),
                                             [](Engine& engine) { engine.GetRegistrarForPlugin("probe"); });
  ASSERT_TRUE(with->has_engine());
  with->view()->Pump();
  EXPECT_TRUE(with->view()->IsShown("probe at entry"));
}

// Creation must hand back a controller even when the start fails, since the caller reads error()
// from it. Each case must end with no engine, no view and a message, whichever step failed.
TEST(EngineTest, FailsCleanlyWhenTheAppCannotStart) {
  struct Case {
    const char* name;
    std::wstring library;
    std::string entry;
  };
  for (const Case& c : {Case{"missing library", L"data\\missing.so", ""},
                        Case{"missing entry point", Wide(TEST_APP_FILE), "no_such_main"},
                        Case{"entry point fails", Wide(TEST_APP_FILE), "failing_main"}}) {
    // Adds the case's name to a failure message, as the three cases share the same expectations.
    SCOPED_TRACE(c.name);
    EngineProject project = TestProject();
    project.application_library_path = c.library;
    project.entry_point_name = c.entry;
    auto controller = headless::CreateViewController(640, 480, project);
    EXPECT_FALSE(controller->has_engine());
    EXPECT_FALSE(controller->has_view());
    EXPECT_FALSE(controller->error().empty());
  }
}

// The callback is good for one frame. The count goes 0 after setting it, 1 after the first redraw
// and still 1 after the second.
TEST(EngineTest, NextFrameCallbackRunsOnceAfterTheNextFrame) {
  auto controller = headless::CreateViewController(640, 480, TestProject());
  ASSERT_TRUE(controller->has_engine());
  int calls = 0;
  controller->engine()->SetNextFrameCallback([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  // The count is read straight afterwards without a Pump, so the callback has to run before
  // ForceRedraw returns.
  controller->ForceRedraw();
  EXPECT_EQ(calls, 1);
  controller->ForceRedraw();
  EXPECT_EQ(calls, 1);
}

TEST(EngineTest, HostAndAppShareTheMessengerAndRegistrarsAreByName) {
  auto controller = headless::CreateViewController(640, 480, TestProject());
  ASSERT_TRUE(controller->has_engine());
  Engine& engine = *controller->engine();
  // Finding must come before getting here: the find leaves an unknown name unregistered and
  // returns null, while the get creates the registrar on first use and returns that same object
  // from then on.
  EXPECT_EQ(engine.FindPluginRegistrar("webview"), nullptr);
  PluginRegistrar& registrar = engine.GetRegistrarForPlugin("webview");
  EXPECT_EQ(&engine.GetRegistrarForPlugin("webview"), &registrar);
  EXPECT_EQ(engine.FindPluginRegistrar("webview"), &registrar);
  EXPECT_NE(&engine.GetRegistrarForPlugin("other"), &registrar);
  EXPECT_EQ(&registrar.messenger(), &engine.messenger());

  MethodChannel channel(engine.messenger(), "test/echo");
  // Empty until the reply comes, which tells a missing reply from one that carries a null value.
  std::optional<MethodResponse> response;
  channel.InvokeMethod("echo", EncodableValue("ticket"), [&](MethodResponse r) { response = std::move(r); });
  // The lambda writes to a local by reference, so the reply is drained here while that local is
  // alive.
  controller->runner().RunUntilIdle();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->kind, MethodResponse::Kind::kSuccess);
  EXPECT_EQ(response->value, EncodableValue("ticket"));
}

}  // namespace
}  // namespace engine
