// A print spooler in memory, for the faults the real one will not produce on
// demand. It records every call by its Win32 name ("WritePrinter" with the size
// offered), in order, so tests can check the exact sequence.
// Single-threaded: configure it and read it on the thread that uses it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/printer/win/spooler.h"

namespace host {

class FakeSpooler final : public Spooler {
 public:
  // Installed printers, in enumeration order. An unnamed printer is enumerated
  // with a null name.
  void AddPrinter(std::wstring name) { printers_.push_back(std::move(name)); }
  void AddUnnamedPrinter() { printers_.push_back(std::nullopt); }
  // The driver of every printer reports |attributes| (DRIVER_INFO_8W's
  // dwPrinterDriverAttributes); 0 by default.
  void SetDriverAttributes(DWORD attributes) { driver_attributes_ = attributes; }
  void RemovePrinter(const std::wstring& name);

  // The next call of |call| (a Win32 name, e.g. "EndPagePrinter") fails.
  void FailNext(const std::string& call) { fail_next_.insert(call); }
  // The next WritePrinter that succeeds takes at most |written| bytes (0 included).
  void QueueWriteResult(DWORD written) { write_results_.push_back(written); }
  // The size probe reports |size| instead of the true one.
  void ReportNeededSize(DWORD size) { reported_size_ = size; }
  // A printer is installed between the size probe and the enumeration itself.
  void InstallAfterProbe(std::wstring name) { install_after_probe_ = std::move(name); }

  // What GetPrinterW level 2 reports of every printer.
  void SetPrinterState(DWORD status, DWORD attributes, DWORD jobs) {
    printer_status_ = status;
    printer_attributes_ = attributes;
    printer_jobs_ = jobs;
  }
  // What GetJobW reports of the job, one step per look (the last one stays):
  // a JOB_STATUS_* value, or nullopt once it has left the queue. |text| is the
  // port monitor's pStatus, none when empty.
  struct JobStep {
    std::optional<DWORD> status;
    std::wstring text;
  };
  void ScriptJob(std::vector<JobStep> steps) { job_steps_ = std::deque<JobStep>(steps.begin(), steps.end()); }
  // Virtual milliseconds that passed through Wait.
  ULONGLONG now() const { return now_; }

  const std::vector<std::string>& calls() const { return calls_; }
  const std::wstring& opened_name() const { return opened_name_; }
  const std::vector<uint8_t>& received() const { return received_; }
  // The job description given to StartDocPrinterW, copied.
  const std::wstring& document_name() const { return document_name_; }
  const std::wstring& data_type() const { return data_type_; }
  bool output_file_given() const { return output_file_given_; }
  // The handle given to the last call, to check that every call used the open one.
  bool used_only_open_handle() const { return used_only_open_handle_; }

  BOOL Enumerate(DWORD flags, DWORD level, BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned) override;
  BOOL Open(const wchar_t* name, HANDLE* printer) override;
  BOOL GetDriver(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) override;
  DWORD StartDoc(HANDLE printer, const DOC_INFO_1W& info) override;
  BOOL StartPage(HANDLE printer) override;
  BOOL Write(HANDLE printer, const void* data, DWORD size, DWORD* written) override;
  BOOL EndPage(HANDLE printer) override;
  BOOL EndDoc(HANDLE printer) override;
  BOOL Abort(HANDLE printer) override;
  BOOL Close(HANDLE printer) override;
  BOOL GetPrinterInfo(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) override;
  BOOL GetJobInfo(HANDLE printer, DWORD job_id, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) override;
  BOOL EnumerateJobs(HANDLE printer, DWORD first, DWORD count, DWORD level, BYTE* buffer, DWORD size, DWORD* needed,
                     DWORD* returned) override;
  ULONGLONG Now() override { return now_; }
  void Wait(DWORD milliseconds) override { now_ += milliseconds; }

  static HANDLE OpenHandle() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5150)); }

 private:
  // Records |call| and says whether it was told to fail.
  bool Record(const std::string& call, HANDLE printer);

  std::vector<std::optional<std::wstring>> printers_;
  std::set<std::string> fail_next_;
  std::deque<DWORD> write_results_;
  std::optional<DWORD> reported_size_;
  std::optional<std::wstring> install_after_probe_;
  std::vector<std::string> calls_;
  std::wstring opened_name_;
  std::vector<uint8_t> received_;
  std::wstring document_name_;
  std::wstring data_type_;
  DWORD driver_attributes_ = 0;
  bool output_file_given_ = false;
  bool used_only_open_handle_ = true;
  DWORD printer_status_ = 0;
  DWORD printer_attributes_ = 0;
  DWORD printer_jobs_ = 0;
  std::deque<JobStep> job_steps_;
  ULONGLONG now_ = 0;
};

}  // namespace host
