/*
 * Installs the system platform on the registrar's task runner; a null registrar changes nothing.
 */
#include "webview/plugin.h"

#include "registered_platform.h"
#include "system_platform.h"

void TillbrioWebViewPluginRegisterWithRegistrar(engine::PluginRegistrar* registrar) {
  if (!registrar) return;
  webview::SetRegisteredPlatform(webview::CreateSystemPlatform(registrar->task_runner()));
}
