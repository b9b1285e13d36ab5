// Every address that the rules accept loads in the real web view (WebKitGTK on X)
// as it is stored, and the web view reports its pages under the configured
// origin. The web view is told to reach every host through the local proxy of
// address_site.py, so that international names need no DNS entry.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "address_rules.h"
#include "gtk_test_support.h"
#include "system_platform.h"
#include "webview/webview.h"

namespace app {
namespace {

using webview::testing::RunLoopUntil;
using webview::testing::ShownWindow;

// The two ports that the site script prints when it starts. Zero means that no number was read.
struct AddressSite {
  int proxy_port = 0;
  int tls_port = 0;
};

// Starts the site once and points WebKit's default network session at it.
const AddressSite& SetUpAddressSite() {
  // The initializer runs on the first call only, so later callers share one site and one
  // configured session. The object is never deleted, which keeps the returned reference valid
  // until the program ends.
  static AddressSite* site = [] {
    webview::testing::SetUpGtkAndSite();
    auto* s = new AddressSite;
    // Static, because a local object would be destroyed when the lambda returns, before a page is
    // loaded.
    static webview::testing::ChildProcess process;
    std::string ports;
    process.Start({"python3", ADDRESS_SITE_SCRIPT}, &ports);
    // The script prints the proxy port first, then the TLS port. Text without a number leaves both
    // at 0, which the test checks before it goes on.
    std::istringstream(ports) >> s->proxy_port >> s->tls_port;
    WebKitNetworkSession* session = webkit_network_session_get_default();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(s->proxy_port);
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
    // The local site answers under names that are not its own. Certificate errors are ignored so
    // that a load can fail only for its address or its transport.
    webkit_network_session_set_tls_errors_policy(session, WEBKIT_TLS_ERRORS_POLICY_IGNORE);
    return s;
  }();
  return *site;
}

// One web view in a window whose navigation policy is the shell's: the same
// origin as the configured address, or nothing.
struct LoadedAddress {
  // The callbacks capture this, so the object must stay where it was built. The controller is
  // empty until the created event arrives; Url and Evaluate dereference it and may be called only
  // after that.
  LoadedAddress(webview::Platform& platform, const Uri& configured) {
    webview::WebViewEvents events;
    events.created = [this](std::shared_ptr<webview::WebViewController> c) { controller = c; };
    events.progress_changed = [this](webview::WebViewController&, int p) { progress = p; };
    events.load_error = [this](webview::WebViewController&, const webview::LoadError& e) {
      errors.push_back(e.description);
    };
    events.navigation_requested = [this, configured](webview::WebViewController&,
                                                     const webview::NavigationRequest& request,
                                                     webview::NavigationAnswer answer) {
      // An address of another origin is recorded before it is cancelled, so that a failing check
      // can name it.
      const bool same = isSameOrigin(configured, request.url);
      if (!same) refused.push_back(request.url);
      answer(same ? webview::NavigationDecision::kAllow : webview::NavigationDecision::kCancel);
    };
    const std::string stored = configured.toString();
    view = platform.CreateWebView({stored, stored, nullptr, ""}, std::move(events));
    window.emplace(GTK_WIDGET(view->NativeHandle()), 640, 480);
  }

  std::optional<std::string> Url() { return webview::testing::ShownUrl(*controller); }
  std::string Evaluate(const std::string& script) {
    const auto result = webview::testing::Evaluated(*controller, script);
    return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "(failed)";
  }

  std::unique_ptr<webview::WebView> view;
  std::optional<ShownWindow> window;  // goes before the view
  std::shared_ptr<webview::WebViewController> controller;
  int progress = 0;
  std::vector<std::string> errors;
  std::vector<std::string> refused;
};

TEST(AddressLoadingTest, EveryAcceptedAddressLoadsAsStoredUnderItsOrigin) {
  const AddressSite& site = SetUpAddressSite();
  ASSERT_NE(site.proxy_port, 0) << "the address site did not start";
  engine::TaskRunner* ui = nullptr;
  webview::testing::GlibTaskRunner runner;
  // Declared before the platform that is built on it, so it is destroyed after the platform.
  ui = &runner;
  auto platform = webview::CreateSystemPlatform(*ui);

  const std::string tls = std::to_string(site.tls_port);
  // Plain HTTP cases name the proxy's own port, since the same local process answers there.
  const std::string plain = std::to_string(site.proxy_port);
  const struct {
    std::string typed;
    std::string stored;
  } cases[] = {
      {"https://caf\xC3\xA9.fr/boutiques/nord/connexion", "https://xn--caf-dma.fr/boutiques/nord/connexion"},
      {" https://CAF\xC3\x89.fr:443/boutiques/%C3%A9t%C3%A9/connexion/?x=1",
       "https://xn--caf-dma.fr/boutiques/%C3%A9t%C3%A9/connexion/?x=1"},
      {"https://[0:0:0:0:0:0:0:1]:" + tls + "/boutiques/nord/connexion",
       "https://[::1]:" + tls + "/boutiques/nord/connexion"},
      {"https://Shop.Example/boutiques/nord/connexion", "https://shop.example/boutiques/nord/connexion"},
      {"http://LocalHost:" + plain + "/boutiques/nord/connexion", "http://localhost:" + plain + "/boutiques/nord/connexion"},
      {"http://127.0.0.1:" + plain + "/boutiques/a%2Fb/connexion",
       "http://127.0.0.1:" + plain + "/boutiques/a%2Fb/connexion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto address = validateEditionAddress(c.typed);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->toString(), c.stored);

    LoadedAddress loaded(*platform, *address);
    // Waiting for an error as well ends the wait at once when a load fails, and the next check
    // shows its description.
    ASSERT_TRUE(RunLoopUntil([&] { return loaded.progress == 100 || !loaded.errors.empty(); }));
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(loaded.errors.empty()) << loaded.errors.front();
    EXPECT_TRUE(loaded.refused.empty()) << "the shell's policy cancelled " << loaded.refused.front();
    // Script results come back as JSON text, hence the inner quotes. The marker element tells the
    // site's page from an empty document that also reached 100.
    EXPECT_EQ(loaded.Evaluate("document.getElementById('marker') ? 'loaded' : 'empty'"), "\"loaded\"");
    const auto reported = loaded.Url();
    ASSERT_TRUE(reported);
    EXPECT_EQ(*reported, c.stored);
    EXPECT_TRUE(isSameOrigin(address, reported));
  }
}

}  // namespace
}  // namespace app
