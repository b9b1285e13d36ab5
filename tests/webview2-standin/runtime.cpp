#include "runtime.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "objects.h"

namespace standin {
namespace {

// The message's lparam carries a heap-allocated std::function. WindowProcedure takes it over; a
// poster whose PostMessageW fails must delete it itself.
constexpr UINT kRunTask = WM_APP + 1;
constexpr wchar_t kPosterClass[] = L"TillbrioWebView2StandInPoster";

std::atomic<long> live_objects{0};

// The page host's connection, written from the owning thread and the listener.
std::mutex connection_lock;
SOCKET connection = INVALID_SOCKET;

// Tasks that came in while another was being delivered: they run right after it,
// so that a nested message loop inside a handler never gets an event.
bool delivering = false;
// Used with |delivering| on the owning thread alone, so neither has a lock.
std::vector<std::function<void()>> held_back;

// Suppose task A pumps messages and B and C arrive: both are queued and return at once to A's
// loop, then run in that order after A ends. A task that arrives while the queue drains joins its
// end.
void RunOneAtATime(std::function<void()> task) {
  if (delivering) {
    held_back.push_back(std::move(task));
    return;
  }
  delivering = true;
  task();
  while (!held_back.empty()) {
    // Taken out and erased before the call, because next() may push to held_back and move the
    // vector's elements.
    auto next = std::move(held_back.front());
    held_back.erase(held_back.begin());
    next();
  }
  delivering = false;
}

// The lock covers the whole line, so the listener cannot close the socket between two partial
// sends. dump() escapes line breaks inside strings, which leaves the appended newline as the only
// one and lets the reader split on it.
void SendLine(const Json& value) {
  const std::string line = value.dump() + "\n";
  std::lock_guard<std::mutex> hold(connection_lock);
  if (connection == INVALID_SOCKET) return;
  size_t sent = 0;
  while (sent < line.size()) {
    const int n = send(connection, line.data() + sent, static_cast<int>(line.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

std::mutex kinds_lock;
// Never deleted, so an object released late in the process's exit still finds the map. Callers
// hold kinds_lock.
std::map<std::string, long>& Kinds() {
  static auto* kinds = new std::map<std::string, long>();
  return *kinds;
}

long LiveObjects() { return live_objects.load(); }

void CountObject(const char* kind, long delta) {
  live_objects += delta;
  std::lock_guard<std::mutex> hold(kinds_lock);
  Kinds()[kind] += delta;
}

// Kinds that fell back to zero stay in the map but are left out here: Frame 0 and WebView 2 give
// "WebView 2; ".
std::string LiveObjectKinds() {
  std::lock_guard<std::mutex> hold(kinds_lock);
  std::string text;
  for (const auto& [kind, count] : Kinds())
    if (count) text += kind + std::string(" ") + std::to_string(count) + "; ";
  return text;
}

std::string ToUtf8(const wchar_t* text) {
  if (!text || !*text) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // With length -1 the count includes the terminator: one two-byte character gives n = 3 and a
  // string of 2. The second call writes its terminator onto the string's own.
  std::string utf8(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::wstring ToWide(const std::string& text) {
  if (text.empty()) return {};
  // The explicit size means that no terminator is counted, so n is the exact length here, unlike
  // in ToUtf8.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Null when the allocation fails. Otherwise the caller owns the copy and frees it with
// CoTaskMemFree.
wchar_t* CoTaskCopy(const std::wstring& text) {
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return copy;
}

Runtime& Runtime::Get() {
  static Runtime* runtime = new Runtime();  // lives as long as the process
  return *runtime;
}

// The poster window belongs to the constructing thread, so tasks run only while that thread pumps
// messages. StartListening comes last because it copies poster_ for the listener.
Runtime::Runtime() : owner_thread_(GetCurrentThreadId()) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kPosterClass;
  RegisterClassExW(&window_class);
  poster_ = CreateWindowExW(0, kPosterClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                            nullptr);
  if (const char* delay = std::getenv("TILLBRIO_WEBVIEW2_STANDIN_SCRIPT_DELAY_MS")) {
    // Text that is not a number gives 0, and PostDelayed turns a delay of 0 into a plain Post.
    script_confirmation_delay_ = static_cast<unsigned>(std::atoi(delay));
  }
  StartListening();
}

// A message can carry only a pointer, hence the heap copy. If the queue refuses it, the task is
// dropped and the record says so.
void Runtime::Post(std::function<void()> task) {
  auto* held = new std::function<void()>(std::move(task));
  if (!PostMessageW(poster_, kRunTask, 0, reinterpret_cast<LPARAM>(held))) {
    delete held;
    Record({{"event", "post-failed"}});
  }
}

void Runtime::PostDelayed(unsigned milliseconds, std::function<void()> task) {
  if (milliseconds == 0) {
    Post(std::move(task));
    return;
  }
  // Each task needs a timer number of its own: SetTimer with a number already in use on the window
  // would replace the earlier timer. Call this on the owning thread, since delayed_ has no lock.
  const UINT_PTR timer = next_timer_++;
  delayed_.emplace_back(timer, std::move(task));
  SetTimer(poster_, timer, milliseconds, nullptr);
}

// Timers repeat, so this one is killed before the task can pump messages. The entry is erased
// before the task runs, because the task may call PostDelayed and grow delayed_. A late WM_TIMER
// finds no entry and does nothing.
void Runtime::RunDueTask(UINT_PTR timer) {
  KillTimer(poster_, timer);
  for (auto it = delayed_.begin(); it != delayed_.end(); ++it) {
    if (it->first != timer) continue;
    auto task = std::move(it->second);
    delayed_.erase(it);
    RunOneAtATime(std::move(task));
    return;
  }
}

LRESULT CALLBACK Runtime::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    // Moved out, so a task that is held back outlives the heap copy freed on return.
    RunOneAtATime(std::move(*task));
    return 0;
  }
  if (message == WM_TIMER) {
    Get().RunDueTask(wparam);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void Runtime::Record(Json entry) {
  records_.push_back(entry);
  // HasPageHost releases connection_lock before SendLine takes it; the mutex is not recursive, so
  // neither may be called with it held.
  if (HasPageHost()) SendLine({{"record", std::move(entry)}});
}

bool Runtime::HasPageHost() const {
  std::lock_guard<std::mutex> hold(connection_lock);
  return connection != INVALID_SOCKET;
}

void Runtime::SendToPageHost(const Json& event) { SendLine(event); }

// Uses up one matching request per call: "fail" with count 2 makes the next two creations of that
// kind fail, and the third goes through.
bool Runtime::TakeCreationFailure(const std::string& what) {
  for (auto it = creation_failures_.begin(); it != creation_failures_.end(); ++it) {
    if (*it == what) {
      creation_failures_.erase(it);
      return true;
    }
  }
  return false;
}

namespace {

// The newest web view still open. Closed ones stay listed until their last reference goes, so they
// are skipped.
WebView* CurrentWebView() {
  auto& all = WebView::All();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (!(*it)->closed()) return *it;
  return nullptr;
}

}  // namespace

Json Runtime::DefaultSchedule() {
  return {{"contentLoadingDelay", 0}, {"messageDelay", 0},          {"replacedCompletes", "after"},
          {"downloadStarting", "before"}, {"errorPageFirst", false}, {"folderReleaseDelay", 150},
          {"environmentEvents", true}};
}

// The order of the branches matters: those above the CurrentWebView call work with no web view,
// those below need one. A browser crash acts on the environment and so comes above, while the
// other crash kinds act on the view.
Json Runtime::RunCommand(const Json& command) {
  const std::string what = command.value("do", "");
  const std::string url = command.value("url", "");
  if (what == "serve") {
    // Stored without the command's own fields, replacing any earlier answer for the address:
    // status 404 for U is kept as {"url": U, "status": 404}.
    Json response = command;
    response.erase("do");
    response.erase("id");
    responses()[url] = response;
    return {{"ok", true}};
  }
  if (what == "records") return {{"ok", true}, {"records", records_}};
  if (what == "clear-records") {
    records_ = Json::array();
    return {{"ok", true}};
  }
  if (what == "live") {
    return {{"ok", true}, {"live", LiveObjects()}, {"kinds", LiveObjectKinds()}, {"pageHost", HasPageHost()}};
  }
  if (what == "fail") {
    const int count = command.value("count", 1);
    for (int i = 0; i < count; ++i) creation_failures_.push_back(command.value("what", "environment"));
    return {{"ok", true}};
  }
  if (what == "delays") {
    script_confirmation_delay_ = command.value("script", script_confirmation_delay_);
    response_delay_ = command.value("response", response_delay_);
    return {{"ok", true}};
  }
  if (what == "schedule") {
    // Merged into the present schedule: fields that the command leaves out keep their values.
    for (const auto& [key, value] : command.items())
      if (key != "do" && key != "id") schedule_[key] = value;
    return {{"ok", true}, {"schedule", schedule_}};
  }
  if (what == "crash" && command.value("kind", "") == "browser") {
    auto environments = Environment::All();
    if (environments.empty()) return {{"ok", false}, {"error", "no environment"}};
    environments.back()->BrowserProcessExited();
    return {{"ok", true}};
  }
  WebView* view = CurrentWebView();
  if (!view) return {{"ok", false}, {"error", "no web view"}};
  if (what == "state") return {{"ok", true}, {"state", view->State()}};
  if (what == "click" || what == "navigate") {
    view->BeginNavigation(url, what == "click");
    return {{"ok", true}};
  }
  if (what == "frame") {
    view->NavigateFrame(url);
    return {{"ok", true}};
  }
  if (what == "post") {
    const bool as_string = command.contains("string");
    // A "string" is encoded as a JSON string, so PostFromPage gets JSON either way. Document 0
    // stands for the one shown.
    const std::string json = as_string ? Json(command["string"].get<std::string>()).dump() : command.value("json", "");
    return view->PostFromPage(command.value("doc", 0), json, as_string);
  }
  if (what == "open") {
    view->OpenWindow(url, command.value("gesture", true));
    return {{"ok", true}};
  }
  if (what == "crash" && command.value("kind", "") == "unresponsive") {
    view->RendererUnresponsive(command.value("times", 1));
    return {{"ok", true}};
  }
  if (what == "crash") {
    view->RendererExited();
    return {{"ok", true}};
  }
  if (what == "key" || what == "focus") {
    Controller* controller = nullptr;
    for (Controller* c : Controller::All())
      if (&c->web_view() == view) controller = c;
    if (!controller) return {{"ok", false}, {"error", "no controller"}};
    if (what == "key") return controller->PressKey(command.value("key", ""));
    controller->Click();
    return {{"ok", true}};
  }
  if (what == "executed") {
    // "script" is here the run number sent in the "execute" event, not the number of a document
    // script.
    view->CompleteScript(command.value("script", 0), command.value("failed", false) ? E_FAIL : S_OK,
                         command.value("json", "null"));
    return {{"ok", true}};
  }
  return {{"ok", false}, {"error", "unknown command " + what}};
}

Json& responses() {
  static Json* table = new Json(Json::object());
  return *table;
}

// The page host's connection: a loopback port given by the test, so that a test
// outside Wine (a Linux process) can drive the runtime inside tillbrio.exe. One
// line of JSON per command; commands run on the owning thread, in order.
void Runtime::StartListening() {
  const char* port_text = std::getenv("TILLBRIO_WEBVIEW2_STANDIN_PORT");
  if (!port_text || !*port_text) return;
  const int port = std::atoi(port_text);
  HWND poster = poster_;
  std::thread([port, poster] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    BOOL reuse = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) {
      closesocket(listener);
      return;
    }
    for (;;) {
      SOCKET client = accept(listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      {
        std::lock_guard<std::mutex> hold(connection_lock);
        connection = client;
      }
      std::string pending;
      char buffer[4096];
      for (;;) {
        const int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        // One recv may end in the middle of a line or hold several: complete lines are cut off the
        // front, and the rest waits in |pending| for more bytes.
        while ((end = pending.find('\n')) != std::string::npos) {
          std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          auto* task = new std::function<void()>([line] {
            Json command = Json::parse(line, nullptr, false);
            // A line that is not JSON gets no answer. For the others, "id" comes back as "reply",
            // so the sender can pair the two.
            if (command.is_discarded()) return;
            Json answer = Get().RunCommand(command);
            if (command.contains("id")) answer["reply"] = command["id"];
            SendLine(answer);
          });
          // Posted directly, not through Runtime::Post, which on failure would write records_ from
          // this thread.
          if (!PostMessageW(poster, kRunTask, 0, reinterpret_cast<LPARAM>(task))) delete task;
        }
      }
      // Closed and reset under one lock, so SendLine never sees a closed socket. Only then is the
      // next client accepted.
      std::lock_guard<std::mutex> hold(connection_lock);
      closesocket(client);
      connection = INVALID_SOCKET;
    }
  }).detach();
}

}  // namespace standin

using standin::Json;
using standin::Runtime;

// --- The loader's entry points ----------------------------------------------

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR browser_folder, LPWSTR* version) {
  if (!version) return E_POINTER;
  // Creates the runtime if need be, so asking for the version first already makes the calling
  // thread its owner.
  Runtime::Get();
  *version = standin::CoTaskCopy(L"120.0.0.0 (stand-in)");
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  Runtime& runtime = Runtime::Get();
  if (!runtime.OnOwnerThread()) return RPC_E_WRONG_THREAD;
  // The runtime needs a single-threaded apartment with a message loop.
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (FAILED(CoGetApartmentType(&type, &qualifier)) || (type != APTTYPE_STA && type != APTTYPE_MAINSTA)) {
    return RPC_E_CHANGED_MODE;
  }
  const std::string folder = standin::ToUtf8(user_data_folder);
  runtime.Record({{"call", "CreateCoreWebView2EnvironmentWithOptions"}, {"userDataFolder", folder}});
  // Keeps the handler alive until the posted completion runs. The failures below still return
  // S_OK, since the host learns of them through the handler.
  standin::ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  if (runtime.TakeCreationFailure("environment")) {
    runtime.Post([done] { done->Invoke(E_ABORT, nullptr); });
    return S_OK;
  }
  // A browser process that exited still holds its user data folder until its
  // processes are gone: a new one cannot start there meanwhile.
  if (standin::Environment::FolderHeld(folder)) {
    runtime.Record({{"event", "user-data-folder-in-use"}, {"userDataFolder", folder}});
    runtime.Post([done] { done->Invoke(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), nullptr); });
    return S_OK;
  }
  auto environment = standin::Make<standin::Environment>(folder, runtime.schedule().value("environmentEvents", true));
  runtime.Post([done, environment] { done->Invoke(S_OK, environment.Get()); });
  return S_OK;
}

// --- The test's entry point ---------------------------------------------------

// Runs one command (see Runtime::RunCommand) on the calling thread, which must
// own the runtime, and yields its JSON answer in memory from CoTaskMemAlloc.
extern "C" __declspec(dllexport) HRESULT TillbrioStandInCommand(const char* command, char** answer) {
  if (!command || !answer) return E_POINTER;
  Runtime& runtime = Runtime::Get();
  if (!runtime.OnOwnerThread()) return RPC_E_WRONG_THREAD;
  Json parsed = Json::parse(command, nullptr, false);
  if (parsed.is_discarded()) return E_INVALIDARG;
  // Runs within this call, not from a message. A navigation that the command starts goes on only
  // once the caller pumps messages again.
  const std::string text = runtime.RunCommand(parsed).dump();
  *answer = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
  if (!*answer) return E_OUTOFMEMORY;
  memcpy(*answer, text.c_str(), text.size() + 1);
  return S_OK;
}
