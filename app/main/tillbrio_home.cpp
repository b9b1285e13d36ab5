#include "tillbrio_home.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "app/delay.h"
#include "app/task.h"
#include "callback_awaitable.h"
#include "engine/trace_marks.h"

namespace app {

using namespace engine::ui;
using std::chrono::seconds;

namespace {

constexpr char kRuntimeMissing[] =
    "Microsoft Edge WebView2 Runtime est requis. Installez-le depuis le site officiel Microsoft, puis relancez "
    "Tillbrio.";
constexpr char kWebViewMissing[] = "Le composant d’affichage web n’a pas pu démarrer. Relancez Tillbrio.";
constexpr char kPreferencesMissing[] =
    "Les réglages de Tillbrio sont inaccessibles : le dossier de votre profil est introuvable.";
constexpr char kPathsMissing[] = "Le dossier des données de Tillbrio est introuvable.";
constexpr char kInvalidAddress[] =
    "Collez le lien de connexion correspondant à cette application (HTTPS ou réseau local).";
constexpr char kUnreachable[] = "Connexion au serveur impossible. Vérifiez votre adresse et votre réseau.";
constexpr char kServerFailing[] = "Le serveur est temporairement indisponible. Réessayez dans un instant.";
constexpr char kWebViewStopped[] =
    "L’affichage web s’est arrêté et n’a pas pu redémarrer. Réessayez, ou relancez Tillbrio si le problème "
    "persiste.";
constexpr char kPrintUnavailable[] = "Impression indisponible. Vérifiez le service d’impression de votre appareil.";
constexpr char kSignInFirst[] = "Connectez-vous à votre établissement pour régler les imprimantes.";
constexpr char kHasPrinterSettings[] = "typeof window.tillbrioOpenPrinterSettings === 'function'";
constexpr char kOpenPrinterSettings[] = "window.tillbrioOpenPrinterSettings()";
constexpr auto kMessageDuration = seconds(4);
constexpr char kAddressLabel[] = "Adresse de votre espace";
constexpr char kManagedAddress[] = "L’adresse de votre espace est gérée par votre administrateur.";
// Names that only screen readers say: the spinner and the progress line show no text.
constexpr char kLoadingLabel[] = "Chargement";
constexpr char kPageLoadingLabel[] = "Chargement de la page";

}  // namespace

// --- Root ------------------------------------------------------------------

Theme TillbrioApp::theme() {
  Theme theme;
  theme.colors = GeneratedLightScheme();
  theme.brand = Color{kSeedColor};
  theme.background = Color{kBackground};
  theme.toolbar = Color{kToolbar};
  theme.on_toolbar = Color{0xFFFFFFFF};
  theme.card = Color{0xFFFFFFFF};
  return theme;
}

TillbrioApp::TillbrioApp(HomeServices services) : scene_(services.scene) {
  // The look is the app's before its first screen is built.
  scene_.SetTheme(theme());
  home_ = std::make_unique<TillbrioHome>(std::move(services));
  TillbrioHomeState* state = &home_->state();
  scene_.SetRoot([state] { return state->build(); });
  scene_.SetBackHandler([state] { state->handleBack(); });
}

TillbrioApp::~TillbrioApp() {
  scene_.SetBackHandler(nullptr);
  scene_.SetRoot([] { return SizedBox(0, 0); });
  home_.reset();
}

// --- Home controller: life cycle ---------------------------------------------

TillbrioHomeState::TillbrioHomeState(HomeServices services)
    : services_(std::move(services)),
      _addressInput(std::make_shared<TextEditingController>()),
      _formKey(std::make_shared<FormKey>()) {
  _printerBridge = std::make_unique<PrinterBridge>(
      services_.messenger, [home = weakFactory_.GetWeakHandle()] { return _pageIsOnSite(home); });
  Detach(_initialize());
}

TillbrioHomeState::~TillbrioHomeState() {
  weakFactory_.InvalidateWeakHandles();
  _addressInput.reset();
  if (_environment) _environment->Dispose();
}

void TillbrioHomeState::_setState() { services_.scene.MarkNeedsBuild(); }

bool TillbrioHomeState::_sameOrigin(const std::optional<std::string>& address) const {
  return isSameOrigin(_address, address);
}

Task<bool> TillbrioHomeState::_pageIsOnSite(WeakHandle<TillbrioHomeState> home) {
  if (!home) co_return false;
  auto controller = home->_webController;
  if (!controller) co_return false;
  Completion<std::optional<std::string>> pageUrl([controller](auto done) { controller->GetUrl(done); });
  auto url = co_await pageUrl;
  if (!home) co_return false;
  co_return home->_sameOrigin(url);
}

// --- Start-up and saving -------------------------------------------------------

Task<void> TillbrioHomeState::_initialize() {
  // Every component is known from the start: the host registered the web view
  // plug-in before the app's entry point ran (see engine::PluginRegistration).
  // This wait is only for the look: the first frame shows the loading screen,
  // even when the very first step fails.
  auto home = weakFactory_.GetWeakHandle();
  co_await Delay(services_.runner, std::chrono::milliseconds(0));
  if (!home) co_return;
  engine::TraceMark("initialize");
  std::optional<std::string> failure;
  std::string stored;

  // The machine's policy. Its address counts only when it passes the address
  // rules; one that does not is no policy at all, lock included, so the shell
  // then behaves as on a machine without one.
  std::optional<Uri> managed;
  bool lock = false;
  if (services_.policy) {
    ManagedPolicy policy = services_.policy->read();
    if (policy.shopAddress) managed = validateEditionAddress(*policy.shopAddress);
    lock = policy.lockAddress;
  }
  if (managed && lock) lockedAddress_ = managed;

  // 1-2. The stored address, shown in the field whatever becomes of it. A
  // locked address takes its place and the store is not consulted; an address
  // that is managed without a lock is used when the user has none stored, and
  // it is not stored for them, so that a later change of policy reaches them.
  if (lockedAddress_) {
    stored = lockedAddress_->toString();
  } else if (!services_.preferences) {
    failure = kPreferencesMissing;
  } else {
    auto read = services_.preferences->readText(kAddressPreferenceKey);
    if (read.failed()) failure = read.failure;
    else stored = read.text.value_or("");
  }
  if (!failure && stored.empty() && managed) stored = managed->toString();
  if (!failure) _addressInput->SetText(stored);
  engine::TraceMark("preference-read");

  // 3. The web runtime.
  webview::Platform* platform = services_.webViews;
  if (!failure && !platform) {
    _runtimeAvailable = false;
    failure = kWebViewMissing;
  }
  if (!failure) {
    Completion<std::optional<std::string>> runtimeVersion(
        [platform](auto done) { platform->GetRuntimeVersion(done); });
    auto version = co_await runtimeVersion;
    if (!home) co_return;
    engine::TraceMark("runtime-version");
    if (!version) {
      _runtimeAvailable = false;
      failure = std::string("Bad state: ") + kRuntimeMissing;
    }
  }

  // 4-5. The user data folder, with every missing parent.
  std::string folder;
  if (!failure) {
    // Plain ifs rather than conditional expressions: g++ 12 destroys class
    // temporaries of a conditional expression twice inside a coroutine.
    TextOrFailure path;
    if (services_.paths) path = services_.paths->webViewUserDataFolder();
    if (path.failed()) {
      failure = path.failure;
    } else if (!path.text) {
      failure = kPathsMissing;
    } else {
      folder = *path.text;
      std::error_code ec;
      std::filesystem::create_directories(platform::pathFromUtf8(folder), ec);
      if (ec) failure = "Le dossier " + folder + " ne peut pas être créé : " + ec.message();
    }
  }

  // 6. The environment that keeps the site's profile in that folder.
  if (!failure) {
    Completion<std::variant<std::shared_ptr<webview::Environment>, webview::Failure>> environmentCreated(
        [platform, folder](auto done) { platform->CreateEnvironment(folder, done); });
    auto created = co_await environmentCreated;
    engine::TraceMark("environment-created");
    if (!home) {
      // The home screen went while the environment was being made: nobody else will release it.
      if (auto* environment = std::get_if<0>(&created); environment && *environment) (*environment)->Dispose();
      co_return;
    }
    if (auto* environment = std::get_if<0>(&created)) _environment = *environment;
    else failure = std::get<1>(created).message;
  }

  // 7. The address, if the stored text still passes the rules. The field then
  // shows it as it is used (an earlier version may have stored another form of
  // it); a text that no longer passes stays in the field as it was stored.
  if (!failure) _address = validateEditionAddress(stored);
  if (_address) _addressInput->SetText(_address->toString());

  // 8-9.
  if (!home) co_return;
  _error = failure;
  _loading = false;
  _setState();
  engine::TraceMark("initialized");
}

Task<void> TillbrioHomeState::_save() {
  if (lockedAddress_) {
    // The administrator's address is the only one: the button opens it, and
    // nothing is stored for the user.
    _addressInput->SetText(lockedAddress_->toString());
    _address = lockedAddress_;
    _error.reset();
    _progress = 0;
    _forgetWebView();
    _setState();
    co_return;
  }
  if (!_formKey->Validate()) co_return;
  auto address = validateEditionAddress(_addressInput->text());
  if (!address || !services_.preferences) co_return;
  // Synchronous: the store writes a few hundred bytes (see JsonFilePreferenceStore).
  const std::string text = address->toString();
  if (services_.preferences->writeText(kAddressPreferenceKey, text)) co_return;
  // The field shows what was stored: an international name as its A-label, the
  // form in which the web view shows it too.
  _addressInput->SetText(text);
  _address = std::move(address);
  _error.reset();
  _progress = 0;
  _forgetWebView();
  _setState();
}

// --- Screens -------------------------------------------------------------------

Widget TillbrioHomeState::build() {
  const Color background{TillbrioApp::kBackground};
  if (_loading) return ColoredBox(background, Center(Spinner().WithSemanticLabel(kLoadingLabel)));
  if (!_address || !_runtimeAvailable) return ColoredBox(background, _configuration());
  return ColoredBox(background, SafeArea(_browser()));
}

Widget TillbrioHomeState::_configuration() {
  std::vector<Widget> items;
  items.push_back(Logo());
  items.push_back(Text(TillbrioApp::kTitle, TextStyle::Title()));
  items.push_back(Text("Votre commerce, simplement.", TextStyle::Muted()));
  items.push_back(SizedBox(0, 8));
  items.push_back(Text(kAddressLabel, TextStyle::SemiBold()));
  items.push_back(TextField(_addressInput,
                            {.hint = "https://votre-serveur/boutiques/…/connexion",
                             .keyboard = KeyboardHint::kUrl,
                             .autocorrect = false,
                             .autofocus = false,
                             .validator = [](const std::string& text) -> std::optional<std::string> {
                               if (validateEditionAddress(text)) return std::nullopt;
                               return kInvalidAddress;
                             }})
                      .WithKey("address")
                      .WithSemanticLabel(kAddressLabel));
  items.push_back(Text("Copiez le lien de connexion fourni par votre administrateur. Sur Android, utilisez "
                       "l’adresse réseau de l’ordinateur serveur, pas localhost.",
                       TextStyle::Small()));
  if (lockedAddress_) items.push_back(Text(kManagedAddress, TextStyle::Small()));
  if (_error) items.push_back(Text(*_error, TextStyle::Error()));
  auto home = weakFactory_.GetWeakHandle();
  // Without a preference store nothing can be saved: the button says so by
  // being disabled, as it does without a web runtime.
  const bool canSave = _runtimeAvailable && services_.preferences;
  items.push_back(SizedBox(kInfinity, -1,
                           FilledButton(
                               "Ouvrir mon espace",
                               [home] {
                                 if (home) Detach(home->_save());
                               },
                               canSave)));
  items.push_back(Text("Les données et les ventes sont conservées sur votre serveur Tillbrio. Une connexion au "
                       "serveur est nécessaire.",
                       TextStyle::Smallest()));
  return SafeArea(Scrollable(Center(Padding(
      Insets::All(24),
      MaxWidth(470, Card(Form(_formKey, Column(std::move(items), CrossAxisAlignment::kStart, 12))))))));
}

Widget TillbrioHomeState::_browser() {
  auto home = weakFactory_.GetWeakHandle();
  auto back = IconButton(icons::kArrowBack, "Retour", [home] {
    if (home) home->handleBack();
  }, Tone::kOnDark);
  std::vector<Widget> trailing;
  trailing.push_back(IconButton(icons::kHome, "Accueil", [home] {
    if (!home || !home->_webController || !home->_address) return;
    home->_webController->LoadRequest(home->_address->toString());
  }, Tone::kOnDark));
  trailing.push_back(IconButton(icons::kPrint, "Imprimer la page", [home] {
    if (home) Detach(home->_print());
  }, Tone::kOnDark));
  trailing.push_back(IconButton(icons::kRefresh, "Actualiser", [home] {
    if (home) home->_retry();
  }, Tone::kOnDark));
  trailing.push_back(IconButton(icons::kSettings, "Configurer l’adresse", [home] {
    if (home) Detach(home->_settings());
  }, Tone::kOnDark));

  std::vector<Widget> column;
  column.push_back(Toolbar(TillbrioApp::kTitle, {std::move(back)}, std::move(trailing)));
  if (_progress < 100)
    column.push_back(ProgressLine(static_cast<double>(_progress) / 100.0).WithSemanticLabel(kPageLoadingLabel));
  std::vector<Widget> layers;
  std::string identity = "webview:" + _address->toString();
  if (webViewGeneration_ > 0) identity += "#" + std::to_string(webViewGeneration_);
  layers.push_back(PlatformViewWidget(identity, [home] {
    return home ? home->_createWebView() : nullptr;
  }));
  if (_error) layers.push_back(_errorOverlay());
  column.push_back(Expanded(Stack(std::move(layers))));
  return Column(std::move(column), CrossAxisAlignment::kStretch);
}

Widget TillbrioHomeState::_errorOverlay() {
  auto home = weakFactory_.GetWeakHandle();
  // An alert: a screen reader reads the heading and the error out as soon as
  // the overlay appears, and again when the error changes.
  return ColoredBox(
      Color{TillbrioApp::kBackground},
      Semantics(SemanticsRole::kAlert, Center(Padding(Insets::All(24),
                     MaxWidth(450, Column({Icon(icons::kCloudOff, 96, Tone::kBrand),
                                           Text("Retrouvons votre espace", TextStyle::Heading().Centered()),
                                           Text(*_error, TextStyle::Body().Centered()),
                                           FilledButton("Réessayer", [home] {
                                             if (home) home->_retry();
                                           }),
                                           TextButton("Modifier l’adresse", [home] {
                                             if (home) Detach(home->_settings());
                                           })},
                                          CrossAxisAlignment::kCenter, 12))))));
}

void TillbrioHomeState::_retry() {
  _error.reset();
  if (webViewFailed_) {
    // A web view whose runtime gave up stays empty: the rebuild makes a new one.
    webViewFailed_ = false;
    ++webViewGeneration_;
  }
  _setState();
  if (_webController) _webController->Reload();
}

void TillbrioHomeState::_forgetWebView() {
  _webController.reset();
  ++webViewSerial_;
}

std::unique_ptr<webview::WebView> TillbrioHomeState::_createWebView() {
  webview::Platform* platform = services_.webViews;
  if (!platform || !_address) return nullptr;
  const std::string url = _address->toString();
  webview::WebViewConfiguration configuration{url, url, _environment, _printerBridge->script()};
  // The web view keeps the top-level page on the site before any request leaves
  // for elsewhere, where the runtime cannot wait for the navigation handler
  // below; a new address makes a new web view (see the identity above).
  configuration.top_level_origin = webViewOrigin(*_address);

  // The events of a web view that the shell has let go (an address reset, a new
  // save) may still be on their way for a moment: they find another serial
  // here and change nothing.
  const uint64_t serial = ++webViewSerial_;
  const auto current = [home = weakFactory_.GetWeakHandle(), serial]() -> TillbrioHomeState* {
    return home && home->webViewSerial_ == serial ? home.get() : nullptr;
  };
  webview::WebViewEvents events;
  events.created = [current](std::shared_ptr<webview::WebViewController> controller) {
    auto* home = current();
    if (!home) return;
    home->_webController = controller;
    controller->AddJavaScriptHandler("tillbrioPrinter", [current](engine::EncodableList arguments,
                                                                  webview::HandlerReply reply) {
      // Unanswered (the home screen or this web view is gone) rejects the page's promise.
      auto* home = current();
      if (!home) return;
      Detach(home->_printerBridge->handle(arguments),
             [reply](engine::EncodableMap response) { reply.Resolve(engine::EncodableValue(std::move(response))); });
    });
  };
  events.load_started = [current](webview::WebViewController&, const std::string&) {
    auto* home = current();
    if (!home) return;
    home->_error.reset();
    home->_setState();
  };
  events.progress_changed = [current](webview::WebViewController&, int progress) {
    auto* home = current();
    if (!home) return;
    home->_progress = progress;
    home->_setState();
  };
  events.load_error = [current](webview::WebViewController&, const webview::LoadError& error) {
    auto* home = current();
    if (!error.main_frame || !home) return;
    home->_error = kUnreachable;
    home->_setState();
  };
  events.http_error = [current](webview::WebViewController&, const webview::HttpError& error) {
    auto* home = current();
    if (!error.main_frame || error.status < 500 || !home) return;
    home->_error = kServerFailing;
    home->_setState();
  };
  events.runtime_failed = [current](webview::WebViewController&) {
    auto* home = current();
    if (!home) return;
    home->webViewFailed_ = true;
    home->_error = kWebViewStopped;
    home->_setState();
  };
  events.navigation_requested = [current](webview::WebViewController&, const webview::NavigationRequest& request,
                                          webview::NavigationAnswer answer) {
    auto* home = current();
    const bool allowed = home && home->_sameOrigin(request.url);
    answer(allowed ? webview::NavigationDecision::kAllow : webview::NavigationDecision::kCancel);
  };
  events.new_window_requested = [current](webview::WebViewController& controller,
                                          const webview::NavigationRequest& request, webview::NewWindowAnswer answer) {
    // The shell never opens a window; a page of the site opens in this one.
    auto* home = current();
    if (home && home->_sameOrigin(request.url)) {
      controller.LoadRequest(request.url, [answer] { answer(false); });
    } else {
      answer(false);
    }
  };
  return platform->CreateWebView(std::move(configuration), std::move(events));
}

// --- Browser actions -------------------------------------------------------------

void TillbrioHomeState::handleBack() {
  auto controller = _webController;
  if (!controller) return;
  controller->CanGoBack([controller](bool can) {
    if (can) controller->GoBack();
  });
}

Task<void> TillbrioHomeState::_print() {
  auto controller = _webController;
  if (!controller) co_return;
  auto home = weakFactory_.GetWeakHandle();
  Completion<std::optional<webview::Failure>> printed([controller](auto done) { controller->Print(done); });
  auto failure = co_await printed;
  if (failure && home) home->services_.scene.ShowMessage(kPrintUnavailable, kMessageDuration);
}

Task<void> TillbrioHomeState::_settings() {
  auto home = weakFactory_.GetWeakHandle();
  Scene& scene = services_.scene;
  const bool locked = lockedAddress_.has_value();
  Completion<std::optional<engine::EncodableValue>> sheetClosed([&scene, locked](auto done) {
    scene.ShowBottomSheet(
        [locked](const CloseModal& close) {
          // A locked address cannot be changed here: its row only says who manages it.
          return Column({ListTile("Paramètres", 0, {}, TextStyle::Body().WithWeight(600)),
                         ListTile("Imprimantes et tickets", icons::kPrint, [close] { close("printer"); }),
                         locked ? ListTile(kManagedAddress, icons::kDns)
                                : ListTile("Adresse du serveur", icons::kDns, [close] { close("server"); })},
                        CrossAxisAlignment::kStretch);
        },
        done);
  });
  auto answer = co_await sheetClosed;
  if (!home || !answer) co_return;
  const auto* choice = answer->GetIf<std::string>();
  if (!choice) co_return;

  if (*choice == "printer") {
    bool available = false;
    if (auto controller = home->_webController) {
      Completion<std::variant<std::string, webview::Failure>> settingsTest(
          [controller](auto done) { controller->EvaluateJavascript(kHasPrinterSettings, done); });
      auto result = co_await settingsTest;
      // A failing evaluation ends the routine here, without a message.
      if (!home || std::holds_alternative<webview::Failure>(result)) co_return;
      auto json = nlohmann::json::parse(std::get<std::string>(result), nullptr, false);
      available = json.is_boolean() && json.get<bool>();
    }
    if (available) {
      if (auto controller = home->_webController) {
        Completion<std::variant<std::string, webview::Failure>> settingsOpened(
            [controller](auto done) { controller->EvaluateJavascript(kOpenPrinterSettings, done); });
        co_await settingsOpened;
      }
    } else if (home) {
      home->services_.scene.ShowMessage(kSignInFirst, kMessageDuration);
    }
  } else if (*choice == "server" && !home->lockedAddress_) {
    co_await home->_configureAddress();
  }
}

Task<void> TillbrioHomeState::_configureAddress() {
  auto home = weakFactory_.GetWeakHandle();
  Scene& scene = services_.scene;
  Completion<std::optional<engine::EncodableValue>> dialogClosed([&scene](auto done) {
    scene.ShowAlertDialog("Adresse de votre espace",
                          "Revenir à la configuration de Tillbrio ? Les tickets déjà enregistrés restent sur votre "
                          "serveur.",
                          {{"Annuler", engine::EncodableValue(false)}, {"Configurer", engine::EncodableValue(true), true}},
                          done);
  });
  auto answer = co_await dialogClosed;
  if (!home || !answer) co_return;
  const auto* confirmed = answer->GetIf<bool>();
  if (!confirmed || !*confirmed) co_return;
  home->_address.reset();
  home->_forgetWebView();
  home->_error.reset();
  home->_setState();
}

}  // namespace app
