// The shown page printed by WebKit through GTK. WebKit's own dialog
// (webkit_print_operation_run_dialog) names every job "<program> job #<n>",
// which is all that a print queue then shows of it; here the dialog is GTK's,
// WebKit renders the page into a PDF file with the settings chosen there, and
// the job that carries that file to the chosen printer is named after the page,
// as WebKit would otherwise send it: same printer, settings and page setup.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>

#include "webview/webview.h"

namespace webview {

// The print queue's name for a page whose title is |title| (null when it has
// none): the title without surrounding white space, or "Tillbrio – page
// imprimée" when that leaves nothing.
std::string PagePrintJobName(const char* title);

// Shows the print dialog for |view| over its window, modal, and prints the page
// where the user says. |done| gets nullopt once the page was handed to the
// printer or the dialog was cancelled, or the failure. UI thread; |done| runs
// from the main loop, never inside this call, and the view is kept until then.
void PrintPageWithDialog(WebKitWebView* view, std::function<void(std::optional<Failure>)> done);

// Prints the page of |view| into a PDF file at |path|, without a dialog. Same
// contract for |done|.
void PrintPageToPdf(WebKitWebView* view, const std::string& path, std::function<void(std::optional<Failure>)> done);

}  // namespace webview
