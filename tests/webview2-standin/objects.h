// The environment, controller, web view, settings and frames of the stand-in
// runtime. There is no HTML engine: a document is a record (its address and the
// scripts that ran in it), and the page side is played by the test, directly or
// through the page host (page_host.js), which runs the documents' scripts for real.
//
// Pages come from the test's table of responses (Runtime "serve"): by default an
// address answers 200 with a page.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "WebView2.h"
#include "com_object.h"
#include "runtime.h"

// A member of the interface that Tillbrio does not use: the call fails plainly.
#define STANDIN_NOT_USED(name, params) \
  HRESULT STDMETHODCALLTYPE name params override { return E_NOTIMPL; }

namespace standin {

// Handlers registered for one event, by token.
template <typename Handler>
class EventHandlers {
 public:
  // Tokens start at 1 because the counter is raised before it is read: the first handler gets 1,
  // the second 2, so a zeroed token matches nothing. A null argument fails before anything
  // changes. Nothing looks for duplicates: a handler added twice has two tokens and is called
  // twice for each event.
  HRESULT Add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = ++last_;
    // The entry holds the handler through a ComPtr, so it stays alive while registered even if the
    // host drops its own reference.
    handlers_.emplace_back(token->value, handler);
    return S_OK;
  }
  // A token that is unknown or already removed changes nothing and still gives S_OK, so removing
  // twice does no harm.
  HRESULT Remove(EventRegistrationToken token) {
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
      if (it->first == token.value) {
        // Erasing invalidates the iterator, so the loop has to end here. One match is enough,
        // since no two entries share a token.
        handlers_.erase(it);
        break;
      }
    }
    return S_OK;
  }
  // Calls every handler registered now, in registration order.
  template <typename Sender, typename Args>
  void Fire(Sender* sender, Args* args) {
    // A handler may add or remove handlers while it runs, which would invalidate iterators into
    // the member, so the loop walks a copy. With A and B registered, if A removes B, B is still
    // called this time and no longer at the next event; a handler that A adds is first called at
    // the next event.
    auto copy = handlers_;
    // The handler's HRESULT is dropped, so one that fails does not keep the later ones from being
    // called.
    for (auto& [token, handler] : copy) handler->Invoke(sender, args);
  }
  // The token counter is left as it is. If tokens 1 and 2 are cleared, the next handler gets 3, so
  // a late Remove with an old token can't hit a new handler.
  void Clear() { handlers_.clear(); }

 private:
  // New entries go to the end, which gives Fire its registration order and keeps the tokens
  // ascending.
  std::vector<std::pair<int64_t, ComPtr<Handler>>> handlers_;
  int64_t last_ = 0;
};

// Frame takes and keeps a WebView before that class is defined. This is enough for a reference or
// a pointer, but a Frame method that calls into its owner can't have its body inside the class.
class WebView;

// Stands for one browser process and the user data folder it works in. Web views keep their
// environment alive through a ComPtr, so this object can outlive the host's own reference to it,
// and it can also outlive the simulated process: the exit is a state of the object, not its
// destruction.
class Environment final : public ComObject<ICoreWebView2Environment5> {
 public:
  // |tells_exits|: the environment answers for ICoreWebView2Environment5 and
  // raises BrowserProcessExited, as runtimes since 1.0.992 do.
  Environment(std::string user_data_folder, bool tells_exits);
  ~Environment() override;

  // The HRESULT tells only whether the request was taken. The controller itself, or the failure to
  // make one, reaches the host through |handler|.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  // WebView2 callers free a returned string with CoTaskMemFree, so it has to be allocated with
  // CoTaskMemAlloc. The same goes for the other LPWSTR* getters here, such as get_Source,
  // get_DocumentTitle and Frame::get_Name.
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override;
  // The parameter list stands in its own parentheses so that its commas don't split the macro
  // argument. Every pure virtual member of the interface needs a body, or the class stays abstract
  // and can't be created. To support one of these, replace its line with a real declaration.
  STANDIN_NOT_USED(CreateWebResourceResponse, (IStream * content, int status, LPCWSTR reason, LPCWSTR headers, ICoreWebView2WebResourceResponse** response))
  STANDIN_NOT_USED(add_NewBrowserVersionAvailable, (ICoreWebView2NewBrowserVersionAvailableEventHandler * handler, EventRegistrationToken* token))
  STANDIN_NOT_USED(remove_NewBrowserVersionAvailable, (EventRegistrationToken token))
  STANDIN_NOT_USED(CreateWebResourceRequest, (LPCWSTR uri, LPCWSTR method, IStream* post_data, LPCWSTR headers, ICoreWebView2WebResourceRequest** request))
  STANDIN_NOT_USED(CreateCoreWebView2CompositionController, (HWND parent, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler* handler))
  STANDIN_NOT_USED(CreateCoreWebView2PointerInfo, (ICoreWebView2PointerInfo** info))
  STANDIN_NOT_USED(GetAutomationProviderForWindow, (HWND window, IUnknown** provider))

  // The browser process of this environment exits: every web view made with it
  // is closed, then hears ProcessFailed; the environment makes no more. The
  // user data folder is let go later ("folderReleaseDelay"), and then
  // BrowserProcessExited is raised.
  void BrowserProcessExited();
  // Environments alive, the latest last.
  static std::vector<Environment*>& All();
  // Whether a browser process that exited still holds |folder|.
  static bool FolderHeld(const std::string& folder);

 private:
  std::string user_data_folder_;
  // Kept apart from the object's lifetime, because the host may still hold the environment and
  // call it after the exit.
  bool browser_exited_ = false;
  // These handlers have to survive the exit itself, since the event is raised only after the
  // folder has been let go.
  EventHandlers<ICoreWebView2BrowserProcessExitedEventHandler> browser_process_exited_;
};

class Settings final : public ComObject<ICoreWebView2Settings> {
 public:
  // The flag is shared, not copied: when the web view closes, a settings object that the host
  // still holds sees it, even if the web view itself is already gone.
  explicit Settings(std::shared_ptr<bool> closed) : ComObject({&IID_ICoreWebView2Settings}), closed_(closed) {}
// One line makes three members. STANDIN_SETTING(IsScriptEnabled, true) gives get_IsScriptEnabled,
// put_IsScriptEnabled and the field IsScriptEnabled_, which starts as true; the setter also hands
// Put the text "IsScriptEnabled", so the shared body can tell which setting is changed.
#define STANDIN_SETTING(Name, initial)                                     \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {             \
    return Get(value, Name##_);                                            \
  }                                                                        \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {              \
    return Put(#Name, Name##_, value);                                     \
  }                                                                        \
  bool Name##_ = initial;
  // All of them start as true, so a host that wants one off has to say so. They cover the first
  // settings interface only, the one IID the constructor names; members of later settings
  // interfaces would need that interface as the base as well.
  STANDIN_SETTING(IsScriptEnabled, true)
  STANDIN_SETTING(IsWebMessageEnabled, true)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled, true)
  STANDIN_SETTING(IsStatusBarEnabled, true)
  STANDIN_SETTING(AreDevToolsEnabled, true)
  STANDIN_SETTING(AreDefaultContextMenusEnabled, true)
  STANDIN_SETTING(AreHostObjectsAllowed, true)
  STANDIN_SETTING(IsZoomControlEnabled, true)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled, true)
#undef STANDIN_SETTING

 private:
  HRESULT Get(BOOL* value, bool field);
  // The field comes by reference, so one body serves every setter. A BOOL is an int and the field
  // a bool: any value other than zero is kept as true, so the exact number is not preserved.
  HRESULT Put(const char* name, bool& field, BOOL value);
  // The same flag object as WebView::closed_, never null when it comes from there, since the web
  // view makes it with its own members.
  std::shared_ptr<bool> closed_;
};

// One inner frame of the top document.
class Frame final : public ComObject<ICoreWebView2Frame2> {
 public:
  // The owner comes as a reference, so a new frame always has one. It is kept as a pointer because
  // Destroy must be able to clear it.
  Frame(WebView& owner, std::string name);
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override;
  HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* destroyed) override;
  // A frame has its own list of message handlers, apart from the web view's. A host that wants a
  // frame's messages registers on each frame, usually when it hears of the frame through
  // FrameCreated.
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  // The Destroyed event is among the unused members, so a host learns that a frame is gone by
  // asking IsDestroyed, not by being told.
  STANDIN_NOT_USED(add_NameChanged, (ICoreWebView2FrameNameChangedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_NameChanged, (EventRegistrationToken token))
  STANDIN_NOT_USED(AddHostObjectToScriptWithOrigins, (LPCWSTR name, VARIANT *object, UINT32 originsCount, LPCWSTR *origins))
  STANDIN_NOT_USED(RemoveHostObjectFromScript, (LPCWSTR name))
  STANDIN_NOT_USED(add_Destroyed, (ICoreWebView2FrameDestroyedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_Destroyed, (EventRegistrationToken token))
  STANDIN_NOT_USED(add_NavigationStarting, (ICoreWebView2FrameNavigationStartingEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_NavigationStarting, (EventRegistrationToken token))
  STANDIN_NOT_USED(add_ContentLoading, (ICoreWebView2FrameContentLoadingEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_ContentLoading, (EventRegistrationToken token))
  STANDIN_NOT_USED(add_NavigationCompleted, (ICoreWebView2FrameNavigationCompletedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_NavigationCompleted, (EventRegistrationToken token))
  STANDIN_NOT_USED(add_DOMContentLoaded, (ICoreWebView2FrameDOMContentLoadedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_DOMContentLoaded, (EventRegistrationToken token))
  STANDIN_NOT_USED(ExecuteScript, (LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler *handler))

  void Destroy();
  // The host can hold a frame longer than the web view does, so a destroyed frame still has to
  // answer calls.
  bool destroyed() const { return destroyed_; }
  // The id of the document the frame shows now. It changes with each navigation of the frame while
  // the Frame object stays the same; 0 means that none has been set yet.
  int document() const { return document_; }
  void set_document(int document) { document_ = document; }
  // Hands out the list itself, not a copy, so that code outside the frame can fire its handlers.
  EventHandlers<ICoreWebView2FrameWebMessageReceivedEventHandler>& web_message_received() { return received_; }

 private:
  // A plain pointer on purpose of lifetime: the web view holds its frames by ComPtr, and a counted
  // pointer back would make a cycle in which neither count reaches zero. Test it before use, since
  // the host may call a frame after Destroy.
  WebView* owner_;  // null once destroyed
  std::string name_;
  bool destroyed_ = false;
  int document_ = 0;
  EventHandlers<ICoreWebView2FrameWebMessageReceivedEventHandler> received_;
};

// Carries one frame to the FrameCreated handlers. It holds a reference of its own, so the frame
// lives at least as long as the arguments.
class FrameCreatedArgs final : public ComObject<ICoreWebView2FrameCreatedEventArgs> {
 public:
  explicit FrameCreatedArgs(ComPtr<Frame> frame) : ComObject({&IID_ICoreWebView2FrameCreatedEventArgs}), frame_(frame) {}
  // Gives out the base interface. A host has to query it for ICoreWebView2Frame2 to reach the
  // message and navigation members, and it owns the reference it receives, as for any COM out
  // parameter.
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** frame) override;

 private:
  ComPtr<Frame> frame_;
};

// A document shown in the web view or in one of its frames.
struct Document {
  // Names the document in the test's commands, such as PostFromPage. A page that is loaded again
  // at the same address can so be told from the earlier one.
  int id = 0;
  std::string url;
  // Starts as true, so a document made for an inner frame has to clear it.
  bool top = true;
  // The runtime's own error page after a failed navigation.
  bool error_page = false;
};

// Plays one web view. Host calls and test commands start navigations, scripts and messages; the
// work runs on through steps posted for later, which are skipped once the view is closed, and the
// results reach the host through the handler lists at the end of the class. Navigation and Script
// records carry state from one step to the next, and the shared closed flag ties the view to its
// settings.
class WebView final : public ComObject<ICoreWebView2_16> {
 public:
  // The web view keeps the environment it is given, so the environment can't be destroyed before
  // its last web view.
  WebView(ComPtr<Environment> environment, HWND parent);
  ~WebView() override;

  // ICoreWebView2 and the numbered interfaces Tillbrio uses.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
  // Frame navigations use the same handler types as those of the top document. The compiler won't
  // notice if the two are mixed up, so check that each method goes to the list of its own event.
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                        EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                         EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;
  // Registration has two stages: the script is recorded unconfirmed and counts for new documents
  // only once it is confirmed. A host that navigates before its completion handler has run can get
  // a document without the script.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  // The interface names a script by a string, while Script::id is an int, so the id has to be
  // converted before it is compared.
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  // The answer comes later: the handler waits in running_scripts_ until CompleteScript is called
  // with the same number.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override;
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override;
  HRESULT STDMETHODCALLTYPE GoBack() override;
  HRESULT STDMETHODCALLTYPE GoForward() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
  HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* handler,
                                                 EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                             EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                 EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR path, ICoreWebView2PrintSettings* settings,
                                       ICoreWebView2PrintToPdfCompletedHandler* handler) override;
  // Declared by ICoreWebView2_16, so the base interface of this class can't be an earlier one
  // while the host uses it.
  HRESULT STDMETHODCALLTYPE ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND kind) override;

  // These lists have to match WebView2.h exactly, because each line is an override. Moving the
  // class to a later numbered interface adds pure virtual members, and each then needs a line here
  // or a real method.
  STANDIN_NOT_USED(NavigateToString, (LPCWSTR htmlContent))
  STANDIN_NOT_USED(add_SourceChanged, (ICoreWebView2SourceChangedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_SourceChanged, (EventRegistrationToken token))
  STANDIN_NOT_USED(add_HistoryChanged, (ICoreWebView2HistoryChangedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_HistoryChanged, (EventRegistrationToken token))
  STANDIN_NOT_USED(add_ScriptDialogOpening, (ICoreWebView2ScriptDialogOpeningEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_ScriptDialogOpening, (EventRegistrationToken token))
  STANDIN_NOT_USED(add_PermissionRequested, (ICoreWebView2PermissionRequestedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_PermissionRequested, (EventRegistrationToken token))
  STANDIN_NOT_USED(CapturePreview, (COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream *imageStream, ICoreWebView2CapturePreviewCompletedHandler *handler))
  STANDIN_NOT_USED(CallDevToolsProtocolMethod, (LPCWSTR methodName, LPCWSTR parametersAsJson, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler *handler))
  STANDIN_NOT_USED(get_BrowserProcessId, (UINT32 *value))
  STANDIN_NOT_USED(GetDevToolsProtocolEventReceiver, (LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver **receiver))
  STANDIN_NOT_USED(add_DocumentTitleChanged, (ICoreWebView2DocumentTitleChangedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_DocumentTitleChanged, (EventRegistrationToken token))
  STANDIN_NOT_USED(AddHostObjectToScript, (LPCWSTR name, VARIANT *object))
  STANDIN_NOT_USED(RemoveHostObjectFromScript, (LPCWSTR name))
  STANDIN_NOT_USED(OpenDevToolsWindow, (void))
  STANDIN_NOT_USED(add_ContainsFullScreenElementChanged, (ICoreWebView2ContainsFullScreenElementChangedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_ContainsFullScreenElementChanged, (EventRegistrationToken token))
  STANDIN_NOT_USED(get_ContainsFullScreenElement, (BOOL *containsFullScreenElement))
  STANDIN_NOT_USED(add_WebResourceRequested, (ICoreWebView2WebResourceRequestedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_WebResourceRequested, (EventRegistrationToken token))
  STANDIN_NOT_USED(AddWebResourceRequestedFilter, (const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext))
  STANDIN_NOT_USED(RemoveWebResourceRequestedFilter, (const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext))
  STANDIN_NOT_USED(add_WindowCloseRequested, (ICoreWebView2WindowCloseRequestedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_WindowCloseRequested, (EventRegistrationToken token))
  STANDIN_NOT_USED(add_WebResourceResponseReceived, (ICoreWebView2WebResourceResponseReceivedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_WebResourceResponseReceived, (EventRegistrationToken token))
  STANDIN_NOT_USED(NavigateWithWebResourceRequest, (ICoreWebView2WebResourceRequest *request))
  STANDIN_NOT_USED(get_CookieManager, (ICoreWebView2CookieManager **cookieManager))
  STANDIN_NOT_USED(get_Environment, (ICoreWebView2Environment **environment))
  STANDIN_NOT_USED(TrySuspend, (ICoreWebView2TrySuspendCompletedHandler *handler))
  STANDIN_NOT_USED(Resume, (void))
  STANDIN_NOT_USED(get_IsSuspended, (BOOL *isSuspended))
  STANDIN_NOT_USED(SetVirtualHostNameToFolderMapping, (LPCWSTR hostName, LPCWSTR folderPath, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND accessKind))
  STANDIN_NOT_USED(ClearVirtualHostNameToFolderMapping, (LPCWSTR hostName))
  STANDIN_NOT_USED(add_ClientCertificateRequested, (ICoreWebView2ClientCertificateRequestedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_ClientCertificateRequested, (EventRegistrationToken token))
  STANDIN_NOT_USED(OpenTaskManagerWindow, (void))
  STANDIN_NOT_USED(add_IsMutedChanged, (ICoreWebView2IsMutedChangedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_IsMutedChanged, (EventRegistrationToken token))
  STANDIN_NOT_USED(get_IsMuted, (BOOL *value))
  STANDIN_NOT_USED(put_IsMuted, (BOOL value))
  STANDIN_NOT_USED(add_IsDocumentPlayingAudioChanged, (ICoreWebView2IsDocumentPlayingAudioChangedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_IsDocumentPlayingAudioChanged, (EventRegistrationToken token))
  STANDIN_NOT_USED(get_IsDocumentPlayingAudio, (BOOL *value))
  STANDIN_NOT_USED(add_IsDefaultDownloadDialogOpenChanged, (ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler *handler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_IsDefaultDownloadDialogOpenChanged, (EventRegistrationToken token))
  STANDIN_NOT_USED(get_IsDefaultDownloadDialogOpen, (BOOL *value))
  STANDIN_NOT_USED(OpenDefaultDownloadDialog, (void))
  STANDIN_NOT_USED(CloseDefaultDownloadDialog, (void))
  STANDIN_NOT_USED(get_DefaultDownloadDialogCornerAlignment, (COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT *value))
  STANDIN_NOT_USED(put_DefaultDownloadDialogCornerAlignment, (COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT value))
  STANDIN_NOT_USED(get_DefaultDownloadDialogMargin, (POINT *value))
  STANDIN_NOT_USED(put_DefaultDownloadDialogMargin, (POINT value))
  STANDIN_NOT_USED(add_BasicAuthenticationRequested, (ICoreWebView2BasicAuthenticationRequestedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_BasicAuthenticationRequested, (EventRegistrationToken token))
  STANDIN_NOT_USED(CallDevToolsProtocolMethodForSession, (LPCWSTR sessionId, LPCWSTR methodName, LPCWSTR parametersAsJson, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler *handler))
  STANDIN_NOT_USED(add_ContextMenuRequested, (ICoreWebView2ContextMenuRequestedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_ContextMenuRequested, (EventRegistrationToken token))
  STANDIN_NOT_USED(add_StatusBarTextChanged, (ICoreWebView2StatusBarTextChangedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_StatusBarTextChanged, (EventRegistrationToken token))
  STANDIN_NOT_USED(get_StatusBarText, (LPWSTR *value))
  STANDIN_NOT_USED(get_Profile, (ICoreWebView2Profile **value))
  STANDIN_NOT_USED(add_ServerCertificateErrorDetected, (ICoreWebView2ServerCertificateErrorDetectedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_ServerCertificateErrorDetected, (EventRegistrationToken token))
  STANDIN_NOT_USED(ClearServerCertificateErrorActions, (ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler *handler))
  STANDIN_NOT_USED(add_FaviconChanged, (ICoreWebView2FaviconChangedEventHandler *eventHandler, EventRegistrationToken *token))
  STANDIN_NOT_USED(remove_FaviconChanged, (EventRegistrationToken token))
  STANDIN_NOT_USED(get_FaviconUri, (LPWSTR *value))
  STANDIN_NOT_USED(GetFavicon, (COREWEBVIEW2_FAVICON_IMAGE_FORMAT format, ICoreWebView2GetFaviconCompletedHandler *completedHandler))
  STANDIN_NOT_USED(Print, (ICoreWebView2PrintSettings *printSettings, ICoreWebView2PrintCompletedHandler *handler))
  STANDIN_NOT_USED(PrintToPdfStream, (ICoreWebView2PrintSettings *printSettings, ICoreWebView2PrintToPdfStreamCompletedHandler *handler))

  // --- For the controller ----------------------------------------------------
  HWND window() const { return window_; }
  // Reads the flag that the settings and the posted steps look at too, so all of them agree on the
  // moment of closing.
  bool closed() const { return *closed_; }
  void Close();
  // Counted so that a renderer or browser exit can be told from a close.
  Environment& environment() { return *environment_.Get(); }

  // --- For the test's commands ------------------------------------------------
  // A navigation of the top document that the page or the user started.
  void BeginNavigation(const std::string& url, bool user_initiated);
  // An inner frame (the first one, made if needed) navigates to |url|.
  void NavigateFrame(const std::string& url);
  // A document of this web view posts a message: |json| is its JSON form.
  Json PostFromPage(int document, const std::string& json, bool as_string);
  // Asks the host for a new window through NewWindowRequested; no second web view is made by this
  // class on its own.
  void OpenWindow(const std::string& url, bool user_initiated);
  // Leaves document_ empty, unlike an unresponsive renderer, whose page stays. Code that runs
  // after this has to test document_ before it reads the id or the address.
  void RendererExited();
  // The renderer does not answer input: ProcessFailed with the unresponsive
  // kind, |times| times a few moments apart, and the page stays as it is.
  void RendererUnresponsive(int times);
  // The view is already closed when it hears ProcessFailed in this case. A step posted with Step
  // would be skipped by then, so the event can't be delivered that way.
  void BrowserExited();
  // |id| is a key of running_scripts_, the number of one run. It is not a Script::id, which names
  // a script registered for new documents.
  void CompleteScript(int id, HRESULT result, const std::string& json);
  Json State() const;
  // The web views alive, the latest last.
  static std::vector<WebView*>& All();

 private:
  // One navigation of the top document from request to completion. It is held by shared_ptr, so a
  // step that is still waiting keeps its own record valid after pending_ has moved on to a newer
  // navigation.
  struct Navigation {
    // WebView2's event arguments carry this number, and it is how a host matches a
    // NavigationCompleted to its NavigationStarting.
    UINT64 id;
    std::string url;
    bool user_initiated;
    bool redirected = false;
    // No default here, nor for |id| and |user_initiated|: a plain "Navigation n;" leaves them
    // indeterminate, so set them where the record is made.
    enum class Kind { kNew, kReload, kBack, kForward } kind;
    // The scripts that had been confirmed when the navigation was asked for.
    std::vector<int> scripts;
  };
  // A script to run in each new document. With scripts 1 and 2 confirmed and 3 not, a navigation
  // asked for now notes 1 and 2; confirming 3 afterwards doesn't add it to that navigation. Since
  // a navigation notes ids and not texts, a script removed in between may no longer be found.
  struct Script {
    int id;
    std::string text;
    bool confirmed = false;
  };

  // Posts |step| to run later on this web view unless it is closed by then.
  void Step(std::function<void(WebView&)> step, unsigned delay = 0);
  // The stages below pass the returned record along. A navigation ends as a committed document, as
  // an error page or as a download.
  std::shared_ptr<Navigation> StartNavigation(std::string url, bool user_initiated, Navigation::Kind kind);
  void Starting(std::shared_ptr<Navigation> navigation);
  void Commit(std::shared_ptr<Navigation> navigation, int status);
  void ShowErrorPage(std::shared_ptr<Navigation> navigation);
  void StartDownload(std::shared_ptr<Navigation> navigation);
  // Takes the bare id instead of the record, so a completion can be reported without a Navigation
  // at hand.
  void Complete(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS error, int status);
  // The runtime's own error page after a renderer exit, from a navigation of
  // the runtime's (no NavigationStarting).
  void ShowCrashPage();
  // Takes an address and script ids, not a Navigation, so it can also make documents that no
  // Navigation stands behind.
  Document NewDocument(const std::string& url, bool top, const std::vector<int>& scripts);
  void EnterHistory(const Navigation& navigation);
  std::vector<int> ConfirmedScripts() const;
  // Frames point back to this object without a reference. One that left frames_ without Destroy,
  // while the host still held it, would keep a pointer to a web view that may be gone.
  void DropFrames();

  // Members are destroyed in reverse order, so as the first one the environment is released after
  // everything else here.
  ComPtr<Environment> environment_;
  // Must stay above settings_: members are initialised in the order they are declared, and the
  // settings are built with this pointer. It is shared so that whoever outlives the web view can
  // still read it.
  std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
  ComPtr<Settings> settings_;
  // A page window belongs to the page thread, and Windows lets only the owning thread destroy a
  // window, so it has to go through DestroyPageWindow. It can be null when creation failed;
  // DestroyPageWindow and KeysIntoPage accept that.
  HWND window_ = nullptr;  // the stand-in's view window, a child of the host's
  // A vector keeps the scripts in the order they were added.
  std::vector<Script> scripts_;
  // Holds each handler from the call until its result is known. An entry left here would keep the
  // host's handler alive as long as the web view.
  std::map<int, ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> running_scripts_;
  std::optional<Document> document_;  // the top document; none after a renderer exit
  // Kept beside document_, so that there is still an address to report while no document exists.
  // The text is narrow, so it has to be converted for the interface, which uses wide strings.
  std::string source_ = "about:blank";
  int last_script_ = 0;
  int last_script_run_ = 0;
  std::vector<std::string> history_;
  // Position in history_, with 0 as the oldest entry. With three entries and index 1, one step is
  // possible either way. The type is unsigned: 0 - 1 wraps to a huge number, and so does size() -
  // 1 on an empty list, so compare before subtracting.
  size_t history_index_ = 0;
  // A step can compare its own record with this one to learn whether its navigation is still the
  // current one.
  std::shared_ptr<Navigation> pending_;  // the top navigation under way
  UINT64 last_navigation_id_ = 0;
  std::vector<ComPtr<Frame>> frames_;

  EventHandlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  EventHandlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  EventHandlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  // Has the same type as navigation_starting_, so only the name keeps top and frame events apart.
  EventHandlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
  EventHandlers<ICoreWebView2NavigationCompletedEventHandler> frame_navigation_completed_;
  // Has to be kept when the view closes, because the browser's exit is reported to views that are
  // already closed.
  EventHandlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  EventHandlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  EventHandlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  EventHandlers<ICoreWebView2DOMContentLoadedEventHandler> dom_content_loaded_;
  EventHandlers<ICoreWebView2FrameCreatedEventHandler> frame_created_;
  EventHandlers<ICoreWebView2DownloadStartingEventHandler> download_starting_;
};

// The window side of a web view: place, visibility, zoom, focus and keys. It holds the web view by
// reference count and the web view has no pointer back, so the two form no cycle; the host can
// keep the web view after it has released the controller.
class Controller final : public ComObject<ICoreWebView2Controller> {
 public:
  explicit Controller(ComPtr<WebView> web_view);

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
  STANDIN_NOT_USED(add_ZoomFactorChanged, (ICoreWebView2ZoomFactorChangedEventHandler * handler, EventRegistrationToken* token))
  STANDIN_NOT_USED(remove_ZoomFactorChanged, (EventRegistrationToken token))
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
  // The host gives the focus to the page, with the reason telling from which side it enters.
  // MoveFocusRequested is the opposite way, when the page wants to hand the focus back.
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) override;
  // GotFocus and LostFocus share one handler type, so a handler put in the wrong list would
  // compile and simply hear the opposite event.
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                         EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                          EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                      EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
  // CreatePageWindow joins the page thread's input to the thread of the parent it was given. A new
  // parent on that same thread needs no further join.
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  // The host receives a counted reference and has to release it, apart from the one the controller
  // holds.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override;

  // --- For the test's commands ------------------------------------------------
  // The user presses |key| in the page ("tab" past its last element,
  // "shift-tab" before its first, "f6", "shift-f6"). The page's keys reach the
  // runtime's own window, never the host's message loop: the host hears of
  // them only through these events.
  Json PressKey(const std::string& key);
  // The user clicks into the page: it takes the focus.
  void Click();
  // The controllers alive, the latest last.
  static std::vector<Controller*>& All();
  // Dereferences the pointer without a test, so a controller must be made with a web view that is
  // not null.
  WebView& web_view() { return *web_view_.Get(); }
  ~Controller() override;

 private:
  // Gives an HRESULT, not a bool, so that a method can pass a failure straight on to the host.
  HRESULT Usable() const;
  // The page's window has the keyboard now or no longer: GotFocus or LostFocus.
  void FocusChanged(bool focused);
  // The last state reported to the host, against which a change can be told from a repeat.
  bool page_focused_ = false;
  EventHandlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key_pressed_;
  ComPtr<WebView> web_view_;
  // The braces zero all four sides, so the page has an empty area until the host sets its bounds.
  RECT bounds_{};
  bool visible_ = true;
  // A factor, not a percentage: 1.0 is the page's normal size and 1.5 stands for 150 %.
  double zoom_ = 1.0;
  EventHandlers<ICoreWebView2MoveFocusRequestedEventHandler> move_focus_requested_;
  EventHandlers<ICoreWebView2FocusChangedEventHandler> got_focus_;
  EventHandlers<ICoreWebView2FocusChangedEventHandler> lost_focus_;
};

// Fails the calling method unless it runs on the thread that owns the runtime.
#define STANDIN_ON_OWNER_THREAD() \
  if (!::standin::Runtime::Get().OnOwnerThread()) return RPC_E_WRONG_THREAD

}  // namespace standin
