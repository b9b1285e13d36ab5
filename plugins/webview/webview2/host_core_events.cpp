// The runtime's events for one web view, each turned into what the app is told:
// the navigation policy, progress, load and HTTP errors, the runtime's process
// failures, downloads, new windows, page messages, and the keyboard focus moving
// between the engine and the page (see host_core.h).
//
// WebView2 reports no load progress, so progress is derived from its navigation
// stages (10 started, 50 content loading, 80 DOM ready, 100 completed), counted
// only for the navigation that the page shown comes from (navigation ids).
// Page messages come through window.chrome.webview: the top frame's on the web
// view's own channel, inner frames' on their frame's channel (refused).
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "host_core.h"
#include "json.h"
#include "page_calls.h"

namespace webview {

void HostCore::Subscribe() {
  SubscribeNavigationStarting();
  SubscribeProgress();
  SubscribeCompletion();
  SubscribeProcessFailed();
  SubscribeDownloads();
  SubscribePageEvents();
}

// The app's policy is asked inside the event and answered there: the runtime
// offers no deferral for it. An answer that comes later finds the navigation
// cancelled, and it stays so: starting it again would lose its method, body and
// redirects.
void HostCore::SubscribeNavigationStarting() {
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;
  webview->add_NavigationStarting(
      MakeCallback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            auto core = weak.lock();
            if (!core) return S_OK;
            wchar_t* uri = nullptr;
            args->get_Uri(&uri);
            BOOL gesture = FALSE, redirect = FALSE;
            args->get_IsUserInitiated(&gesture);
            args->get_IsRedirected(&redirect);
            UINT64 id = 0;
            args->get_NavigationId(&id);
            NavigationRequest request{TakeCoTaskString(uri), gesture != FALSE, redirect != FALSE};
            bool allow = true;
            if (core->events.navigation_requested) {
              auto decision = std::make_shared<std::optional<NavigationDecision>>();
              auto in_event = std::make_shared<bool>(true);
              core->events.navigation_requested(
                  *core->app_controller, request,
                  MakeNavigationAnswer([decision, in_event](NavigationDecision answer) {
                    if (*in_event) *decision = answer;
                  }));
              *in_event = false;
              allow = decision->has_value() && **decision == NavigationDecision::kAllow;
            }
            args->put_Cancel(allow ? FALSE : TRUE);
            if (!allow) return S_OK;
            // A redirect goes on with the navigation already followed.
            if (redirect && id == core->current_navigation) {
              core->current_url = request.url;
              return S_OK;
            }
            core->current_navigation = id;
            core->current_url = request.url;
            core->replies.NavigationStarted();
            core->last_progress = -1;
            if (core->events.load_started) core->events.load_started(*core->app_controller, request.url);
            core->ReportProgress(10);
            return S_OK;
          }).get(),
      &token);
}

void HostCore::SubscribeProgress() {
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;
  // ContentLoading marks a new top-level document (an error page included; not a
  // same-document navigation, nor a download that leaves the page as it was),
  // whichever navigation brought it. The runtime raises it before the new
  // document runs any script, so every message that arrives after it comes from
  // the new document or is answered with a key that no longer matches.
  webview->add_ContentLoading(
      MakeCallback<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) -> HRESULT {
            auto core = weak.lock();
            if (!core) return S_OK;
            core->replies.DocumentReplaced();
            UINT64 id = 0;
            args->get_NavigationId(&id);
            BOOL error_page = FALSE;
            args->get_IsErrorPage(&error_page);
            if (id != core->current_navigation) return S_OK;
            // The page to come back to after the runtime is made again.
            if (!error_page && !core->current_url.empty()) core->resume_url = core->current_url;
            core->ReportProgress(50);
            return S_OK;
          }).get(),
      &token);

  if (auto webview2 = webview.As<ICoreWebView2_2>(IID_ICoreWebView2_2)) {
    webview2->add_DOMContentLoaded(
        MakeCallback<ICoreWebView2DOMContentLoadedEventHandler, ICoreWebView2*, ICoreWebView2DOMContentLoadedEventArgs*>(
            IID_ICoreWebView2DOMContentLoadedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2DOMContentLoadedEventArgs* args) -> HRESULT {
              auto core = weak.lock();
              UINT64 id = 0;
              args->get_NavigationId(&id);
              if (core && id == core->current_navigation) core->ReportProgress(80);
              return S_OK;
            }).get(),
        &token);
  }
}

void HostCore::SubscribeCompletion() {
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;
  // One handler for the top frame's completions and one for inner frames'.
  const auto completed = [weak](bool main_frame) {
    return [weak, main_frame](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
      auto core = weak.lock();
      if (!core) return S_OK;
      UINT64 id = 0;
      args->get_NavigationId(&id);
      // A navigation that another replaced, or that the policy cancelled, is
      // not the page shown: its end says nothing about it.
      if (main_frame && id != core->current_navigation) return S_OK;
      BOOL success = FALSE;
      args->get_IsSuccess(&success);
      COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
      args->get_WebErrorStatus(&error);
      int status = 0;
      ComPtr<ICoreWebView2NavigationCompletedEventArgs> held(args);
      if (auto args2 = held.As<ICoreWebView2NavigationCompletedEventArgs2>(IID_ICoreWebView2NavigationCompletedEventArgs2)) {
        args2->get_HttpStatusCode(&status);
      }
      std::string url;
      if (main_frame) {
        wchar_t* source = nullptr;
        if (sender && SUCCEEDED(sender->get_Source(&source))) url = TakeCoTaskString(source);
      }
      if (main_frame) {
        // A navigation that brought no document leaves the page shown as it was.
        core->replies.NavigationEnded();
        if (success && !url.empty() && url != "about:blank") core->resume_url = url;
      }
      // A download keeps the page and is no failure to reach the server.
      const bool download = main_frame && core->download_navigation == id;
      if (download) core->download_navigation.reset();
      const LoadError load_error{url, main_frame, "WebView2 web error " + std::to_string(error)};
      if (status >= 400) {
        if (core->events.http_error) core->events.http_error(*core->app_controller, HttpError{url, main_frame, status});
      } else if (!success && !download && main_frame && error == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED) {
        // How a download ends; its DownloadStarting may still be on its way, as
        // the two are not ordered. Told a moment later unless it came.
        std::weak_ptr<HostCore> later = core;
        core->ui.PostDelayed(kDownloadWait, [later, id, load_error] {
          auto c = later.lock();
          if (!c) return;
          if (c->download_navigation == id) {
            c->download_navigation.reset();
          } else if (c->current_navigation == id && c->events.load_error) {
            c->events.load_error(*c->app_controller, load_error);
          }
        });
      } else if (!success && !download && error != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
        if (core->events.load_error) core->events.load_error(*core->app_controller, load_error);
      }
      if (!main_frame) return S_OK;
      if (success) core->recreations = 0;
      core->ReportProgress(100);
      return S_OK;
    };
  };
  using CompletedHandler = ICoreWebView2NavigationCompletedEventHandler;
  webview->add_NavigationCompleted(
      MakeCallback<CompletedHandler, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>(
          IID_ICoreWebView2NavigationCompletedEventHandler, completed(true)).get(),
      &token);
  webview->add_FrameNavigationCompleted(
      MakeCallback<CompletedHandler, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>(
          IID_ICoreWebView2NavigationCompletedEventHandler, completed(false)).get(),
      &token);
}

// A renderer that exits leaves the runtime's own error page: the app shows its
// connection overlay, whose reload brings the page back. A browser process that
// exits takes the web view with it: it is made again.
void HostCore::SubscribeProcessFailed() {
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;
  webview->add_ProcessFailed(
      MakeCallback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [weak](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            auto core = weak.lock();
            if (!core || sender != core->webview.get()) return S_OK;
            COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
            args->get_ProcessFailedKind(&kind);
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              core->BrowserExited();
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
              // The page is gone, and with it the calls it was waiting on.
              core->current_navigation = 0;
              core->replies.AllDocumentsGone();
              if (core->events.load_error) {
                core->events.load_error(*core->app_controller,
                                        LoadError{core->resume_url, true, "le moteur de la page s’est arrêté"});
              }
              core->ReportProgress(100);
            }
            // A renderer that does not answer for a while (a long script on a
            // slow till) is still the page, with the cashier's sale in it: it is
            // waited for, never covered. Other processes' ends leave the page.
            return S_OK;
          }).get(),
      &token);
}

// A download (a report's export) starts from a navigation that then ends as
// failed; the runtime's own download handling is left to proceed.
void HostCore::SubscribeDownloads() {
  auto webview4 = webview.As<ICoreWebView2_4>(IID_ICoreWebView2_4);
  if (!webview4) return;
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;
  webview4->add_DownloadStarting(
      MakeCallback<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>(
          IID_ICoreWebView2DownloadStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*) -> HRESULT {
            if (auto core = weak.lock()) core->download_navigation = core->current_navigation;
            return S_OK;
          }).get(),
      &token);
}

// New windows, page messages and inner frames' messages.
void HostCore::SubscribePageEvents() {
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;

  webview->add_NewWindowRequested(
      MakeCallback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Handled at once: the runtime never opens a window of its own.
            args->put_Handled(TRUE);
            auto core = weak.lock();
            if (!core || !core->events.new_window_requested) return S_OK;
            wchar_t* uri = nullptr;
            args->get_Uri(&uri);
            BOOL gesture = FALSE;
            args->get_IsUserInitiated(&gesture);
            core->events.new_window_requested(*core->app_controller,
                                              NavigationRequest{TakeCoTaskString(uri), gesture != FALSE, false},
                                              MakeNewWindowAnswer([](bool) {}));
            return S_OK;
          }).get(),
      &token);

  webview->add_WebMessageReceived(
      MakeCallback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            auto core = weak.lock();
            if (!core) return S_OK;
            wchar_t* text = nullptr;
            // Fails for a message that is not text; it is then refused as malformed.
            std::string message = SUCCEEDED(args->TryGetWebMessageAsString(&text)) ? TakeCoTaskString(text) : "";
            // This event comes for the top-level document only: that is what
            // makes the message the top frame's.
            core->dispatcher.Dispatch(message, true, core->replies.ForMessage(message));
            return S_OK;
          }).get(),
      &token);

  // Inner frames reach the runtime through their own frame object: refused.
  if (auto webview4 = webview.As<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    webview4->add_FrameCreated(
        MakeCallback<ICoreWebView2FrameCreatedEventHandler, ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs*>(
            IID_ICoreWebView2FrameCreatedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
              ComPtr<ICoreWebView2Frame> frame;
              args->get_Frame(frame.put());
              auto frame2 = frame.As<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
              if (!frame2) return S_OK;
              EventRegistrationToken frame_token;
              frame2->add_WebMessageReceived(
                  MakeCallback<ICoreWebView2FrameWebMessageReceivedEventHandler, ICoreWebView2Frame*,
                               ICoreWebView2WebMessageReceivedEventArgs*>(
                      IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
                      [weak](ICoreWebView2Frame* sender, ICoreWebView2WebMessageReceivedEventArgs*) -> HRESULT {
                        auto core = weak.lock();
                        if (!core) return S_OK;
                        ComPtr<ICoreWebView2Frame2> target = ComPtr<ICoreWebView2Frame>(sender).As<ICoreWebView2Frame2>(
                            IID_ICoreWebView2Frame2);
                        core->dispatcher.Dispatch(
                            "", false, [target](const PageCallAddress& to, bool ok, std::string payload) {
                              if (target) target->PostWebMessageAsJson(Utf8ToWide(ReplyJson(to, ok, payload)).c_str());
                            });
                        return S_OK;
                      }).get(),
                  &frame_token);
              return S_OK;
            }).get(),
        &token);
  }
}

// --- Keyboard focus between the engine and the page --------------------------

// Moves the keyboard into the page: at its first element (Tab from the
// toolbar), its last (Shift+Tab) or where it was (a closed dialog gives back).
bool MovePageFocus(ICoreWebView2Controller* controller, engine::PlatformView::FocusEntry entry) {
  if (!controller) return false;
  COREWEBVIEW2_MOVE_FOCUS_REASON reason = COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC;
  if (entry == engine::PlatformView::FocusEntry::kFirst) reason = COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT;
  if (entry == engine::PlatformView::FocusEntry::kLast) reason = COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS;
  return SUCCEEDED(controller->MoveFocus(reason));
}

void HostCore::SubscribeFocus() {
  std::weak_ptr<HostCore> weak = weak_from_this();
  EventRegistrationToken token;
  auto report = [weak](engine::PlatformView::FocusChange change) {
    auto core = weak.lock();
    if (core && core->focus_changed) core->focus_changed(change);
  };
  // Tab past the page's last element (Shift+Tab before its first): the runtime
  // asks its host to take the focus on; the engine's next control takes it.
  controller->add_MoveFocusRequested(
      MakeCallback<ICoreWebView2MoveFocusRequestedEventHandler, ICoreWebView2Controller*,
                   ICoreWebView2MoveFocusRequestedEventArgs*>(
          IID_ICoreWebView2MoveFocusRequestedEventHandler,
          [report](ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_MOVE_FOCUS_REASON reason = COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT;
            args->get_Reason(&reason);
            args->put_Handled(TRUE);
            report(reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS ? engine::PlatformView::FocusChange::kLeftBackward
                                                                    : engine::PlatformView::FocusChange::kLeftForward);
            return S_OK;
          }).get(),
      &token);
  // A click into the page.
  controller->add_GotFocus(
      MakeCallback<ICoreWebView2FocusChangedEventHandler, ICoreWebView2Controller*, IUnknown*>(
          IID_ICoreWebView2FocusChangedEventHandler, [report](ICoreWebView2Controller*, IUnknown*) -> HRESULT {
            report(engine::PlatformView::FocusChange::kEntered);
            return S_OK;
          }).get(),
      &token);
  // F6 in the page goes to the engine's controls: the page's keys never
  // reach the engine's window, the runtime offers them here first.
  controller->add_AcceleratorKeyPressed(
      MakeCallback<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                   ICoreWebView2AcceleratorKeyPressedEventArgs*>(
          IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [report](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
            UINT key = 0;
            args->get_KeyEventKind(&kind);
            args->get_VirtualKey(&key);
            if (kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && key == VK_F6) {
              args->put_Handled(TRUE);
              report(engine::PlatformView::FocusChange::kLeftToEngine);
            }
            return S_OK;
          }).get(),
      &token);
}

}  // namespace webview
