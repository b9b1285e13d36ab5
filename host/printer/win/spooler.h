// The print spooler calls that discovery and the spooler transport make, behind
// one small interface so that the faults the real spooler will not produce on
// demand (a failing EndPagePrinter, a partial WritePrinter) can be tested
// against FakeSpooler. Each method is the Win32 call of the same meaning, with
// the same arguments and results.
//
// Implementations are used from one worker thread at a time.
#pragma once

#include <windows.h>
#include <winspool.h>

namespace host {

class Spooler {
 public:
  virtual ~Spooler() = default;

  // EnumPrintersW with no server name.
  virtual BOOL Enumerate(DWORD flags, DWORD level, BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned) = 0;
  // OpenPrinterW with no printer defaults. |name| is zero-terminated.
  virtual BOOL Open(const wchar_t* name, HANDLE* printer) = 0;
  // GetPrinterDriverW for the system's own environment.
  virtual BOOL GetDriver(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) = 0;
  virtual DWORD StartDoc(HANDLE printer, const DOC_INFO_1W& info) = 0;
  virtual BOOL StartPage(HANDLE printer) = 0;
  virtual BOOL Write(HANDLE printer, const void* data, DWORD size, DWORD* written) = 0;
  virtual BOOL EndPage(HANDLE printer) = 0;
  virtual BOOL EndDoc(HANDLE printer) = 0;
  virtual BOOL Abort(HANDLE printer) = 0;
  virtual BOOL Close(HANDLE printer) = 0;
  // GetPrinterW and GetJobW.
  virtual BOOL GetPrinterInfo(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) = 0;
  virtual BOOL GetJobInfo(HANDLE printer, DWORD job_id, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) = 0;
  // EnumJobsW.
  virtual BOOL EnumerateJobs(HANDLE printer, DWORD first, DWORD count, DWORD level, BYTE* buffer, DWORD size,
                             DWORD* needed, DWORD* returned) = 0;

  // GetTickCount64 and Sleep, through which a confirmed print follows its job,
  // so that a fake's time can pass without the test waiting.
  virtual ULONGLONG Now() { return GetTickCount64(); }
  virtual void Wait(DWORD milliseconds) { Sleep(milliseconds); }
};

// The real spooler (winspool). Lives until the process ends, past the
// destruction of static objects, since printer workers may outlive main.
Spooler& SystemSpooler();

}  // namespace host
