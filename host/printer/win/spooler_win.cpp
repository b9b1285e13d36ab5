/*
 * Passes Spooler calls straight to the Win32 print functions and hands back their results
 * unchanged, so a failure still shows as FALSE or a zero job id, with the reason in GetLastError.
 * Winspool keeps no state: the handle that Open fills in belongs to the caller, who gives it to
 * the later calls and ends with Close. SystemSpooler hands out the one shared object.
 */
#include "host/printer/win/spooler.h"

namespace host {
namespace {

class Winspool final : public Spooler {
 public:
  BOOL Enumerate(DWORD flags, DWORD level, BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned) override {
    return EnumPrintersW(flags, nullptr, level, buffer, size, needed, returned);
  }
  BOOL Open(const wchar_t* name, HANDLE* printer) override {
    // OpenPrinterW does not write through its name argument; the Win32 header
    // merely predates const.
    return OpenPrinterW(const_cast<wchar_t*>(name), printer, nullptr);
  }
  BOOL GetDriver(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) override {
    // With no environment named, Windows describes the driver for the calling program's own
    // environment.
    return GetPrinterDriverW(printer, nullptr, level, buffer, size, needed);
  }
  DWORD StartDoc(HANDLE printer, const DOC_INFO_1W& info) override {
    // StartDocPrinterW wants a writable record of level 1, hence the copy. Only the record is
    // copied: its text pointers still lead to the caller's buffers.
    DOC_INFO_1W copy = info;
    return StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&copy));
  }
  BOOL StartPage(HANDLE printer) override { return StartPagePrinter(printer); }
  BOOL Write(HANDLE printer, const void* data, DWORD size, DWORD* written) override {
    return WritePrinter(printer, const_cast<void*>(data), size, written);
  }
  BOOL EndPage(HANDLE printer) override { return EndPagePrinter(printer); }
  BOOL EndDoc(HANDLE printer) override { return EndDocPrinter(printer); }
  BOOL Abort(HANDLE printer) override { return AbortPrinter(printer); }
  BOOL Close(HANDLE printer) override { return ClosePrinter(printer); }
  BOOL GetPrinterInfo(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) override {
    return GetPrinterW(printer, level, buffer, size, needed);
  }
  BOOL GetJobInfo(HANDLE printer, DWORD job_id, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) override {
    return GetJobW(printer, job_id, level, buffer, size, needed);
  }
  BOOL EnumerateJobs(HANDLE printer, DWORD first, DWORD count, DWORD level, BYTE* buffer, DWORD size, DWORD* needed,
                     DWORD* returned) override {
    return EnumJobsW(printer, first, count, level, buffer, size, needed, returned);
  }
};

}  // namespace

// The first call creates the object, and C++ guards that step against threads arriving together.
// Winspool has no fields, so sharing it needs no lock.
Spooler& SystemSpooler() {
  // Never destroyed: a worker may still use it while the program exits.
  static Winspool& spooler = *new Winspool;
  return spooler;
}

}  // namespace host
