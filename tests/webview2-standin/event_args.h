// The event arguments of the stand-in runtime. Each is made for one event, read
// by the host's handlers while the event runs, and may be kept by them after.
#pragma once

#include <string>

#include "WebView2.h"
#include "com_object.h"
#include "runtime.h"

namespace standin {

// Lets a host postpone the outcome of an event. It knows nothing of that event: it holds one
// callback, which runs at most once.
class Deferral final : public ComObject<ICoreWebView2Deferral> {
 public:
  // |completed| must hold a callable, because an empty one looks like a deferral already
  // completed.
  explicit Deferral(std::function<void()> completed)
      : ComObject({&IID_ICoreWebView2Deferral}), completed_(std::move(completed)) {}
  HRESULT STDMETHODCALLTYPE Complete() override;

 private:
  // Empty means completed. Emptying it also lets go of whatever the callback captured, such as the
  // event arguments.
  std::function<void()> completed_;
};

// Reports a navigation about to start and collects the host's veto. All handlers of the event
// share one object, so the last put_Cancel wins.
class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::string uri, bool user_initiated, bool redirected, UINT64 id)
      : ComObject({&IID_ICoreWebView2NavigationStartingEventArgs}),
        uri_(std::move(uri)), user_initiated_(user_initiated), redirected_(redirected), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override;
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;
  // Plain accessor for the code that raised the event: it has no thread check and no HRESULT, and
  // means something only after the handlers have run.
  bool cancelled() const { return cancel_; }

 private:
  std::string uri_;
  bool user_initiated_;
  bool redirected_;
  // In WebView2 the events of one navigation carry the same id, by which a host matches this start
  // with the later loading and completion events.
  UINT64 id_;
  // Starts false, so a handler that never calls put_Cancel leaves the navigation uncancelled.
  bool cancel_ = false;
};

// Offers getters only, so handlers can observe the loading but not influence it.
class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs(bool error_page, UINT64 id)
      : ComObject({&IID_ICoreWebView2ContentLoadingEventArgs}), error_page_(error_page), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

 private:
  bool error_page_;
  UINT64 id_;
};

class DomContentLoadedArgs final : public ComObject<ICoreWebView2DOMContentLoadedEventArgs> {
 public:
  explicit DomContentLoadedArgs(UINT64 id) : ComObject({&IID_ICoreWebView2DOMContentLoadedEventArgs}), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

 private:
  UINT64 id_;
};

// Derives from the second version of the interface, which adds the HTTP status, and lists both
// IIDs so that hosts written for either version get an answer.
class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  // The values are stored as given, with no check that they agree. The caller must keep |success|,
  // |error| and |status| consistent.
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS error, int status, UINT64 id)
      : ComObject({&IID_ICoreWebView2NavigationCompletedEventArgs, &IID_ICoreWebView2NavigationCompletedEventArgs2}),
        success_(success), error_(error), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) override;

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS error_;
  int status_;
  UINT64 id_;
};

// Carries a page's request for a window to the host and the host's answer back. After the handlers
// return, the raiser looks at deferred(): if it is false the raiser calls Decide itself, otherwise
// it must leave that to the deferral, or the decision would be made twice.
class NewWindowRequestedArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  // |decided| runs once the host has answered: when the event returns, or when
  // the host completes the deferral that it took.
  NewWindowRequestedArgs(std::string uri, bool user_initiated, std::function<void(NewWindowRequestedArgs&)> decided)
      : ComObject({&IID_ICoreWebView2NewWindowRequestedEventArgs}),
        uri_(std::move(uri)), user_initiated_(user_initiated), decided_(std::move(decided)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override;
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override;
  bool handled() const { return handled_; }
  bool deferred() const { return deferred_; }
  bool has_new_window() const { return new_window_ != nullptr; }
  // Has no guard against a second call, and needs a callable in |decided_|, since calling an empty
  // std::function throws.
  void Decide() { decided_(*this); }

 private:
  std::string uri_;
  bool user_initiated_;
  // Gets the arguments as a parameter and so needs no reference of its own. Capturing a counted
  // one would make the object keep itself alive, as this member is never cleared.
  std::function<void(NewWindowRequestedArgs&)> decided_;
  bool handled_ = false;
  // Set by GetDeferral and left set for good, so it tells that a deferral was taken, not that one
  // is still pending.
  bool deferred_ = false;
  // An owning reference: the host may release its own pointer right after put_NewWindow.
  ComPtr<ICoreWebView2> new_window_;
};

// Keeps a message in its JSON form only; the plain string is parsed out of it on request.
class WebMessageReceivedArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // |as_string|: the page posted a string, whose JSON form is |json|.
  WebMessageReceivedArgs(std::string source, std::string json, bool as_string)
      : ComObject({&IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)), json_(std::move(json)), as_string_(as_string) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override;

 private:
  std::string source_;
  std::string json_;
  // May be true only if |json_| is a JSON string, because extracting a string from any other JSON
  // value throws.
  bool as_string_;
};

// Answers for the first version of the interface only. A host that queries for a later one, to
// learn the reason or exit code, gets E_NOINTERFACE.
class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : ComObject({&IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override;

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Made by Environment::BrowserProcessExited once the user data folder has been released.
class BrowserProcessExitedArgs final : public ComObject<ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  explicit BrowserProcessExitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind)
      : ComObject({&IID_ICoreWebView2BrowserProcessExitedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override;

 private:
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind_;
};

// Offers a key to the host before the page gets it. Controller::PressKey fires it and then reads
// handled() to tell who took the key.
class AcceleratorKeyPressedArgs final : public ComObject<ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  AcceleratorKeyPressedArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key)
      : ComObject({&IID_ICoreWebView2AcceleratorKeyPressedEventArgs}), kind_(kind), key_(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override;
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override;
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override;
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  bool handled() const { return handled_; }

 private:
  COREWEBVIEW2_KEY_EVENT_KIND kind_;
  // A virtual-key code without modifiers: F6 and Shift+F6 both arrive as VK_F6.
  UINT key_;
  bool handled_ = false;
};

// Asks the host to take the focus out of the page. If a handler sets handled, Controller::PressKey
// marks the page as unfocused; otherwise the focus stays.
class MoveFocusRequestedArgs final : public ComObject<ICoreWebView2MoveFocusRequestedEventArgs> {
 public:
  explicit MoveFocusRequestedArgs(COREWEBVIEW2_MOVE_FOCUS_REASON reason)
      : ComObject({&IID_ICoreWebView2MoveFocusRequestedEventArgs}), reason_(reason) {}
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_MOVE_FOCUS_REASON* reason) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  bool handled() const { return handled_; }

 private:
  COREWEBVIEW2_MOVE_FOCUS_REASON reason_;
  bool handled_ = false;
};

// Follows the same protocol as NewWindowRequestedArgs: handlers answer, perhaps after a deferral,
// and |decided| then acts on cancelled() and handled().
class DownloadStartingArgs final : public ComObject<ICoreWebView2DownloadStartingEventArgs> {
 public:
  DownloadStartingArgs(std::string uri, std::function<void(DownloadStartingArgs&)> decided)
      : ComObject({&IID_ICoreWebView2DownloadStartingEventArgs}), uri_(std::move(uri)), decided_(std::move(decided)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override;
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override;
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  bool cancelled() const { return cancel_; }
  bool handled() const { return handled_; }
  bool deferred() const { return deferred_; }
  // To be called once per event: by the raiser if deferred() is false, else by the deferral's
  // completion.
  void Decide() { decided_(*this); }

 private:
  std::string uri_;
  std::function<void(DownloadStartingArgs&)> decided_;
  // Kept apart from |handled_|, so a host can set either one without touching the other.
  bool cancel_ = false;
  bool handled_ = false;
  bool deferred_ = false;
};

}  // namespace standin
