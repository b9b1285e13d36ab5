#include "page_print.h"

#include <glib/gstdio.h>
#include <gtk/gtkunixprint.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "gobject_ptr.h"

namespace webview {
namespace {

constexpr char kUntitledPageJobName[] = "Tillbrio – page imprimée";

std::string ErrorText(const GError* error) { return error && error->message ? error->message : "erreur inconnue"; }

// GTK's printer that writes files. Its name is translated ("Imprimer dans un
// fichier" under French settings), so it is told by its backend, as WebKit
// does. Null when GTK has no such backend.
GObjectPtr<GtkPrinter> FilePrinter() {
  GtkPrinter* found = nullptr;
  gtk_enumerate_printers(
      [](GtkPrinter* printer, gpointer data) -> gboolean {
        GtkPrintBackend* backend = gtk_printer_get_backend(printer);
        if (!backend || !g_str_has_prefix(G_OBJECT_TYPE_NAME(backend), "GtkPrintBackendFile")) return FALSE;
        *static_cast<GtkPrinter**>(data) = GTK_PRINTER(g_object_ref(printer));
        return TRUE;
      },
      &found, nullptr, TRUE);
  return GObjectPtr<GtkPrinter>::Adopt(found);
}

bool IsFilePrinter(GtkPrinter* printer) {
  GtkPrintBackend* backend = gtk_printer_get_backend(printer);
  return backend && g_str_has_prefix(G_OBJECT_TYPE_NAME(backend), "GtkPrintBackendFile");
}

// |settings| made to write a PDF file at |path| on |file_printer|.
void WritePdfTo(GtkPrintSettings* settings, GtkPrinter* file_printer, const std::string& path) {
  gtk_print_settings_set_printer(settings, gtk_printer_get_name(file_printer));
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
  g_free(uri);
}

// One print of the page, from the start to the end of its job. Owned by
// whichever callback of GTK or WebKit comes next.
struct PagePrint {
  GObjectPtr<WebKitWebView> view;
  std::function<void(std::optional<Failure>)> done;
  std::string job_name;
  // Where the job goes, as the dialog chose; null while WebKit prints itself.
  GObjectPtr<GtkPrinter> printer;
  GObjectPtr<GtkPrintSettings> settings;
  GObjectPtr<GtkPageSetup> page_setup;
  std::string pdf;  // the rendered page on its way to |printer|; removed at the end
  GObjectPtr<GtkPrintJob> job;
  std::optional<Failure> failure;

  ~PagePrint() {
    if (pdf.empty()) return;
    g_unlink(pdf.c_str());
    // GTK's file printer lists every file it writes among the user's recent
    // files; this one was never the user's.
    if (char* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr)) {
      gtk_recent_manager_remove_item(gtk_recent_manager_get_default(), uri, nullptr);
      g_free(uri);
    }
  }
};

// Answers |print| from the main loop, so that nothing of GTK's or WebKit's that
// called us is still running on it.
void Finish(std::unique_ptr<PagePrint> print, std::optional<Failure> failure) {
  print->failure = std::move(failure);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        std::unique_ptr<PagePrint> owned(static_cast<PagePrint*>(data));
        auto done = std::move(owned->done);
        auto result = std::move(owned->failure);
        owned.reset();
        done(std::move(result));
        return G_SOURCE_REMOVE;
      },
      print.release(), nullptr);
}

void SendPdf(std::unique_ptr<PagePrint> print) {
  print->job = GObjectPtr<GtkPrintJob>::Adopt(gtk_print_job_new(
      print->job_name.c_str(), print->printer.get(), print->settings.get(), print->page_setup.get()));
  GError* error = nullptr;
  if (!gtk_print_job_set_source_file(print->job.get(), print->pdf.c_str(), &error)) {
    Failure failure{ErrorText(error)};
    g_clear_error(&error);
    Finish(std::move(print), std::move(failure));
    return;
  }
  GtkPrintJob* job = print->job.get();
  gtk_print_job_send(
      job,
      [](GtkPrintJob*, gpointer data, const GError* error) {
        std::unique_ptr<PagePrint> owned(static_cast<PagePrint*>(data));
        Finish(std::move(owned), error ? std::optional<Failure>(Failure{ErrorText(error)}) : std::nullopt);
      },
      print.release(), nullptr);
}

// WebKit renders the page with |settings| and |page_setup| and sends it to the
// printer they name; then |then| continues with |print|, or it ends with
// WebKit's failure.
void Render(std::unique_ptr<PagePrint> print, GtkPrintSettings* settings, GtkPageSetup* page_setup,
            void (*then)(std::unique_ptr<PagePrint>)) {
  struct Rendering {
    GObjectPtr<WebKitPrintOperation> operation;
    std::unique_ptr<PagePrint> print;
    void (*then)(std::unique_ptr<PagePrint>);
    std::optional<Failure> failure;
  };
  auto* rendering = new Rendering{
      GObjectPtr<WebKitPrintOperation>::Adopt(webkit_print_operation_new(print->view.get())), std::move(print), then,
      std::nullopt};
  WebKitPrintOperation* operation = rendering->operation.get();
  webkit_print_operation_set_print_settings(operation, settings);
  if (page_setup) webkit_print_operation_set_page_setup(operation, page_setup);
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer d) {
                     static_cast<Rendering*>(d)->failure = Failure{ErrorText(e)};
                   }),
                   rendering);
  // "finished" comes after "failed" too; it ends the rendering either way.
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer d) {
                     g_signal_handlers_disconnect_by_data(op, d);
                     std::unique_ptr<Rendering> self(static_cast<Rendering*>(d));
                     if (self->failure) {
                       Finish(std::move(self->print), std::move(self->failure));
                     } else {
                       self->then(std::move(self->print));
                     }
                   }),
                   rendering);
  webkit_print_operation_print(operation);
}

void Printed(std::unique_ptr<PagePrint> print) { Finish(std::move(print), std::nullopt); }

void OnDialogResponse(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<PagePrint> print(static_cast<PagePrint*>(data));
  g_signal_handlers_disconnect_by_data(dialog, data);
  auto* chooser = GTK_PRINT_UNIX_DIALOG(dialog);
  if (response == GTK_RESPONSE_OK) {
    print->printer = GObjectPtr<GtkPrinter>::Retain(gtk_print_unix_dialog_get_selected_printer(chooser));
    print->settings = GObjectPtr<GtkPrintSettings>::Adopt(gtk_print_unix_dialog_get_settings(chooser));
    print->page_setup = GObjectPtr<GtkPageSetup>::Retain(gtk_print_unix_dialog_get_page_setup(chooser));
  }
  gtk_window_destroy(GTK_WINDOW(dialog));
  if (response != GTK_RESPONSE_OK) {
    Finish(std::move(print), std::nullopt);  // cancelled: nothing printed, nothing failed
    return;
  }
  if (!print->printer || !print->settings) {
    Finish(std::move(print), Failure{"aucune imprimante choisie"});
    return;
  }
  print->job_name = PagePrintJobName(webkit_web_view_get_title(print->view.get()));
  GtkPrintSettings* settings = print->settings.get();
  GtkPageSetup* page_setup = print->page_setup.get();
  gtk_print_settings_set_printer(settings, gtk_printer_get_name(print->printer.get()));
  if (IsFilePrinter(print->printer.get())) {
    // A file has no job name: WebKit writes it where the dialog says.
    Render(std::move(print), settings, page_setup, &Printed);
    return;
  }
  GObjectPtr<GtkPrinter> file_printer = FilePrinter();
  gchar* path = nullptr;
  GError* error = nullptr;
  const int fd = file_printer ? g_file_open_tmp("tillbrio-page-XXXXXX.pdf", &path, &error) : -1;
  if (fd < 0) {
    Failure failure{file_printer ? ErrorText(error) : "impression en PDF indisponible"};
    g_clear_error(&error);
    Finish(std::move(print), std::move(failure));
    return;
  }
  close(fd);
  print->pdf = path;
  g_free(path);
  auto to_file = GObjectPtr<GtkPrintSettings>::Adopt(gtk_print_settings_copy(settings));
  WritePdfTo(to_file.get(), file_printer.get(), print->pdf);
  Render(std::move(print), to_file.get(), page_setup, &SendPdf);
}

}  // namespace

std::string PagePrintJobName(const char* title) {
  std::string name = title ? title : "";
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!name.empty() && space(name.back())) name.pop_back();
  size_t start = 0;
  while (start < name.size() && space(name[start])) ++start;
  name.erase(0, start);
  return name.empty() ? kUntitledPageJobName : name;
}

void PrintPageWithDialog(WebKitWebView* view, std::function<void(std::optional<Failure>)> done) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  GtkWindow* parent = root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
  GtkWidget* dialog = gtk_print_unix_dialog_new("Imprimer la page", parent);
  auto* chooser = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_print_unix_dialog_set_embed_page_setup(chooser, TRUE);
  gtk_print_unix_dialog_set_manual_capabilities(
      chooser, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_GENERATE_PDF | GTK_PRINT_CAPABILITY_PAGE_SET |
                                                 GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                                 GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE |
                                                 GTK_PRINT_CAPABILITY_NUMBER_UP |
                                                 GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* print = new PagePrint;
  print->view = GObjectPtr<WebKitWebView>::Retain(view);
  print->done = std::move(done);
  g_signal_connect(dialog, "response", G_CALLBACK(OnDialogResponse), print);
  gtk_window_present(GTK_WINDOW(dialog));
}

void PrintPageToPdf(WebKitWebView* view, const std::string& path, std::function<void(std::optional<Failure>)> done) {
  auto print = std::make_unique<PagePrint>();
  print->view = GObjectPtr<WebKitWebView>::Retain(view);
  print->done = std::move(done);
  GObjectPtr<GtkPrinter> file_printer = FilePrinter();
  if (!file_printer) {
    Finish(std::move(print), Failure{"impression en PDF indisponible"});
    return;
  }
  auto settings = GObjectPtr<GtkPrintSettings>::Adopt(gtk_print_settings_new());
  WritePdfTo(settings.get(), file_printer.get(), path);
  Render(std::move(print), settings.get(), nullptr, &Printed);
}

}  // namespace webview
