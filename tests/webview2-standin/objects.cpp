// The environment, settings, frames and controller of the stand-in runtime.
#include "objects.h"

#include "event_args.h"

#include <algorithm>
#include <vector>

namespace standin {

// --- Environment -----------------------------------------------------------------

namespace {

// The user data folders that a browser process which exited still holds.
std::vector<std::string>& HeldFolders() {
  // Allocated once and never freed, so the list stays usable while other static objects are being
  // destroyed at exit.
  static auto* held = new std::vector<std::string>();
  return *held;
}

}  // namespace

// |tells_exits| picks how recent a runtime the host sees. When false, QueryInterface refuses
// everything past the first version, so the host cannot reach add_BrowserProcessExited and must
// cope without exit events. The type is spelled out in both branches because a bare brace list
// cannot be an operand of ?:.
Environment::Environment(std::string user_data_folder, bool tells_exits)
    : ComObject(tells_exits ? std::initializer_list<const IID*>{&IID_ICoreWebView2Environment,
                                                               &IID_ICoreWebView2Environment2,
                                                               &IID_ICoreWebView2Environment3,
                                                               &IID_ICoreWebView2Environment4,
                                                               &IID_ICoreWebView2Environment5}
                            : std::initializer_list<const IID*>{&IID_ICoreWebView2Environment}),
      user_data_folder_(std::move(user_data_folder)) {
  // The list holds no reference, so it does not keep an environment alive; the destructor has to
  // take the pointer out again.
  All().push_back(this);
}

// Compares the exact text, so two spellings of the same path count as different folders.
bool Environment::FolderHeld(const std::string& folder) {
  return std::find(HeldFolders().begin(), HeldFolders().end(), folder) != HeldFolders().end();
}

HRESULT Environment::add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                              EventRegistrationToken* token) {
  STANDIN_ON_OWNER_THREAD();
  return browser_process_exited_.Add(handler, token);
}

HRESULT Environment::remove_BrowserProcessExited(EventRegistrationToken token) {
  STANDIN_ON_OWNER_THREAD();
  return browser_process_exited_.Remove(token);
}

Environment::~Environment() { std::erase(All(), this); }

// The pointers are borrowed: one is good only until its environment's last reference goes.
std::vector<Environment*>& Environment::All() {
  static auto* all = new std::vector<Environment*>();
  return *all;
}

// Invalid arguments fail at once. Otherwise the call returns S_OK and the real result, good or
// bad, reaches the handler from a posted task, so the host must not take S_OK to mean that a
// controller exists.
HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  STANDIN_ON_OWNER_THREAD();
  if (!handler) return E_POINTER;
  if (!IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
  Runtime& runtime = Runtime::Get();
  runtime.Record({{"call", "CreateCoreWebView2Controller"}});
  // Keeps the handler alive until the task runs, even if the host releases it right after this
  // call.
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
  // Comes before the planned failure, so TakeCreationFailure is not consulted for an environment
  // whose browser is gone.
  if (browser_exited_) {
    runtime.Post([done] { done->Invoke(kClosed, nullptr); });
    return S_OK;
  }
  if (runtime.TakeCreationFailure("controller")) {
    runtime.Post([done] { done->Invoke(E_ABORT, nullptr); });
    return S_OK;
  }
  // The host may drop the environment before the task runs, and the new web view needs it.
  ComPtr<Environment> self(this);
  runtime.Post([done, self, parent] {
    // The parent was valid when the call was made but may have been destroyed since.
    if (!IsWindow(parent)) {
      done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
      return;
    }
    // This local holds the controller's first reference and drops it when the task ends. A handler
    // that wants to keep the controller must add its own reference during Invoke.
    auto controller = Make<Controller>(Make<WebView>(self, parent));
    done->Invoke(S_OK, controller.Get());
  });
  return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
  STANDIN_ON_OWNER_THREAD();
  if (!version) return E_POINTER;
  *version = CoTaskCopy(L"120.0.0.0 (stand-in)");
  return S_OK;
}

// Plays a browser crash in two stages. At once, the environment is marked dead, its open views are
// told and its folder becomes held; later, a delayed task frees the folder and only then fires the
// exit event. A host that recreates its environment on that event therefore no longer meets this
// crash's hold on the folder.
void Environment::BrowserProcessExited() {
  // Set before the views are told, so that a host which reacts by asking for a new controller
  // already gets kClosed.
  browser_exited_ = true;
  Runtime& runtime = Runtime::Get();
  runtime.Record({{"event", "browser-process-failed"}});
  // The list covers the views of every environment, hence the test for the owner.
  for (WebView* view : WebView::All())
    if (&view->environment() == this && !view->closed()) view->BrowserExited();
  HeldFolders().push_back(user_data_folder_);
  // The processes go, then the folder is free: only then does the environment
  // say that its browser process exited.
  ComPtr<Environment> self(this);
  // The test's schedule may set the delay; 150 applies when it does not. The captured reference
  // keeps this environment alive until the task has fired the event.
  runtime.PostDelayed(runtime.schedule().value("folderReleaseDelay", 150u), [self] {
    auto& held = HeldFolders();
    // Erases one entry, not all equal ones. If two environments on the same folder crash, it is
    // listed twice and stays held until both tasks have run.
    if (auto it = std::find(held.begin(), held.end(), self->user_data_folder_); it != held.end()) held.erase(it);
    Runtime::Get().Record({{"event", "browser-process-exited"}});
    auto args = Make<BrowserProcessExitedArgs>(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
    self->browser_process_exited_.Fire(static_cast<ICoreWebView2Environment*>(self.Get()), args.Get());
  });
}

// --- Settings ----------------------------------------------------------------------

HRESULT Settings::Get(BOOL* value, bool field) {
  STANDIN_ON_OWNER_THREAD();
  if (*closed_) return kClosed;
  if (!value) return E_POINTER;
  *value = field;
  return S_OK;
}

// |field| is the caller's own member, changed in place. The record shows the normalized value, so
// a put of 5 is logged as true under |name|.
HRESULT Settings::Put(const char* name, bool& field, BOOL value) {
  STANDIN_ON_OWNER_THREAD();
  if (*closed_) return kClosed;
  field = value != FALSE;
  Runtime::Get().Record({{"call", "setting"}, {"name", name}, {"value", field}});
  return S_OK;
}

// --- Frames --------------------------------------------------------------------------

Frame::Frame(WebView& owner, std::string name)
    : ComObject({&IID_ICoreWebView2Frame, &IID_ICoreWebView2Frame2}), owner_(&owner), name_(std::move(name)) {}

// The host may hold the object long after the frame is gone. From here on adding handlers and
// posting messages return kClosed, while the name and IsDestroyed still answer. The owner pointer
// is not counted, so it is cleared before it can dangle.
void Frame::Destroy() {
  destroyed_ = true;
  owner_ = nullptr;
  received_.Clear();
}

HRESULT Frame::get_Name(LPWSTR* name) {
  STANDIN_ON_OWNER_THREAD();
  if (!name) return E_POINTER;
  *name = CoTaskCopy(ToWide(name_));
  return S_OK;
}

HRESULT Frame::IsDestroyed(BOOL* destroyed) {
  STANDIN_ON_OWNER_THREAD();
  if (!destroyed) return E_POINTER;
  *destroyed = destroyed_;
  return S_OK;
}

HRESULT Frame::add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                                      EventRegistrationToken* token) {
  STANDIN_ON_OWNER_THREAD();
  if (destroyed_) return kClosed;
  return received_.Add(handler, token);
}

// Still accepted after destruction, so that a host can run its usual cleanup in any order.
HRESULT Frame::remove_WebMessageReceived(EventRegistrationToken token) {
  STANDIN_ON_OWNER_THREAD();
  return received_.Remove(token);
}

HRESULT Frame::PostWebMessageAsJson(LPCWSTR json) {
  STANDIN_ON_OWNER_THREAD();
  if (destroyed_) return kClosed;
  const std::string text = ToUtf8(json);
  // With exceptions turned off, the parser returns a discarded value for bad input. An unfinished
  // text such as {"a": thus gives E_INVALIDARG, and nothing is recorded or sent.
  if (Json::parse(text, nullptr, false).is_discarded()) return E_INVALIDARG;
  Runtime::Get().Record({{"event", "message-to-frame"}, {"doc", document_}, {"json", text}});
  // The message travels as a string inside the outer JSON, not as a nested value, so the receiver
  // has to parse |json| once more.
  Runtime::Get().SendToPageHost({{"event", "message"}, {"doc", document_}, {"json", text}});
  return S_OK;
}

// Quotes and escapes the text, then takes the JSON path, which does the thread and destroyed
// checks. For example, a"b is posted as "a\"b".
HRESULT Frame::PostWebMessageAsString(LPCWSTR text) {
  const std::wstring json = ToWide(Json(ToUtf8(text)).dump());
  return PostWebMessageAsJson(json.c_str());
}

// Needs a non-null |frame_|, as the pointer is used without a test. The caller owns the added
// reference.
HRESULT FrameCreatedArgs::get_Frame(ICoreWebView2Frame** frame) {
  STANDIN_ON_OWNER_THREAD();
  if (!frame) return E_POINTER;
  *frame = frame_.Get();
  (*frame)->AddRef();
  return S_OK;
}

// --- Controller ------------------------------------------------------------------------

Controller::Controller(ComPtr<WebView> web_view)
    : ComObject({&IID_ICoreWebView2Controller}), web_view_(std::move(web_view)) {
  // A borrowed pointer, as with the environments: being listed does not keep a controller alive.
  All().push_back(this);
}

Controller::~Controller() { std::erase(All(), this); }

std::vector<Controller*>& Controller::All() {
  static auto* all = new std::vector<Controller*>();
  return *all;
}

// Turns focus reports into events, one per real change: a second report of the same state is
// dropped. The state is updated before the handlers run, so a handler that causes the same report
// again does not start a loop. Focus events carry no arguments, hence the null.
void Controller::FocusChanged(bool focused) {
  if (focused == page_focused_) return;
  page_focused_ = focused;
  Runtime::Get().Record({{"event", focused ? "got-focus" : "lost-focus"}});
  (focused ? got_focus_ : lost_focus_).Fire(static_cast<ICoreWebView2Controller*>(this), static_cast<IUnknown*>(nullptr));
}

// Acts as a user's click into the page: the view window takes the keyboard, and got-focus fires
// only if the page did not have the focus already.
void Controller::Click() {
  SetFocus(web_view_->window());
  FocusChanged(true);
}

// Simulates a key pressed inside the page and returns what became of it: |ok| says whether the key
// is known, |handled| whether the host took it. An F6 that a handler marks as handled gives ok
// true and handled true; a name such as "f7" gives ok false and an error text.
Json Controller::PressKey(const std::string& key) {
  Runtime& runtime = Runtime::Get();
  if (key == "tab" || key == "shift-tab") {
    // Past the page's last element (before its first): the runtime asks its
    // host to take the focus on; unhandled, it wraps around inside the page.
    auto args = Make<MoveFocusRequestedArgs>(key == "tab" ? COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT
                                                          : COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS);
    move_focus_requested_.Fire(static_cast<ICoreWebView2Controller*>(this), args.Get());
    runtime.Record({{"event", "move-focus-requested"}, {"key", key}, {"handled", args->handled()}});
    // Only a host that took the focus makes the page lose it. The request is recorded first, so a
    // log shows move-focus-requested before lost-focus.
    if (args->handled()) FocusChanged(false);
    return {{"ok", true}, {"handled", args->handled()}};
  }
  // Both names send the same arguments; the Shift variant differs only in the recorded key.
  if (key == "f6" || key == "shift-f6") {
    // A function key is offered to the host first; unhandled, the page gets it.
    auto args = Make<AcceleratorKeyPressedArgs>(COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, VK_F6);
    accelerator_key_pressed_.Fire(static_cast<ICoreWebView2Controller*>(this), args.Get());
    runtime.Record({{"event", args->handled() ? "key-handled" : "key-to-page"}, {"key", key}});
    return {{"ok", true}, {"handled", args->handled()}};
  }
  return {{"ok", false}, {"error", "unknown key " + key}};
}

HRESULT Controller::add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                              EventRegistrationToken* token) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  return accelerator_key_pressed_.Add(handler, token);
}

// The remove methods check the thread but not whether the view is closed, so a host may unregister
// after Close.
HRESULT Controller::remove_AcceleratorKeyPressed(EventRegistrationToken token) {
  STANDIN_ON_OWNER_THREAD();
  return accelerator_key_pressed_.Remove(token);
}

// The common gate of the methods that need a live view. The thread is tested first, so the view's
// state is read only on the owner thread.
HRESULT Controller::Usable() const {
  if (!Runtime::Get().OnOwnerThread()) return RPC_E_WRONG_THREAD;
  return web_view_->closed() ? kClosed : S_OK;
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  if (!visible) return E_POINTER;
  *visible = visible_;
  return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  visible_ = visible != FALSE;
  // SW_SHOWNA shows the window without activating it, so becoming visible does not take the
  // activation from the host's window.
  ShowWindow(web_view_->window(), visible_ ? SW_SHOWNA : SW_HIDE);
  Runtime::Get().Record({{"call", "put_IsVisible"}, {"value", visible_}});
  return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  if (!bounds) return E_POINTER;
  *bounds = bounds_;
  return S_OK;
}

HRESULT Controller::put_Bounds(RECT bounds) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  bounds_ = bounds;
  // MoveWindow wants a size where RECT has edges: {10, 20, 110, 70} becomes position 10, 20 with
  // width 100 and height 50.
  MoveWindow(web_view_->window(), bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
             TRUE);
  Runtime::Get().Record({{"call", "put_Bounds"}, {"bounds", {bounds.left, bounds.top, bounds.right, bounds.bottom}}});
  return S_OK;
}

HRESULT Controller::get_ZoomFactor(double* zoom) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  if (!zoom) return E_POINTER;
  *zoom = zoom_;
  return S_OK;
}

HRESULT Controller::put_ZoomFactor(double zoom) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  // Tested before anything is stored, so a refused factor leaves the old one in force and no
  // record.
  if (zoom <= 0) return E_INVALIDARG;
  zoom_ = zoom;
  Runtime::Get().Record({{"call", "put_ZoomFactor"}, {"value", zoom}});
  return S_OK;
}

HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double zoom) {
  // The zoom goes first because it is the part that can be refused for its value; a factor of 0
  // then leaves the bounds untouched too. A success is recorded as two calls.
  if (HRESULT hr = put_ZoomFactor(zoom); FAILED(hr)) return hr;
  return put_Bounds(bounds);
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  const char* names[] = {"programmatic", "next", "previous"};
  // |reason| is used as an index into |names| below, so it has to be checked first: 0 is
  // programmatic, 1 next, 2 previous.
  if (reason < 0 || reason > 2) return E_INVALIDARG;
  // The page takes the keyboard: in the real runtime its window is a child in
  // another process; here it is the stand-in's view window.
  SetFocus(web_view_->window());
  Runtime::Get().Record({{"call", "MoveFocus"}, {"reason", names[reason]}});
  // Comes after the record, so a log shows the MoveFocus call before the got-focus event it
  // causes.
  FocusChanged(true);
  return S_OK;
}

HRESULT Controller::add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                           EventRegistrationToken* token) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  return move_focus_requested_.Add(handler, token);
}
HRESULT Controller::remove_MoveFocusRequested(EventRegistrationToken token) {
  STANDIN_ON_OWNER_THREAD();
  return move_focus_requested_.Remove(token);
}
HRESULT Controller::add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler, EventRegistrationToken* token) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  return got_focus_.Add(handler, token);
}
HRESULT Controller::remove_GotFocus(EventRegistrationToken token) {
  STANDIN_ON_OWNER_THREAD();
  return got_focus_.Remove(token);
}
HRESULT Controller::add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler, EventRegistrationToken* token) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  return lost_focus_.Add(handler, token);
}
HRESULT Controller::remove_LostFocus(EventRegistrationToken token) {
  STANDIN_ON_OWNER_THREAD();
  return lost_focus_.Remove(token);
}

// Asks the window itself instead of a stored copy, so the answer follows put_ParentWindow.
HRESULT Controller::get_ParentWindow(HWND* parent) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  if (!parent) return E_POINTER;
  *parent = GetParent(web_view_->window());
  return S_OK;
}

HRESULT Controller::put_ParentWindow(HWND parent) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  // Also turns away null, so the view cannot be left without a parent by this call.
  if (!IsWindow(parent)) return E_INVALIDARG;
  SetParent(web_view_->window(), parent);
  Runtime::Get().Record({{"call", "put_ParentWindow"}});
  return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  Runtime::Get().Record({{"call", "NotifyParentWindowPositionChanged"}});
  return S_OK;
}

// May be called again: a second call finds the view closed and returns S_OK without a record.
// Afterwards, methods that go through Usable return kClosed.
HRESULT Controller::Close() {
  STANDIN_ON_OWNER_THREAD();
  if (web_view_->closed()) return S_OK;
  Runtime::Get().Record({{"call", "Close"}});
  // The handlers go before the view closes, so focus or key events raised meanwhile reach no host
  // code. It also drops the references held on them, which matters when a handler itself refers to
  // the controller.
  move_focus_requested_.Clear();
  got_focus_.Clear();
  lost_focus_.Clear();
  accelerator_key_pressed_.Clear();
  web_view_->Close();
  return S_OK;
}

// Fails once closed, but a web view pointer obtained earlier stays a valid object, since the
// caller owns the reference added here.
HRESULT Controller::get_CoreWebView2(ICoreWebView2** web_view) {
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  if (!web_view) return E_POINTER;
  *web_view = web_view_.Get();
  (*web_view)->AddRef();
  return S_OK;
}

}  // namespace standin
