// The process-wide part of the stand-in runtime: the thread that owns it, the
// posting of events and completions through that thread's message loop, the
// record of what the host asked, and the test's commands.
//
// Every event and every completion handler runs from a message of its own on
// the owning thread, never inside the call that caused it, one at a time, in the
// order they were posted (delayed ones when their time has come).
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace standin {

using Microsoft::WRL::ComPtr;
using Json = nlohmann::json;

// A new object of the stand-in, owned by the returned pointer.
template <typename T, typename... Args>
ComPtr<T> Make(Args&&... args) {
  ComPtr<T> object;
  // Not Attach: mingw-w64's adds a reference of its own.
  *object.GetAddressOf() = new T(std::forward<Args>(args)...);
  return object;
}

// The HRESULT of a call made on an object after its web view was closed.
inline constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

std::string ToUtf8(const wchar_t* text);
std::wstring ToWide(const std::string& text);
// A copy of |text| in memory from CoTaskMemAlloc, as the runtime hands out strings.
wchar_t* CoTaskCopy(const std::wstring& text);

// What the "server" answers for each address, as the test set it ("serve"):
// {"status": S}, {"refuse": true}, {"redirect": Z} or {"download": true}.
Json& responses();

class Runtime {
 public:
  // The runtime, created on first use by the calling thread, which owns it.
  static Runtime& Get();

  bool OnOwnerThread() const { return GetCurrentThreadId() == owner_thread_; }

  // Runs |task| later from the owning thread's message loop.
  void Post(std::function<void()> task);
  void PostDelayed(unsigned milliseconds, std::function<void()> task);

  // Appends one entry to the record of what the host asked and what happened.
  void Record(Json entry);
  const Json& records() const { return records_; }

  // Sends |event| to the connected page host, if there is one (see page_host.js).
  void SendToPageHost(const Json& event);
  bool HasPageHost() const;

  // Runs one test command on the owning thread; yields its answer.
  Json RunCommand(const Json& command);

  // How long the runtime takes to confirm an added document script, in ms.
  unsigned script_confirmation_delay() const { return script_confirmation_delay_; }
  // How long the "server" takes to answer a request, in ms.
  unsigned response_delay() const { return response_delay_; }

  // Creations that the test asked to fail: "environment" or "controller".
  bool TakeCreationFailure(const std::string& what);

  // The order and timing of the events that the reference leaves open, as the
  // test chose them ("schedule"); every field has a default that is one order
  // the reference allows:
  //   contentLoadingDelay  ms between a document's commit and its ContentLoading
  //                        (0: raised at the commit)
  //   messageDelay         ms between a page's postMessage and WebMessageReceived,
  //                        delivered whatever the page shown by then
  //   replacedCompletes    "after" or "before": when a replaced navigation's
  //                        cancelled completion comes, against the new one's start
  //   downloadStarting     "before" or "after" the failed completion of the
  //                        navigation that turned into a download
  //   errorPageFirst       after a renderer exit, the new renderer's error page
  //                        comes before ProcessFailed (false: after)
  //   folderReleaseDelay   ms between a browser process exit and the release of
  //                        its user data folder (BrowserProcessExited)
  //   environmentEvents    whether environments have BrowserProcessExited at all
  //                        (ICoreWebView2Environment5; older runtimes do not)
  const Json& schedule() const { return schedule_; }

 private:
  Runtime();
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void RunDueTask(UINT_PTR timer);
  void StartListening();

  DWORD owner_thread_;
  HWND poster_ = nullptr;
  Json records_ = Json::array();
  unsigned script_confirmation_delay_ = 40;
  unsigned response_delay_ = 20;
  std::vector<std::string> creation_failures_;
  Json schedule_ = DefaultSchedule();
  static Json DefaultSchedule();
  UINT_PTR next_timer_ = 1;
  std::vector<std::pair<UINT_PTR, std::function<void()>>> delayed_;
};

}  // namespace standin
