// Shows every widget of the engine in one window, as the Linux gallery does, for
// looking at the Material 3 look by eye, for screenshots and for the gallery test.
//
//   engine_gallery [--open=sheet|dialog|message] [--tooltip] [--hidden]
//                  [--check=<image.png>]   (draws, checks that every widget kind is
//                                           on screen, saves the frame, exits)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "engine/win32/message_loop_task_runner.h"
#include "engine/win32/win32_view.h"

namespace {

using namespace engine::ui;

// A native child standing in for the web view.
class LabelView : public engine::PlatformView {
 public:
  LabelView() {
    label_ = CreateWindowExW(0, L"STATIC", L"Vue native (platform view)", WS_CHILD | SS_CENTER | SS_CENTERIMAGE, 0, 0,
                             10, 10, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~LabelView() override { DestroyWindow(label_); }
  void* NativeHandle() override { return label_; }

 private:
  HWND label_;
};

struct Gallery {
  explicit Gallery(HWND parent)
      : view(1100, 760, engine::win32::ResolveProjectPath(L"data\\fonts"), parent),
        scene(view, engine::win32::MessageLoopTaskRunner::ForProcess()) {}
  engine::win32::Win32View view;
  engine::ui::Scene scene;
  std::shared_ptr<TextEditingController> address = std::make_shared<TextEditingController>();
  std::shared_ptr<FormKey> form = std::make_shared<FormKey>();
  std::string last = "aucune";

  void OpenSheet() {
    scene.ShowBottomSheet(
        [](const CloseModal& close) {
          return Column({ListTile("Paramètres", 0, {}, TextStyle::SemiBold()),
                         ListTile("Imprimantes et tickets", icons::kPrint, [close] { close("printer"); }),
                         ListTile("Adresse du serveur", icons::kDns, [close] { close("server"); })},
                        CrossAxisAlignment::kStretch);
        },
        [this](std::optional<engine::EncodableValue> a) { Answered(a); });
  }
  void OpenDialog() {
    scene.ShowAlertDialog("Adresse de votre espace",
                          "Revenir à la configuration de Tillbrio ? Les tickets déjà enregistrés restent sur "
                          "votre serveur.",
                          {{"Annuler", engine::EncodableValue(false)}, {"Configurer", engine::EncodableValue(true), true}},
                          [this](std::optional<engine::EncodableValue> a) { Answered(a); });
  }
  void ShowMessage() {
    scene.ShowMessage("Impression indisponible. Vérifiez le service d’impression de votre appareil.",
                      std::chrono::seconds(4));
  }
  void Answered(const std::optional<engine::EncodableValue>& answer) {
    last = answer ? engine::DebugString(*answer) : "rien (fermée)";
    scene.MarkNeedsBuild();
  }

  Widget Build() {
    Widget card = Card(Form(
        form,
        Column({Logo(), Text("Tillbrio Administration", TextStyle::Title()),
                Text("Votre commerce, simplement.", TextStyle::Muted()),
                Text("Adresse de votre espace", TextStyle::SemiBold()),
                TextField(address, {.hint = "https://votre-serveur/boutiques/…/connexion",
                                    .keyboard = KeyboardHint::kUrl,
                                    .autocorrect = false,
                                    .validator = [](const std::string& t) -> std::optional<std::string> {
                                      if (t.rfind("https://", 0) == 0) return std::nullopt;
                                      return "Collez le lien de connexion correspondant à cette application "
                                             "(HTTPS ou réseau local).";
                                    }}),
                Text("Copiez le lien de connexion fourni par votre administrateur. Sur Android, utilisez "
                     "l’adresse réseau de l’ordinateur serveur, pas localhost.",
                     TextStyle::Small()),
                Text("Connexion au serveur impossible. Vérifiez votre adresse et votre réseau.", TextStyle::Error()),
                SizedBox(kInfinity, -1, FilledButton("Ouvrir mon espace", [this] { form->Validate(); })),
                Text("Les données et les ventes sont conservées sur votre serveur Tillbrio. Une connexion au "
                     "serveur est nécessaire.",
                     TextStyle::Smallest())},
               CrossAxisAlignment::kStart, 14)));
    Widget controls = Column(
        {Text("Boutons", TextStyle::Heading()),
         Row({FilledButton("Réessayer", [] {}), FilledButton("Désactivé", [] {}, false),
              TextButton("Modifier l’adresse", [] {})},
             8),
         Row({IconButton(icons::kArrowBack, "Retour", [] {}), IconButton(icons::kHome, "Accueil", [] {}),
              IconButton(icons::kPrint, "Imprimer la page", [] {}), IconButton(icons::kRefresh, "Actualiser", [] {}),
              IconButton(icons::kSettings, "Configurer l’adresse", [] {})},
             4),
         Text("Surfaces", TextStyle::Heading()),
         Row({FilledButton("Feuille", [this] { OpenSheet(); }), FilledButton("Dialogue", [this] { OpenDialog(); }),
              FilledButton("Message", [this] { ShowMessage(); })},
             8),
         Text("Dernière réponse : " + last, TextStyle::Muted()),
         Row({Spinner(), Icon(icons::kCloudOff, 56, Tone::kBrand), Logo(48)}, 16),
         ListTile("Imprimantes et tickets", icons::kPrint, [] {}),
         Expanded(PlatformViewWidget("native", [] { return std::make_unique<LabelView>(); }))},
        CrossAxisAlignment::kStretch, 12);
    return SafeArea(Column(
        {Toolbar("Tillbrio Administration", {IconButton(icons::kArrowBack, "Retour", [] {})},
                 {IconButton(icons::kHome, "Accueil", [] {}), IconButton(icons::kPrint, "Imprimer la page", [] {}),
                  IconButton(icons::kRefresh, "Actualiser", [] {}),
                  IconButton(icons::kSettings, "Configurer l’adresse", [this] { OpenSheet(); })}),
         ProgressLine(0.45),
         Expanded(Row({Expanded(Scrollable(Center(Padding(Insets::All(24), MaxWidth(470, card))))),
                       Expanded(Padding(Insets::All(24), controls))}))}));
  }
};

LRESULT CALLBACK FrameProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* gallery = reinterpret_cast<Gallery*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SIZE:
      if (gallery) MoveWindow(gallery->view.window(), 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      return 0;
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Every kind of widget that the gallery shows must be on screen.
int CheckEveryWidget(Gallery& gallery) {
  std::set<WidgetKind> seen;
  for (auto& info : gallery.scene.Widgets()) seen.insert(info.widget->kind);
  int missing = 0;
  for (int kind = 0; kind <= static_cast<int>(WidgetKind::kPlatformView); ++kind) {
    auto k = static_cast<WidgetKind>(kind);
    if (k == WidgetKind::kStack || k == WidgetKind::kColoredBox) continue;  // the gallery has none
    if (!seen.count(k)) {
      std::fprintf(stderr, "widget kind %d is not on screen\n", kind);
      ++missing;
    }
  }
  return missing;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring open, check;
  bool tooltip = false, hidden = false;
  for (int i = 1; i < argc; ++i) {
    if (std::wcsncmp(argv[i], L"--open=", 7) == 0) open = argv[i] + 7;
    if (std::wcsncmp(argv[i], L"--check=", 8) == 0) check = argv[i] + 8;
    if (std::wcscmp(argv[i], L"--tooltip") == 0) tooltip = true;
    if (std::wcscmp(argv[i], L"--hidden") == 0) hidden = true;
  }
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = FrameProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = L"ENGINE_GALLERY";
  RegisterClassW(&window_class);
  RECT outer{0, 0, 1100, 760};
  AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
  HWND frame = CreateWindowExW(0, L"ENGINE_GALLERY", L"Galerie du moteur", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0,
                               0, outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (!frame) return 2;
  auto gallery = std::make_unique<Gallery>(frame);
  SetWindowLongPtrW(frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(gallery.get()));
  gallery->scene.SetRoot([g = gallery.get()] { return g->Build(); });
  gallery->view.Attach(&gallery->scene, nullptr);
  if (open == L"sheet") gallery->OpenSheet();
  if (open == L"dialog") gallery->OpenDialog();
  if (open == L"message") gallery->ShowMessage();
  if (tooltip) {
    // Rest the pointer on the settings button once laid out.
    engine::win32::MessageLoopTaskRunner::ForProcess().PostDelayed(std::chrono::milliseconds(300), [g = gallery.get()] {
      float s = g->view.dpi() / 96.f;
      SendMessageW(g->view.window(), WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<int>((1100 - 24) * s), static_cast<int>(28 * s)));
    });
  }
  if (!hidden) ShowWindow(frame, SW_SHOWNORMAL);
  int status = 0;
  if (!check.empty()) {
    // Long enough for the tooltip's delay and the sheet's first layout.
    engine::win32::MessageLoopTaskRunner::ForProcess().PostDelayed(std::chrono::milliseconds(1500), [&] {
      gallery->view.DrawNow();
      status = CheckEveryWidget(*gallery);
      if (!gallery->view.SaveFrame(check)) {
        std::fprintf(stderr, "cannot save the frame\n");
        status += 100;
      }
      PostQuitMessage(0);
    });
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  gallery->view.Detach();
  SetWindowLongPtrW(frame, GWLP_USERDATA, 0);
  gallery.reset();
  DestroyWindow(frame);
  CoUninitialize();
  return status;
}
