// A small application library: shows a greeting and its arguments, whether the
// plug-in "probe" was registered when its entry point ran, echoes method calls on
// "test/echo", and counts back actions on screen.
#include <memory>
#include <string>

#include "engine/app_context.h"
#include "engine/method_channel.h"

namespace {

struct TestApp {
  engine::AppContext* context = nullptr;
  std::unique_ptr<engine::MethodChannel> channel = {};
  int backs = 0;
  bool probe_at_entry = false;
};
TestApp* app = nullptr;

}  // namespace

ENGINE_APP_ENTRY_POINT int engine_app_main(engine::AppContext* context) {
  app = new TestApp{context};
  app->probe_at_entry = context->FindPluginRegistrar("probe") != nullptr;
  using namespace engine::ui;
  context->scene().SetRoot([] {
    std::string args;
    for (const auto& a : app->context->arguments()) args += (args.empty() ? "" : "|") + a;
    return Column({Text("Bonjour"), Text("args:" + args), Text("backs:" + std::to_string(app->backs)),
                   Text(app->probe_at_entry ? "probe at entry" : "no probe at entry")});
  });
  context->scene().SetBackHandler([] {
    ++app->backs;
    app->context->scene().MarkNeedsBuild();
  });
  app->channel = std::make_unique<engine::MethodChannel>(context->messenger(), "test/echo");
  app->channel->SetMethodCallHandler([](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
    reply->Success(call.arguments);
  });
  context->SetShutdownHandler([] {
    app->channel->SetMethodCallHandler(nullptr);
    delete app;
    app = nullptr;
  });
  return 0;
}

ENGINE_APP_ENTRY_POINT int failing_main(engine::AppContext*) { return 3; }
