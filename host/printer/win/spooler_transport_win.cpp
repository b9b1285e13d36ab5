#include "host/printer/printer_error.h"
#include "host/printer/win/devices_win.h"
#include "host/printer/win/text_conversion.h"

namespace host {
namespace {

constexpr size_t kPrinterPrefixLength = 8;  // "printer:"

// Owns an open printer handle. Whatever way the call ends, the job is aborted if
// it was started and not finished, then the printer is closed; results of both
// are ignored, as there is nothing left to tell the user.
class OpenPrinterJob {
 public:
  OpenPrinterJob(Spooler& spooler, HANDLE printer) : spooler_(spooler), printer_(printer) {}
  OpenPrinterJob(const OpenPrinterJob&) = delete;
  OpenPrinterJob& operator=(const OpenPrinterJob&) = delete;
  ~OpenPrinterJob() {
    if (document_started_) spooler_.Abort(printer_);
    spooler_.Close(printer_);
  }

  HANDLE handle() const { return printer_; }
  void MarkDocumentStarted() { document_started_ = true; }
  void MarkDocumentFinished() { document_started_ = false; }

 private:
  Spooler& spooler_;
  HANDLE printer_;
  bool document_started_ = false;
};

}  // namespace

void SendToSpoolerWith(Spooler& spooler, const std::string& device_id, const std::vector<uint8_t>& bytes) {
  const std::wstring name =
      Utf8ToWide(device_id.size() > kPrinterPrefixLength ? device_id.substr(kPrinterPrefixLength) : std::string());

  HANDLE handle = nullptr;
  if (!spooler.Open(name.c_str(), &handle)) {
    throw PrinterError("Imprimante Windows indisponible. Verifiez son installation et sa connexion.");
  }
  OpenPrinterJob printer(spooler, handle);

  wchar_t document_name[] = L"Tillbrio - Ticket";
  wchar_t data_type[] = L"RAW";
  DOC_INFO_1W info{};
  info.pDocName = document_name;
  info.pOutputFile = nullptr;
  info.pDatatype = data_type;
  if (spooler.StartDoc(printer.handle(), info) == 0) {
    throw PrinterError("Impossible de creer le travail d’impression Windows.");
  }
  printer.MarkDocumentStarted();

  if (!spooler.StartPage(printer.handle())) throw PrinterError("Impossible de commencer le ticket.");

  // The whole remainder is offered each time; a partial write is continued from
  // the first byte the spooler did not take.
  size_t sent = 0;
  while (sent < bytes.size()) {
    DWORD written = 0;
    const DWORD remaining = static_cast<DWORD>(bytes.size() - sent);
    if (!spooler.Write(printer.handle(), bytes.data() + sent, remaining, &written) || written == 0) {
      throw PrinterError("Envoi interrompu. Verifiez la file d’impression et le ticket avant de reessayer.");
    }
    sent += written;
  }

  if (!spooler.EndPage(printer.handle()) || !spooler.EndDoc(printer.handle())) {
    throw PrinterError("La fin du travail d’impression n’a pas ete confirmee. Verifiez la file Windows.");
  }
  printer.MarkDocumentFinished();
}

void SendToSpooler(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  SendToSpoolerWith(SystemSpooler(), device_id, bytes);
}

}  // namespace host
