// The shell on the headless engine with the in-memory web view: start-up, the
// configuration screen, the browser screen, the settings sheet and the reset.
#include <gtest/gtest.h>

#include "engine/method_channel.h"
#include "shell_fixture.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;
using engine::ui::Key;

// The texts from here on are compared with what the screens show, letter for letter, so a change
// of wording in the app must be made here too.
constexpr char kInvalid[] = "Collez le lien de connexion correspondant à cette application (HTTPS ou réseau local).";
// The "Bad state: " prefix is part of the line that the user sees, and the comparison includes it.
constexpr char kRuntimeLine[] =
    "Bad state: Microsoft Edge WebView2 Runtime est requis. Installez-le depuis le site officiel Microsoft, puis "
    "relancez Tillbrio.";
constexpr char kUnreachable[] = "Connexion au serveur impossible. Vérifiez votre adresse et votre réseau.";
constexpr char kServerFailing[] = "Le serveur est temporairement indisponible. Réessayez dans un instant.";
constexpr char kPrintUnavailable[] = "Impression indisponible. Vérifiez le service d’impression de votre appareil.";
constexpr char kSignInFirst[] = "Connectez-vous à votre établissement pour régler les imprimantes.";
// This script and the next one are also the keys under which the fake web view is given its
// results, so they must equal the app's scripts exactly.
constexpr char kHasSettings[] = "typeof window.tillbrioOpenPrinterSettings === 'function'";
constexpr char kOpenSettings[] = "window.tillbrioOpenPrinterSettings()";

enum class Screen { kLoading, kConfiguration, kBrowser };

// Tells the screen from what is drawn and not from the home object's state. The spinner is looked
// for first, then the configuration button. What remains is taken for the browser screen, and the
// check on its print button makes the test fail if it is something else.
Screen Shown(Shell& shell) {
  if (!shell.view.FindAll(engine::ui::WidgetKind::kSpinner).empty()) return Screen::kLoading;
  if (shell.Shows("Ouvrir mon espace")) return Screen::kConfiguration;
  EXPECT_TRUE(shell.view.FindByText("Imprimer la page"));
  return Screen::kBrowser;
}

// Start-up is checked twice in each case: after one frame, when its answers are still queued, and
// after a full pump, when the screen is settled. The table pairs what is stored, or the raw file,
// with the expected screen, field text, error and button state.
TEST(StartUp, ShowsTheLoadingScreenThenTheScreenThatTheStoredAddressAndRuntimeChoose) {
  struct Case {
    const char* name;
    // A case sets this or the raw file, not both; a first run sets neither.
    std::optional<std::string> stored;                // through the store
    std::optional<std::string> file;                  // raw file content instead
    bool runtime = true;
    std::optional<std::string> environment_failure;
    Screen screen;
    std::string field;
    std::optional<std::string> error;
    bool button_enabled = true;
  };
  // The two texts repeat constants of preference_store.cpp, which have internal linkage there and
  // cannot be shared.
  const std::string storeFailureUnreadable =
      "Les réglages enregistrés de Tillbrio sont illisibles. Saisissez de nouveau l’adresse de votre espace.";
  const std::string storeFailureNotText =
      "L’adresse enregistrée de votre espace est invalide. Saisissez-la de nouveau.";
  const Case cases[] = {
      {"first run", {}, {}, true, {}, Screen::kConfiguration, "", {}},
      {"stored", kSite, {}, true, {}, Screen::kBrowser, kSite, {}},
      {"stale", "http://8.8.8.8/boutiques/nord/connexion", {}, true, {}, Screen::kConfiguration,
       "http://8.8.8.8/boutiques/nord/connexion", {}},
      // Stored by an earlier version, whose rules took hosts that a web view
      // rewrites: kept in the field, never lost, never loaded under another origin.
      {"stale numeric host", "https://10.1/boutiques/nord/connexion", {}, true, {}, Screen::kConfiguration,
       "https://10.1/boutiques/nord/connexion", {}},
      {"stale trailing dot", "https://caisse.example./boutiques/nord/connexion", {}, true, {},
       Screen::kConfiguration, "https://caisse.example./boutiques/nord/connexion", {}},
      {"stale escaped delimiter", "https://a%2Fb/boutiques/nord/connexion", {}, true, {}, Screen::kConfiguration,
       "https://a%2Fb/boutiques/nord/connexion", {}},
      {"no runtime", kSite, {}, false, {}, Screen::kConfiguration, kSite, kRuntimeLine, false},
      {"environment fails", kSite, {}, true, "profil verrouillé", Screen::kConfiguration, kSite,
       "profil verrouillé"},
      {"corrupted file", {}, "{\"tillbrio.administration.entry\": \"https://cais", true, {}, Screen::kConfiguration, "",
       storeFailureUnreadable},
      {"value not text", {}, "{\"tillbrio.administration.entry\": 42}", true, {}, Screen::kConfiguration, "",
       storeFailureNotText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new shell for each case keeps files, failures and counters from reaching the next one. The
    // store, the file, the runtime and the environment are prepared before Insert, because
    // start-up works with what it finds.
    Shell shell;
    if (c.stored) shell.StoreAddress(*c.stored);
    if (c.file) WriteFile(shell.store.file(), *c.file);
    if (!c.runtime) shell.platform.SetRuntimeVersion(std::nullopt);
    if (c.environment_failure) shell.platform.FailEnvironments(*c.environment_failure);

    shell.Insert();
    // A single frame without a pump leaves start-up unfinished, which is the only moment at which
    // the loading screen can be seen.
    shell.view.DrawFrame();
    EXPECT_EQ(Shown(shell), Screen::kLoading);
    EXPECT_EQ(shell.view.ShownTexts().size(), 0u) << "the loading screen shows only its spinner";
    shell.view.Pump();

    EXPECT_FALSE(shell.home().loading());
    EXPECT_EQ(Shown(shell), c.screen);
    EXPECT_EQ(shell.home().error(), c.error);
    EXPECT_EQ(shell.home().runtimeAvailable(), c.runtime);
    if (c.screen == Screen::kConfiguration) {
      ASSERT_TRUE(shell.field());
      EXPECT_EQ(shell.field()->field_text, c.field);
      // Without an expected error both sides are false and the screen is not searched; the && also
      // keeps an empty optional from being dereferenced. With one, its text must be on the screen.
      EXPECT_EQ(c.error.has_value(), c.error && shell.Shows(*c.error));
      EXPECT_EQ(shell.Enabled("Ouvrir mon espace"), c.button_enabled);
      // Start-up never marks the field itself. Even a stale address that the rules refuse stays
      // unmarked until the user presses the button.
      EXPECT_FALSE(shell.field()->field_error);
    } else {
      ASSERT_TRUE(shell.web());
      EXPECT_EQ(shell.web()->url(), kSite);
    }
    // A failure leaves the file as it was, and a failure always leaves no address.
    if (c.file) {
      EXPECT_EQ(ReadFile(shell.store.file()), *c.file);
    }
    if (c.error || c.screen == Screen::kConfiguration) {
      EXPECT_FALSE(shell.home().address());
    }
    if (c.stored) {
      EXPECT_EQ(shell.Stored(), c.stored) << "the stored address is left as it was";
    }
    // The user data folder exists and holds the profile once the runtime was found.
    const bool reached_folder = c.runtime && !c.file;
    // A first run creates the folder too, although it ends on the configuration screen. The cases
    // with a raw file stop at the store's failure, before the folder is made.
    EXPECT_EQ(std::filesystem::is_directory(shell.folder.path() / "data/Tillbrio/administration/WebView"),
              reached_folder);
    // The failing environment is the case that tells the two checks apart: its folder exists, but
    // no environment is held.
    EXPECT_EQ(shell.home().environment() != nullptr, reached_folder && !c.environment_failure);
  }
}

// The folder is made in advance, as an earlier run would leave it. Start-up must go on to the
// browser and ask for one environment in that same folder.
TEST(StartUp, AnExistingUserDataFolderIsNoError) {
  Shell shell;
  std::filesystem::create_directories(shell.folder.path() / "data/Tillbrio/administration/WebView");
  shell.StoreAddress(kSite);
  shell.Start();
  EXPECT_EQ(Shown(shell), Screen::kBrowser);
  ASSERT_EQ(shell.platform.environment_folders().size(), 1u);
  // The platform takes the folder as UTF-8 text, so the expected path is converted in the same way
  // before the comparison.
  EXPECT_EQ(shell.platform.environment_folders()[0],
            platform::pathToUtf8(shell.folder.path() / "data" / "Tillbrio" / "administration" / "WebView"));
}

// With kSite stored, a start-up that ran to its end would create a web view. A count of zero after
// the pump therefore shows that the late answer did not revive the removed screen.
TEST(StartUp, RemovingTheHomeScreenDuringStartUpChangesNothingAfterwards) {
  Shell shell;
  shell.StoreAddress(kSite);
  shell.Insert();
  shell.app.reset();  // the runtime's answer is still queued
  shell.view.Pump();
  EXPECT_EQ(shell.platform.web_views_created(), 0u);
}

TEST(Configuration, ValidatesOnPressOnlyAndStoresTheTrimmedAddress) {
  Shell shell;
  shell.Start();

  // The field is still empty, which the rules refuse, so this first press must give the message
  // and store nothing.
  shell.PressAndPump("Ouvrir mon espace");
  EXPECT_EQ(shell.field()->field_error, kInvalid);
  EXPECT_FALSE(shell.Stored());

  // The message stays while the user edits, even once the text is valid.
  shell.TapField();
  // The spaces, the capital letters and the default port 443 all disappear on storing, which is
  // why the stored text can equal kSite below.
  ASSERT_TRUE(shell.view.Type("  https://CAISSE.example:443/boutiques/nord/connexion \n"));
  shell.view.Pump();
  EXPECT_EQ(shell.field()->field_error, kInvalid);
  shell.view.PressKey(Key::kEnter);
  EXPECT_FALSE(shell.Stored()) << "Enter does not submit";
  EXPECT_EQ(Shown(shell), Screen::kConfiguration);

  shell.PressAndPump("Ouvrir mon espace");
  EXPECT_EQ(shell.Stored(), kSite);
  EXPECT_EQ(Shown(shell), Screen::kBrowser);
  EXPECT_EQ(shell.home().progress(), 100);
  ASSERT_TRUE(shell.web());
  // The page loads from the stored form and not from the typed text, so the page's origin and the
  // configured one compare equal.
  EXPECT_EQ(shell.web()->url(), kSite);
  EXPECT_EQ(shell.web()->configuration().identity, kSite);
}

TEST(StartUp, WithoutPreferenceStoreTheFailureShowsAndTheButtonIsDisabled) {
  Shell shell;
  // Set before Start, since start-up is what finds the store absent.
  shell.withStore = false;
  shell.Start();
  EXPECT_EQ(Shown(shell), Screen::kConfiguration);
  EXPECT_TRUE(shell.Shows(
      "Les réglages de Tillbrio sont inaccessibles : le dossier de votre profil est introuvable."));
  // A failed environment leaves this button enabled in the start-up table. Without a store it is
  // disabled, although the runtime is there.
  EXPECT_FALSE(shell.Enabled("Ouvrir mon espace"));
  shell.TapField();
  ASSERT_TRUE(shell.view.Type(kSite));
  shell.view.Tap("Ouvrir mon espace");
  EXPECT_EQ(Shown(shell), Screen::kConfiguration);
  EXPECT_FALSE(shell.field()->field_error) << "a disabled button validates nothing";
}

// Follows one international name through storing, loading, navigating and returning to the field.
// If one of these steps kept the typed form, its text or its origin would differ from what the web
// view reports.
TEST(Configuration, AnInternationalNameIsStoredAndShownAsItsALabel) {
  Shell shell;
  shell.Start();
  shell.TapField();
  ASSERT_TRUE(shell.view.Type("https://Caf\xC3\xA9.fr/boutiques/nord/connexion"));
  shell.view.Tap("Ouvrir mon espace");
  const std::string stored = "https://xn--caf-dma.fr/boutiques/nord/connexion";
  EXPECT_EQ(shell.Stored(), stored);
  ASSERT_EQ(Shown(shell), Screen::kBrowser);
  EXPECT_EQ(shell.web()->url(), stored);
  // The web view's pages are of the site, as the web view names them.
  shell.web()->Navigate("https://xn--caf-dma.fr/boutiques/nord/ventes");
  shell.view.Pump();
  EXPECT_EQ(shell.web()->url(), "https://xn--caf-dma.fr/boutiques/nord/ventes");

  // Back on the configuration screen, the field shows the stored form.
  shell.view.Tap("Configurer l’adresse");
  // The sheet rises over time, so its entries are tapped only once the clock has moved.
  shell.view.AdvanceTime(1s);
  shell.view.Tap("Adresse du serveur");
  shell.view.Tap("Configurer");
  ASSERT_EQ(Shown(shell), Screen::kConfiguration);
  EXPECT_EQ(shell.field()->field_text, stored);
}

TEST(Configuration, WithoutRuntimeTheFieldEditsButTheButtonDoesNothing) {
  Shell shell;
  // The runtime must be taken away before Start. Nothing is stored here, so the field starts empty
  // and the text checked below is only what was typed.
  shell.platform.SetRuntimeVersion(std::nullopt);
  shell.Start();
  shell.TapField();
  ASSERT_TRUE(shell.view.Type(kSite));
  shell.view.Tap("Ouvrir mon espace");
  EXPECT_EQ(shell.field()->field_text, kSite);
  EXPECT_FALSE(shell.Stored());
  EXPECT_EQ(Shown(shell), Screen::kConfiguration);
  // The runtime's message is still there after typing and tapping, so neither of them clears the
  // start-up failure.
  EXPECT_TRUE(shell.Shows(kRuntimeLine));
}

// A shell on the browser screen at kSite, its first page loaded.
struct BrowserShell : Shell {
  // ASSERT cannot be used in a constructor, because it returns from the function with a value-free
  // return that gtest allows only in void functions. EXPECT reports a failed start, and the test
  // body then runs on.
  BrowserShell() {
    StoreAddress(kSite);
    Start();
    EXPECT_EQ(Shown(*this), Screen::kBrowser);
    EXPECT_TRUE(web() && web()->created());
  }
};

// Checks what the browser screen hands to the web view: the address, the bridge's script, the
// environment from start-up and one handler name. Then it calls that handler to show that it leads
// to the bridge.
TEST(Browser, ConfiguresTheWebViewWithTheBridgeAndItsHandler) {
  BrowserShell shell;
  const auto& configuration = shell.web()->configuration();
  EXPECT_EQ(configuration.initial_url, kSite);
  EXPECT_EQ(configuration.user_script, shell.home().printerBridge().script());
  EXPECT_EQ(configuration.environment.get(), shell.home().environment());
  EXPECT_EQ(shell.web()->handler_names(), std::vector<std::string>{"tillbrioPrinter"});

  // A page call with a wrong token reaches the bridge and is answered by it.
  std::optional<std::string> answer;
  // The handler's first argument is the token and the second the request. A wrong token must still
  // get an answer, since a page that waits for one would otherwise hang.
  shell.web()->CallHandler("tillbrioPrinter", {engine::EncodableValue("faux"), engine::EncodableValue()},
                           [&](bool resolved, std::string payload) { answer = payload; });
  shell.view.Pump();
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("\"ok\":false"), std::string::npos) << *answer;
}

TEST(Browser, APageOfTheSiteReachesThePrinterChannelWithTheToken) {
  BrowserShell shell;
  // This channel on the shell's messenger plays the host's side of printing. Its handler answers
  // with an empty list, and the count shows that one page call makes exactly one host call.
  engine::MethodChannel host(shell.messenger, "tillbrio/printer");
  int calls = 0;
  host.SetMethodCallHandler([&](const engine::MethodCall&, std::unique_ptr<engine::MethodReply> reply) {
    ++calls;
    reply->Success(engine::EncodableList{});
  });
  std::optional<std::string> answer;
  shell.web()->CallHandler(
      "tillbrioPrinter",
      {engine::EncodableValue(shell.home().printerBridge().token()), engine::EncodableMap{{"action", "list"}}},
      [&](bool resolved, std::string payload) { answer = payload; });
  shell.view.Pump();
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("\"ok\":true"), std::string::npos) << *answer;
  EXPECT_EQ(calls, 1);
}

TEST(Browser, ProgressLineShowsBelowOneHundredOnly) {
  Shell shell;
  shell.StoreAddress(kSite);
  shell.Insert();
  // Runs the queued tasks without the frames and events that a full pump would add, so that the
  // browser screen can be caught before the web view reports progress.
  shell.view.runner().RunUntilIdle();
  shell.view.DrawFrame();  // the browser screen, before any report
  auto line = shell.view.FindAll(engine::ui::WidgetKind::kProgressLine);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].widget->progress, 0);
  // Loads now stay open instead of reaching 100 within the pump, which gives the test time to see
  // the line.
  shell.web()->SetLoadsCompleteAtOnce(false);
  shell.view.Pump();
  line = shell.view.FindAll(engine::ui::WidgetKind::kProgressLine);
  ASSERT_EQ(line.size(), 1u);
  // The widget's progress is a fraction while reports are percentages: 10 becomes 0.10, and a
  // report of 100 removes the line.
  EXPECT_DOUBLE_EQ(line[0].widget->progress, 0.10);
  shell.web()->ReportProgress(100);
  shell.view.Pump();
  EXPECT_TRUE(shell.view.FindAll(engine::ui::WidgetKind::kProgressLine).empty());
  // A new load starts below one hundred again and brings the line back, so its removal was not
  // final.
  shell.web()->Navigate("https://caisse.example/boutiques/nord/ventes");
  shell.view.Pump();
  EXPECT_EQ(shell.view.FindAll(engine::ui::WidgetKind::kProgressLine).size(), 1u);
}

// The overlay covers the page, so it may appear only when the page itself is lost. An image or an
// inner frame that fails leaves the page usable, and a 401 or 404 of the main frame comes with a
// page of its own.
TEST(Browser, OverlayForMainFrameFailuresAndServerErrorsOnly) {
  struct Case {
    const char* name;
    // The event is kept as a function so that it can be applied to the new web view of each case.
    // Its second argument tells whether the main frame is concerned.
    std::function<void(webview::FakeWebView&)> event;
    std::optional<std::string> overlay;
  };
  const Case cases[] = {
      {"main frame unreachable", [](auto& w) { w.FailLoad(true); }, kUnreachable},
      {"image fails", [](auto& w) { w.FailLoad(false); }, {}},
      {"503", [](auto& w) { w.RespondWithStatus(503, true); }, kServerFailing},
      {"500", [](auto& w) { w.RespondWithStatus(500, true); }, kServerFailing},
      {"404", [](auto& w) { w.RespondWithStatus(404, true); }, {}},
      {"401", [](auto& w) { w.RespondWithStatus(401, true); }, {}},
      {"inner frame 503", [](auto& w) { w.RespondWithStatus(503, false); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserShell shell;
    c.event(*shell.web());
    shell.view.Pump();
    // The home screen's error and the drawn heading are checked separately, so a state that is set
    // but not shown fails as well.
    EXPECT_EQ(shell.home().error(), c.overlay);
    EXPECT_EQ(shell.Shows("Retrouvons votre espace"), c.overlay.has_value());
    if (c.overlay) {
      EXPECT_TRUE(shell.Shows(*c.overlay));
    }
  }
}

TEST(Browser, StoppedRuntimeShowsItsMessageAndRetryMakesANewWebView) {
  BrowserShell shell;
  // Valid only until the retry. The replacement destroys this web view, so the pointer is not used
  // after the press below.
  webview::FakeWebView* stopped = shell.web();
  stopped->FailRuntime();
  shell.view.Pump();
  ASSERT_TRUE(shell.Shows("L’affichage web s’est arrêté et n’a pas pu redémarrer. Réessayez, ou relancez Tillbrio si "
                          "le problème persiste."));
  // Read after the runtime has stopped, so that the difference counts what the retry made and
  // nothing earlier.
  const size_t made = shell.platform.web_views_created();
  shell.Press("Réessayer");
  // The old web view is replaced while the tree is rebuilt, which takes a pump after the press.
  shell.view.Pump();
  EXPECT_FALSE(shell.home().error());
  // The engine replaced the web view: one more made, the stopped one gone.
  EXPECT_EQ(shell.platform.web_views_created(), made + 1);
  ASSERT_NE(shell.web(), nullptr);
  EXPECT_TRUE(shell.web()->created());
}

// Both buttons must do the same two things in the same order. If the error were cleared after the
// reload, a failure reported by that reload could be wiped out with it.
TEST(Browser, RetryAndReloadClearTheOverlayThenReload) {
  for (const char* button : {"Réessayer", "Actualiser"}) {
    SCOPED_TRACE(button);
    BrowserShell shell;
    shell.web()->FailLoad(true);
    shell.view.Pump();
    ASSERT_TRUE(shell.Shows("Retrouvons votre espace"));
    shell.Press(button);
    // Press does not pump, so this looks at the state between the press and the events of the
    // reload.
    EXPECT_FALSE(shell.home().error()) << "cleared before the reload";
    EXPECT_EQ(shell.web()->reload_count(), 1);
    shell.view.Pump();
    EXPECT_FALSE(shell.Shows("Retrouvons votre espace"));
    // The reload fails again: the overlay comes back.
    shell.web()->FailLoad(true);
    shell.view.Pump();
    EXPECT_TRUE(shell.Shows("Retrouvons votre espace"));
  }
  // A page load that starts clears it too.
  BrowserShell shell;
  // A server error is used here instead of a failed load, so both sources of the overlay are seen
  // to be cleared.
  shell.web()->RespondWithStatus(502, true);
  shell.view.Pump();
  shell.web()->Navigate("https://caisse.example/boutiques/nord/ventes");
  shell.view.Pump();
  EXPECT_FALSE(shell.home().error());
}

TEST(Browser, StaysOnTheSiteOrigin) {
  BrowserShell shell;
  // The addresses differ from the site in one respect at a time: host, scheme, port, and last an
  // address with no host at all.
  for (const char* away : {"https://autre.example/boutiques/nord/connexion", "http://caisse.example/boutiques/nord",
                           "https://caisse.example:8443/boutiques/nord/connexion", "about:blank"}) {
    // Both ways of leaving are tried, by navigation and by a new window, because the second is a
    // separate event that needs its own check.
    shell.web()->Navigate(away);
    shell.web()->OpenWindow(away);
    shell.view.Pump();
    EXPECT_EQ(shell.web()->url(), kSite) << away;
  }
  // Port 443 is the default for HTTPS, so this is the same origin. The web view keeps the address
  // as it was requested, port included.
  shell.web()->Navigate("https://caisse.example:443/boutiques/nord/ventes");
  shell.view.Pump();
  EXPECT_EQ(shell.web()->url(), "https://caisse.example:443/boutiques/nord/ventes");
  // A window for the site's own page is not opened either: its address loads in the existing web
  // view instead.
  shell.web()->OpenWindow("https://caisse.example/boutiques/nord/ticket");
  shell.view.Pump();
  EXPECT_EQ(shell.web()->url(), "https://caisse.example/boutiques/nord/ticket");
  // Five requests were made, four in the loop and one for the ticket page, and each was answered
  // with false.
  EXPECT_EQ(shell.web()->new_window_answers(), std::vector<bool>(5, false)) << "no window is ever opened";
  EXPECT_EQ(shell.platform.web_views_created(), 1u);
}

TEST(Browser, BackAndHome) {
  BrowserShell shell;
  // With a single page in the history there is nowhere to go back to, so neither form of the back
  // action may change the page or leave the screen.
  shell.view.Tap("Retour");  // first page: nothing
  shell.view.PressMouseBack();
  EXPECT_EQ(shell.web()->history().size(), 1u);
  EXPECT_EQ(shell.web()->url(), kSite);

  shell.web()->Navigate("https://caisse.example/boutiques/nord/ventes");
  shell.view.Pump();
  shell.view.Tap("Accueil");
  EXPECT_EQ(shell.web()->url(), kSite);
  // Home is an ordinary navigation. The history then holds the first page, the sales page and the
  // first page again, which is why Back leads to the sales page next.
  EXPECT_EQ(shell.web()->history().size(), 3u) << "home keeps the history";
  shell.view.Tap("Retour");
  EXPECT_EQ(shell.web()->url(), "https://caisse.example/boutiques/nord/ventes");
  shell.view.PressMouseBack();  // the platform's back action goes back in the page too
  EXPECT_EQ(shell.web()->url(), kSite);
  EXPECT_EQ(Shown(shell), Screen::kBrowser);
}

TEST(Browser, PrintBeforeCreationDoesNothingAndAFailureShowsForFourSeconds) {
  Shell shell;
  shell.StoreAddress(kSite);
  shell.Insert();
  // Queued tasks run, but no full pump follows. The buttons are therefore on the screen while the
  // app has not yet received the controller they act on.
  shell.view.runner().RunUntilIdle();
  shell.view.DrawFrame();  // the web view exists; its creation event is queued
  ASSERT_FALSE(shell.web()->created());
  // Three buttons are pressed with no controller. The checks after the pump show that the presses
  // were dropped and not kept for later: no dialog opened, and the history still has one entry.
  shell.Press("Imprimer la page");
  shell.Press("Accueil");
  shell.Press("Retour");
  shell.view.Pump();
  EXPECT_EQ(shell.web()->print_dialog_count(), 0);
  EXPECT_FALSE(shell.Shows(kPrintUnavailable));
  EXPECT_EQ(shell.web()->history().size(), 1u);

  // The first print succeeds, so that the message seen later can come only from the failure set
  // below.
  shell.view.Tap("Imprimer la page");
  EXPECT_EQ(shell.web()->print_dialog_count(), 1);
  EXPECT_FALSE(shell.Shows(kPrintUnavailable));

  shell.web()->SetPrintFailure("service d’impression arrêté");
  shell.view.Tap("Imprimer la page");
  EXPECT_TRUE(shell.Shows(kPrintUnavailable));
  // The two steps close in on the four seconds from both sides: the message is still there at 3.9
  // seconds and gone at 4.1.
  shell.view.AdvanceTime(3900ms);
  EXPECT_TRUE(shell.Shows(kPrintUnavailable));
  shell.view.AdvanceTime(200ms);
  EXPECT_FALSE(shell.Shows(kPrintUnavailable));
}

TEST(Settings, SheetAnswers) {
  {
    SCOPED_TRACE("dismissed");
    BrowserShell shell;
    shell.view.Tap("Configurer l’adresse");
    shell.view.AdvanceTime(1s);  // the sheet has risen
    EXPECT_TRUE(shell.Shows("Paramètres"));
    // Escape stands for closing the sheet without a choice. Nothing may follow from it, not even
    // the script that looks for the printer function.
    shell.view.PressKey(Key::kEscape);
    EXPECT_EQ(shell.view.scene().OpenModalCount(), 0u);
    EXPECT_TRUE(shell.web()->evaluated_scripts().empty());
    EXPECT_EQ(Shown(shell), Screen::kBrowser);
  }
  {
    SCOPED_TRACE("printer, function present");
    BrowserShell shell;
    // Results are given as JSON text, as a web view returns them: true is the boolean and not a
    // string.
    shell.web()->SetScriptResult(kHasSettings, "true");
    shell.web()->SetScriptResult(kOpenSettings, "null");
    shell.view.Tap("Configurer l’adresse");
    shell.view.AdvanceTime(1s);  // the sheet has risen
    shell.view.Tap("Imprimantes et tickets");
    // The order is part of the check. The page is first asked whether it has the function, and the
    // function is called only after that.
    EXPECT_EQ(shell.web()->evaluated_scripts(), (std::vector<std::string>{kHasSettings, kOpenSettings}));
    EXPECT_FALSE(shell.Shows(kSignInFirst));
  }
  // Only the JSON boolean true counts as present. The values "function" and 1 would be true in a
  // JavaScript condition, but they must still lead to the message.
  for (const char* result : {"false", "\"function\"", "1"}) {
    SCOPED_TRACE(std::string("printer, test yields ") + result);
    BrowserShell shell;
    shell.web()->SetScriptResult(kHasSettings, result);
    shell.view.Tap("Configurer l’adresse");
    shell.view.AdvanceTime(1s);  // the sheet has risen
    shell.view.Tap("Imprimantes et tickets");
    // A single script was evaluated, so the opening call was not tried on a page that lacks the
    // function.
    EXPECT_EQ(shell.web()->evaluated_scripts(), std::vector<std::string>{kHasSettings});
    EXPECT_TRUE(shell.Shows(kSignInFirst));
    // One millisecond more than the four seconds that the message stays.
    shell.view.AdvanceTime(4001ms);
    EXPECT_FALSE(shell.Shows(kSignInFirst));
  }
  {
    SCOPED_TRACE("the overlay's button opens the same sheet");
    BrowserShell shell;
    shell.web()->FailLoad(true);
    shell.view.Pump();
    // This button speaks of the address, but it must open the settings sheet and not jump to the
    // reset question, whose text is checked to be absent.
    shell.view.Tap("Modifier l’adresse");
    shell.view.AdvanceTime(1s);
    EXPECT_TRUE(shell.Shows("Imprimantes et tickets"));
    EXPECT_FALSE(shell.Shows("Revenir à la configuration de Tillbrio ? Les tickets déjà enregistrés restent "
                                    "sur votre serveur."));
  }
}

TEST(Settings, AddressResetDialogAnswers) {
  // Cancelling and closing with Escape must mean the same: both layers close and the running web
  // view is kept, so the user's page is not lost.
  for (const char* answer : {"Annuler", "dismiss"}) {
    SCOPED_TRACE(answer);
    BrowserShell shell;
    shell.view.Tap("Configurer l’adresse");
    shell.view.AdvanceTime(1s);  // the sheet has risen
    shell.view.Tap("Adresse du serveur");
    ASSERT_TRUE(shell.Shows("Adresse de votre espace"));
    if (std::string(answer) == "dismiss") shell.view.PressKey(Key::kEscape);
    else shell.view.Tap(answer);
    EXPECT_EQ(shell.view.scene().OpenModalCount(), 0u);
    EXPECT_EQ(Shown(shell), Screen::kBrowser);
    EXPECT_EQ(shell.platform.web_views_created(), 1u);
    EXPECT_TRUE(shell.web());
  }

  // The reset is now confirmed from the worst starting point: the user has moved to another page
  // and an overlay covers it.
  BrowserShell shell;
  shell.web()->Navigate("https://caisse.example/boutiques/nord/ventes");
  shell.view.Pump();
  shell.web()->FailLoad(true);
  shell.view.Pump();
  ASSERT_TRUE(shell.view.Tap("Modifier l’adresse"));
  shell.view.AdvanceTime(1s);
  ASSERT_TRUE(shell.view.Tap("Adresse du serveur"));
  ASSERT_TRUE(shell.view.Tap("Configurer"));
  EXPECT_EQ(Shown(shell), Screen::kConfiguration);
  // The field holds the configured address and not the sales page that was open last.
  EXPECT_EQ(shell.field()->field_text, kSite);
  EXPECT_FALSE(shell.home().error());
  EXPECT_FALSE(shell.home().webController());
  EXPECT_FALSE(shell.web()) << "the web view went with the browser screen";
  // The reset clears the address in use but not the preference. A user who leaves the program here
  // finds the old address again at the next start.
  EXPECT_EQ(shell.Stored(), kSite);

  // Saving the same address again starts a fresh web view with an empty history.
  shell.view.Tap("Ouvrir mon espace");
  EXPECT_EQ(Shown(shell), Screen::kBrowser);
  // The address is the same as before, yet a second web view is made, because the first one was
  // destroyed with its screen.
  EXPECT_EQ(shell.platform.web_views_created(), 2u);
  EXPECT_EQ(shell.web()->history(), std::vector<std::string>{kSite});
}

TEST(Settings, EventsOfTheWebViewLeftByAResetChangeNothing) {
  BrowserShell shell;
  shell.view.Tap("Configurer l’adresse");
  shell.view.AdvanceTime(1s);
  shell.view.Tap("Adresse du serveur");
  // Press is used instead of Tap, since the frame that would destroy the old web view must not be
  // drawn yet.
  shell.Press("Configurer");
  // The reset is made; the next frame, which destroys the old web view, is not.
  shell.view.runner().RunUntilIdle();
  ASSERT_FALSE(shell.home().address());
  // Still alive because no frame has been drawn since the reset. The pump near the end destroys
  // it, and the pointer is not used after that.
  webview::FakeWebView* old = shell.web();
  ASSERT_TRUE(old);
  // Kept so that the later comparison does not depend on the value that the reset leaves.
  const auto progress = shell.home().progress();
  old->FailLoad(true);
  old->RespondWithStatus(503, true);
  // Without this the new load could run to 100 at once and end on the value that progress already
  // had, which would hide a report that got through.
  old->SetLoadsCompleteAtOnce(false);
  old->Navigate("https://caisse.example/boutiques/nord/ventes");
  // Delivers the old web view's events, again without a frame. They reach a home screen that has
  // no address any more and must be ignored there.
  shell.view.runner().RunUntilIdle();
  EXPECT_FALSE(shell.home().error());
  EXPECT_EQ(shell.home().progress(), progress);
  EXPECT_FALSE(shell.home().webController());

  // The frame is drawn now. The late errors must not show up on the configuration screen either.
  shell.view.Pump();
  EXPECT_EQ(Shown(shell), Screen::kConfiguration);
  EXPECT_FALSE(shell.Shows(kUnreachable));
  EXPECT_FALSE(shell.Shows(kServerFailing));
  EXPECT_FALSE(shell.web());
}

// Differs from kSite in the shop only, sud instead of nord. Both are of one origin, so a check
// must compare the full address to tell which source was used.
constexpr char kManaged[] = "https://caisse.example/boutiques/sud/connexion";
constexpr char kManagedNote[] = "L’adresse de votre espace est gérée par votre administrateur.";

// Compares the sources of the address at start-up. A valid locked address wins over everything,
// even over a store that is absent or unreadable. Otherwise a non-empty stored text comes first,
// then the managed address, and with neither the field stays empty.
TEST(ManagedAddress, StartUpChoosesBetweenThePolicyAndTheStoredAddress) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> file;  // raw preference file instead
    std::optional<std::string> managed;
    // What the policy asks for. The field named locked below is what the app must make of it.
    bool lock;
    Screen screen;
    std::string shown;  // the web view's address, or the field's text
    // Stays false when the lock comes without a usable address: a managed "caisse" with a lock
    // leaves the user's own address in use and the screen unlocked.
    bool locked = false;
    bool withStore = true;
    bool runtime = true;
    // The defaults of the last fields let a case name only what differs from a working start, so
    // the order of the fields matters to the table.
    std::optional<std::string> error = {};
  };
  const std::string unreadable =
      "Les réglages enregistrés de Tillbrio sont illisibles. Saisissez de nouveau l’adresse de votre espace.";
  // An unreadable store without a lock shows its failure and an empty field, not the managed
  // address: the user may have had an address of their own, and silently opening another one would
  // hide that.
  const Case cases[] = {
      {"managed, nothing stored", {}, {}, kManaged, false, Screen::kBrowser, kManaged},
      {"managed in another form", {}, {}, "  HTTPS://Caisse.Example:443/boutiques/sud/connexion ", false,
       Screen::kBrowser, kManaged},
      {"an empty stored text is none", "", {}, kManaged, false, Screen::kBrowser, kManaged},
      {"the user's own address first", kSite, {}, kManaged, false, Screen::kBrowser, kSite},
      {"a stale stored address is still the user's", "http://8.8.8.8/boutiques/nord/connexion", {}, kManaged, false,
       Screen::kConfiguration, "http://8.8.8.8/boutiques/nord/connexion"},
      {"locked over the user's address", kSite, {}, kManaged, true, Screen::kBrowser, kManaged, true},
      {"locked over an unreadable store", {}, "{\"tillbrio.administration.entry\": \"https://cais", kManaged, true,
       Screen::kBrowser, kManaged, true},
      {"locked without a store", {}, {}, kManaged, true, Screen::kBrowser, kManaged, true, false},
      {"unlocked, unreadable store", {}, "{\"tillbrio.administration.entry\": \"https://cais", kManaged, false,
       Screen::kConfiguration, "", false, true, true, unreadable},
      {"locked, no runtime", kSite, {}, kManaged, true, Screen::kConfiguration, kManaged, true, true, false,
       kRuntimeLine},
      // A managed value that fails the rules is no policy: lock included.
      {"public HTTP", {}, {}, "http://8.8.8.8/boutiques/nord/connexion", false, Screen::kConfiguration, ""},
      {"public HTTP, locked", {}, {}, "http://8.8.8.8/boutiques/nord/connexion", true, Screen::kConfiguration, ""},
      {"not an address, locked, with the user's", kSite, {}, "caisse", true, Screen::kBrowser, kSite},
      {"a wrong path, locked", {}, {}, "https://caisse.example/admin", true, Screen::kConfiguration, ""},
      {"control characters", {}, {}, std::string("https://caisse.example/boutiques/sud/connexion\0x", 49), true,
       Screen::kConfiguration, ""},
      {"a lock alone", kSite, {}, {}, true, Screen::kBrowser, kSite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell;
    if (c.stored) shell.StoreAddress(*c.stored);
    if (c.file) WriteFile(shell.store.file(), *c.file);
    if (!c.runtime) shell.platform.SetRuntimeVersion(std::nullopt);
    shell.withStore = c.withStore;
    // The policy is set before Start like the other conditions, since the choice between the
    // sources is made once during start-up.
    shell.SetPolicy(c.managed, c.lock);
    shell.Start();

    EXPECT_EQ(Shown(shell), c.screen);
    EXPECT_EQ(shell.home().addressLocked(), c.locked);
    EXPECT_EQ(shell.home().error(), c.error);
    if (c.screen == Screen::kBrowser) {
      ASSERT_TRUE(shell.web());
      EXPECT_EQ(shell.web()->url(), c.shown);
    } else {
      ASSERT_TRUE(shell.field());
      EXPECT_EQ(shell.field()->field_text, c.shown);
      // On the configuration screen the note must follow the lock both ways: shown when the
      // address is locked, absent when it is not.
      EXPECT_EQ(shell.Shows(kManagedNote), c.locked);
    }
    // The policy never writes the user's preference.
    if (c.file) {
      EXPECT_EQ(ReadFile(shell.store.file()), *c.file);
    } else if (c.withStore) {
      // A managed address that was opened must not turn into a stored one, or it would count as
      // the user's own at the next start. Without a store there is nothing to compare.
      EXPECT_EQ(shell.Stored(), c.stored);
    }
  }
}

// The user has an address of their own under the lock. It must be neither used nor lost, so the
// test reads it back from the store at the end.
TEST(ManagedAddress, ALockedAddressShowsTheNoteInsteadOfTheReset) {
  Shell shell;
  shell.StoreAddress(kSite);
  shell.SetPolicy(kManaged, true);
  shell.Start();
  ASSERT_EQ(Shown(shell), Screen::kBrowser);
  shell.view.Tap("Configurer l’adresse");
  shell.view.AdvanceTime(1s);  // the sheet has risen
  EXPECT_TRUE(shell.Shows("Imprimantes et tickets"));
  EXPECT_TRUE(shell.Shows(kManagedNote));
  EXPECT_FALSE(shell.Shows("Adresse du serveur"));
  // The note is no button: tapping it neither closes the sheet nor opens the dialog.
  shell.view.Tap(kManagedNote);
  shell.view.AdvanceTime(1s);
  EXPECT_FALSE(shell.Shows("Revenir à la configuration de Tillbrio ? Les tickets déjà enregistrés restent sur "
                           "votre serveur."));
  // One open layer means that the sheet is still there and that no dialog has been put on top of
  // it.
  EXPECT_EQ(shell.view.scene().OpenModalCount(), 1u);
  shell.view.PressKey(Key::kEscape);
  EXPECT_EQ(Shown(shell), Screen::kBrowser);
  EXPECT_EQ(shell.web()->url(), kManaged);
  EXPECT_EQ(shell.Stored(), kSite);
}

TEST(ManagedAddress, ALockedAddressIsTheOnlyOneThatTheConfigurationScreenOpens) {
  // The configuration screen shows with a lock only after a failed start-up step.
  Shell shell;
  shell.platform.FailEnvironments("profil verrouillé");
  shell.SetPolicy(kManaged, true);
  shell.Start();
  ASSERT_EQ(Shown(shell), Screen::kConfiguration);
  EXPECT_TRUE(shell.Shows(kManagedNote));
  shell.TapField();
  // The field accepts typing even with a lock, so its text no longer has to match the managed
  // address. The press must open the managed one all the same.
  ASSERT_TRUE(shell.view.Type("x"));
  shell.view.Tap("Ouvrir mon espace");
  EXPECT_EQ(Shown(shell), Screen::kBrowser);
  EXPECT_EQ(shell.web()->url(), kManaged);
  // The usual path of this button saves the address before it opens it. With a lock that step has
  // to be left out.
  EXPECT_FALSE(shell.Stored()) << "nothing is stored for the user";
}

// Without a lock the managed address is only a proposal. The user can reach the reset, finds it in
// the field and may save it or another one.
TEST(ManagedAddress, AnUnlockedAddressCanBeReplacedByTheUser) {
  Shell shell;
  shell.SetPolicy(kManaged, false);
  shell.Start();
  ASSERT_EQ(Shown(shell), Screen::kBrowser);
  shell.view.Tap("Configurer l’adresse");
  shell.view.AdvanceTime(1s);
  EXPECT_FALSE(shell.Shows(kManagedNote));
  ASSERT_TRUE(shell.view.Tap("Adresse du serveur"));
  ASSERT_TRUE(shell.view.Tap("Configurer"));
  ASSERT_EQ(Shown(shell), Screen::kConfiguration);
  EXPECT_EQ(shell.field()->field_text, kManaged);
  // Pressing without an edit is enough to store the address. From then on it ranks as the user's
  // own, ahead of a managed address that is not locked.
  shell.view.Tap("Ouvrir mon espace");
  EXPECT_EQ(Shown(shell), Screen::kBrowser);
  EXPECT_EQ(shell.Stored(), kManaged) << "saved by the user, the address is theirs";
}

// Checks the theme's values, then that the app applies them over those of the host, and last that
// the built library starts through its own entry point.
TEST(Root, ThemeAndEntryPoint) {
  const auto theme = TillbrioApp::theme();
  // Colours are written as alpha, red, green and blue, so the leading FF makes them opaque.
  EXPECT_EQ(theme.background.argb, 0xFFF4F7F8u);
  EXPECT_EQ(theme.brand.argb, 0xFF149B7Bu);

  // The app's look is its own, whatever the scene started with.
  {
    Shell shell;
    // The colours here are unlike the app's own, so a theme that was not applied cannot pass by
    // chance. They are set before Start, which has to replace them.
    engine::ui::Theme foreign;
    foreign.background = engine::ui::Color{0xFF000000};
    foreign.brand = engine::ui::Color{0xFF0000FF};
    foreign.colors.primary = engine::ui::Color{0xFFFF0000};
    shell.view.scene().SetTheme(foreign);
    // The scale travels in the same theme object as the colours. Replacing the whole object would
    // reset it to its default, and the user's text size would be lost.
    shell.view.scene().SetTextScale(1.5f);
    shell.Start();
    const auto& applied = shell.view.scene().theme();
    EXPECT_EQ(applied.background.argb, theme.background.argb);
    EXPECT_EQ(applied.brand.argb, theme.brand.argb);
    EXPECT_EQ(applied.colors.primary.argb, theme.colors.primary.argb);
    EXPECT_EQ(applied.text_scale, 1.5f) << "the text scale stays the host's";
    // The scene's theme could be right and the drawing still use the old one, so the last drawn
    // frame is checked too.
    EXPECT_EQ(shell.view.last_frame().background.argb, theme.background.argb);
  }

  // The library that the engine loads: without the web view plug-in registered,
  // start-up ends on the configuration screen with its error line.
  engine::EngineProject project;
  const std::string file = APP_LIBRARY_FILE;
  // Widens the path one byte at a time, which gives the right characters for an ASCII path only.
  project.application_library_path = std::wstring(file.begin(), file.end());  // beside the test program
  // From here the app lives inside the loaded library, with no Shell around it. The test can reach
  // it only through the controller's view, so it looks at texts and widgets instead of the home
  // object.
  auto controller = engine::headless::CreateViewController(800, 600, project);
  ASSERT_TRUE(controller->has_engine()) << controller->error();
  controller->view()->Pump();
  EXPECT_TRUE(Shows(*controller->view(), "Ouvrir mon espace"));
  EXPECT_TRUE(Shows(*controller->view(), "Le composant d’affichage web n’a pas pu démarrer. Relancez Tillbrio."));
  // With no web view component there is nothing to open an address with, so the button is
  // disabled, as it is when the runtime is absent.
  EXPECT_FALSE(controller->view()->FindByText("Ouvrir mon espace")->widget->enabled);
}

}  // namespace
}  // namespace app::testing
