#include <vector>

#include "host/printer/printer_error.h"
#include "host/printer/win/devices_win.h"
#include "host/printer/win/text_conversion.h"

namespace host {
namespace {

constexpr size_t kPrinterPrefixLength = 8;  // "printer:"

// DRIVER_INFO_8W's flag for a driver of the XPS print path (XPSDrv), which
// mingw-w64's winspool.h does not name.
constexpr DWORD kPrinterDriverXps = 0x00000002;
// A driver description is a record and a few texts; anything larger is not one.
constexpr DWORD kMaxDriverInfoBytes = 0x100000;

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

// The data type that hands the ticket's bytes to the printer untouched. An
// XPS-based driver (XPSDrv) runs RAW data through its XPS filter pipeline,
// where the job "succeeds" and nothing or garbage prints; "XPS_PASS" bypasses
// that pipeline. Every other driver, and one that cannot be asked, gets "RAW".
const wchar_t* PassThroughDataType(Spooler& spooler, HANDLE printer) {
  DWORD needed = 0;
  // Only the size that this call reports matters: it fails when given no buffer.
  spooler.GetDriver(printer, 8, nullptr, 0, &needed);
  if (needed < sizeof(DRIVER_INFO_8W) || needed > kMaxDriverInfoBytes) return L"RAW";
  // DRIVER_INFO_8W holds pointers, so the buffer must be aligned for them.
  std::vector<DRIVER_INFO_8W> records((needed + sizeof(DRIVER_INFO_8W) - 1) / sizeof(DRIVER_INFO_8W));
  if (!spooler.GetDriver(printer, 8, reinterpret_cast<BYTE*>(records.data()), needed, &needed)) return L"RAW";
  return (records[0].dwPrinterDriverAttributes & kPrinterDriverXps) != 0 ? L"XPS_PASS" : L"RAW";
}

}  // namespace

DWORD SendToSpoolerWith(Spooler& spooler, const std::string& device_id, const std::vector<uint8_t>& bytes) {
  const std::wstring name =
      Utf8ToWide(device_id.size() > kPrinterPrefixLength ? device_id.substr(kPrinterPrefixLength) : std::string());

  HANDLE handle = nullptr;
  if (!spooler.Open(name.c_str(), &handle)) {
    throw PrinterError("Imprimante Windows indisponible. Verifiez son installation et sa connexion.");
  }
  OpenPrinterJob printer(spooler, handle);

  // DOC_INFO_1W predates const; StartDocPrinterW only reads these texts.
  wchar_t document_name[] = L"Tillbrio - Ticket";
  std::wstring data_type = PassThroughDataType(spooler, printer.handle());
  DOC_INFO_1W info{};
  info.pDocName = document_name;
  info.pOutputFile = nullptr;
  info.pDatatype = data_type.data();
  const DWORD job_id = spooler.StartDoc(printer.handle(), info);
  if (job_id == 0) throw PrinterError("Impossible de creer le travail d’impression Windows.");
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
  return job_id;
}

void SendToSpooler(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  SendToSpoolerWith(SystemSpooler(), device_id, bytes);
}

}  // namespace host
