/*
 * Answers the host's calls on event argument objects. What an event reports is fixed at
 * construction, while the host's answers (cancel, handled, a new window) are written back through
 * the put methods and read by the code that raised the event. Nearly every method that does real
 * work checks the thread first, then the out pointer, and only then touches state. Where an
 * outcome may be postponed, GetDeferral hands out a Deferral, and completing it runs Decide, which
 * passes the arguments with the host's answers to the callback given at construction.
 */
#include "event_args.h"

#include "objects.h"

namespace standin {

HRESULT Deferral::Complete() {
  STANDIN_ON_OWNER_THREAD();
  if (!completed_) return kClosed;  // completed twice
  auto completed = std::move(completed_);
  // A moved-from std::function has no guaranteed state, so it is emptied by hand. This happens
  // before the callback runs, so that a nested Complete gets kClosed instead of running it again.
  completed_ = nullptr;
  completed();
  return S_OK;
}

// Forms the whole body of a getter, since it ends in a return. |value| is evaluated only after the
// null check, so no string copy is made for a null pointer.
#define STANDIN_GET(value_out, value)  \
  STANDIN_ON_OWNER_THREAD();           \
  if (!(value_out)) return E_POINTER;  \
  *(value_out) = (value);              \
  return S_OK

// Each call makes a new copy of the string, which by WebView2 convention the caller frees.
HRESULT NavigationStartingArgs::get_Uri(LPWSTR* uri) { STANDIN_GET(uri, CoTaskCopy(ToWide(uri_))); }
HRESULT NavigationStartingArgs::get_IsUserInitiated(BOOL* value) { STANDIN_GET(value, user_initiated_); }
HRESULT NavigationStartingArgs::get_IsRedirected(BOOL* value) { STANDIN_GET(value, redirected_); }
HRESULT NavigationStartingArgs::get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) { return E_NOTIMPL; }
HRESULT NavigationStartingArgs::get_Cancel(BOOL* cancel) { STANDIN_GET(cancel, cancel_); }
HRESULT NavigationStartingArgs::put_Cancel(BOOL cancel) {
  STANDIN_ON_OWNER_THREAD();
  // Any nonzero BOOL counts as true: putting 2 stores true, and the getter then gives 1.
  cancel_ = cancel != FALSE;
  return S_OK;
}
HRESULT NavigationStartingArgs::get_NavigationId(UINT64* id) { STANDIN_GET(id, id_); }

HRESULT ContentLoadingArgs::get_IsErrorPage(BOOL* value) { STANDIN_GET(value, error_page_); }
HRESULT ContentLoadingArgs::get_NavigationId(UINT64* id) { STANDIN_GET(id, id_); }

HRESULT DomContentLoadedArgs::get_NavigationId(UINT64* id) { STANDIN_GET(id, id_); }

HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* value) { STANDIN_GET(value, success_); }
HRESULT NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) { STANDIN_GET(value, error_); }
HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* id) { STANDIN_GET(id, id_); }
HRESULT NavigationCompletedArgs::get_HttpStatusCode(int* value) { STANDIN_GET(value, status_); }

HRESULT NewWindowRequestedArgs::get_Uri(LPWSTR* uri) { STANDIN_GET(uri, CoTaskCopy(ToWide(uri_))); }
HRESULT NewWindowRequestedArgs::put_NewWindow(ICoreWebView2* window) {
  STANDIN_ON_OWNER_THREAD();
  // A null window clears an earlier one, after which has_new_window() is false again.
  new_window_ = window;
  return S_OK;
}
HRESULT NewWindowRequestedArgs::get_NewWindow(ICoreWebView2** window) {
  STANDIN_ON_OWNER_THREAD();
  if (!window) return E_POINTER;
  *window = new_window_.Get();
  // The added reference belongs to the caller. With no window set, the call still succeeds and
  // gives null.
  if (*window) (*window)->AddRef();
  return S_OK;
}
HRESULT NewWindowRequestedArgs::put_Handled(BOOL handled) {
  STANDIN_ON_OWNER_THREAD();
  handled_ = handled != FALSE;
  return S_OK;
}
HRESULT NewWindowRequestedArgs::get_Handled(BOOL* handled) { STANDIN_GET(handled, handled_); }
HRESULT NewWindowRequestedArgs::get_IsUserInitiated(BOOL* value) { STANDIN_GET(value, user_initiated_); }
HRESULT NewWindowRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  STANDIN_ON_OWNER_THREAD();
  if (!deferral) return E_POINTER;
  // The flag is not reset when the deferral completes, so a second request is refused even then.
  if (deferred_) return kClosed;  // one deferral per event
  deferred_ = true;
  // The callback holds a reference to these arguments, so they outlive the event for as long as
  // the host may still complete the deferral. Detach then gives the deferral's first reference to
  // the caller.
  ComPtr<NewWindowRequestedArgs> self(this);
  *deferral = Make<Deferral>([self] { self->Decide(); }).Detach();
  return S_OK;
}
HRESULT NewWindowRequestedArgs::get_WindowFeatures(ICoreWebView2WindowFeatures**) { return E_NOTIMPL; }

HRESULT WebMessageReceivedArgs::get_Source(LPWSTR* value) { STANDIN_GET(value, CoTaskCopy(ToWide(source_))); }
HRESULT WebMessageReceivedArgs::get_WebMessageAsJson(LPWSTR* value) { STANDIN_GET(value, CoTaskCopy(ToWide(json_))); }
// Undoes the JSON quoting: a stored "hi", quotes included, comes back as the two letters hi. For
// an object such as {"a":1} the caller gets E_INVALIDARG and a null pointer.
HRESULT WebMessageReceivedArgs::TryGetWebMessageAsString(LPWSTR* value) {
  STANDIN_ON_OWNER_THREAD();
  if (!value) return E_POINTER;
  *value = nullptr;
  // As the reference says: only a message that the page posted as a string.
  if (!as_string_) return E_INVALIDARG;
  *value = CoTaskCopy(ToWide(Json::parse(json_).get<std::string>()));
  return S_OK;
}

HRESULT ProcessFailedArgs::get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) { STANDIN_GET(kind, kind_); }

HRESULT BrowserProcessExitedArgs::get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) {
  STANDIN_GET(kind, kind_);
}
// The id is a constant, so a host cannot tell two browser processes apart by it.
HRESULT BrowserProcessExitedArgs::get_BrowserProcessId(UINT32* id) { STANDIN_GET(id, 4242u); }

HRESULT AcceleratorKeyPressedArgs::get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) { STANDIN_GET(kind, kind_); }
HRESULT AcceleratorKeyPressedArgs::get_VirtualKey(UINT* key) { STANDIN_GET(key, key_); }
HRESULT AcceleratorKeyPressedArgs::get_KeyEventLParam(INT* lparam) { STANDIN_GET(lparam, 0); }
HRESULT AcceleratorKeyPressedArgs::get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) {
  // The outer parentheses keep the preprocessor from splitting the macro argument at the commas.
  // The status describes a key pressed once, with every other field zero.
  STANDIN_GET(status, (COREWEBVIEW2_PHYSICAL_KEY_STATUS{1, 0, 0, 0, 0, 0}));
}
HRESULT AcceleratorKeyPressedArgs::get_Handled(BOOL* handled) { STANDIN_GET(handled, handled_); }
HRESULT AcceleratorKeyPressedArgs::put_Handled(BOOL handled) {
  STANDIN_ON_OWNER_THREAD();
  handled_ = handled != FALSE;
  return S_OK;
}

HRESULT MoveFocusRequestedArgs::get_Reason(COREWEBVIEW2_MOVE_FOCUS_REASON* reason) { STANDIN_GET(reason, reason_); }
HRESULT MoveFocusRequestedArgs::get_Handled(BOOL* handled) { STANDIN_GET(handled, handled_); }
HRESULT MoveFocusRequestedArgs::put_Handled(BOOL handled) {
  STANDIN_ON_OWNER_THREAD();
  handled_ = handled != FALSE;
  return S_OK;
}

// Fails without writing to the out pointer, so the caller must look at the result before using it.
HRESULT DownloadStartingArgs::get_DownloadOperation(ICoreWebView2DownloadOperation**) { return E_NOTIMPL; }
HRESULT DownloadStartingArgs::get_Cancel(BOOL* cancel) { STANDIN_GET(cancel, cancel_); }
HRESULT DownloadStartingArgs::put_Cancel(BOOL cancel) {
  STANDIN_ON_OWNER_THREAD();
  cancel_ = cancel != FALSE;
  return S_OK;
}
// The path is empty for every download, and since put_ResultFilePath refuses, the host cannot
// change it.
HRESULT DownloadStartingArgs::get_ResultFilePath(LPWSTR* path) { STANDIN_GET(path, CoTaskCopy(L"")); }
HRESULT DownloadStartingArgs::put_ResultFilePath(LPCWSTR) { return E_NOTIMPL; }
HRESULT DownloadStartingArgs::get_Handled(BOOL* handled) { STANDIN_GET(handled, handled_); }
HRESULT DownloadStartingArgs::put_Handled(BOOL handled) {
  STANDIN_ON_OWNER_THREAD();
  handled_ = handled != FALSE;
  return S_OK;
}
HRESULT DownloadStartingArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  STANDIN_ON_OWNER_THREAD();
  if (!deferral) return E_POINTER;
  if (deferred_) return kClosed;
  deferred_ = true;
  // As with new windows, the deferral keeps the arguments alive until the decision has been made.
  ComPtr<DownloadStartingArgs> self(this);
  *deferral = Make<Deferral>([self] { self->Decide(); }).Detach();
  return S_OK;
}

}  // namespace standin
