/*
 * Plays the print spooler from lists and flags filled beforehand. Calls on an open printer go
 * through Record, which lists them, checks the handle and fires a failure arranged by name;
 * Enumerate and Open have no handle yet and do their part themselves. Calls that return records
 * follow the Win32 habit of two steps: too small a buffer fails with the size in |needed|, then a
 * large enough one gets the records with any texts behind them. The order of calls is recorded but
 * not enforced.
 */
#include "host/printer/win/fake_spooler.h"

#include <algorithm>
#include <cstring>

namespace host {

void FakeSpooler::RemovePrinter(const std::wstring& name) {
  // The name is wrapped in an optional so that unnamed printers, held as nullopt, never match.
  // Every printer of that name goes.
  printers_.erase(std::remove(printers_.begin(), printers_.end(), std::optional<std::wstring>(name)), printers_.end());
}

bool FakeSpooler::Record(const std::string& call, HANDLE printer) {
  calls_.push_back(call);
  if (printer != OpenHandle()) used_only_open_handle_ = false;
  std::string name = call.substr(0, call.find(' '));
  // The erase both tests for the arranged failure and uses it up. The names form a set, so
  // arranging the same one twice before it fires still fails a single call.
  if (fail_next_.erase(name) > 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return true;
  }
  return false;
}

BOOL FakeSpooler::Enumerate(DWORD flags, DWORD level, BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned) {
  calls_.push_back("EnumPrintersW");
  *returned = 0;
  if (flags != (PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS) || level != 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The layout of the real spooler: the records first, then their names.
  DWORD total = static_cast<DWORD>(printers_.size() * sizeof(PRINTER_INFO_4W));
  for (const auto& name : printers_) {
    if (name) total += static_cast<DWORD>((name->size() + 1) * sizeof(wchar_t));
  }
  if (fail_next_.erase("EnumPrintersW") > 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (buffer == nullptr || size < total) {
    *needed = reported_size_.value_or(total);
    // Added after |needed| was worked out, so a second call with exactly the true size just told
    // finds a longer list and fails again. The reset makes this happen once.
    if (install_after_probe_) {
      printers_.push_back(*install_after_probe_);
      install_after_probe_.reset();
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *needed = total;
  std::memset(buffer, 0, size);
  auto* records = reinterpret_cast<PRINTER_INFO_4W*>(buffer);
  auto* text = reinterpret_cast<wchar_t*>(buffer + printers_.size() * sizeof(PRINTER_INFO_4W));
  for (size_t i = 0; i < printers_.size(); ++i) {
    records[i].Attributes = PRINTER_ATTRIBUTE_LOCAL;
    // The zeroed record keeps a null pPrinterName, and the printer still counts in |returned|.
    if (!printers_[i]) continue;
    std::memcpy(text, printers_[i]->c_str(), (printers_[i]->size() + 1) * sizeof(wchar_t));
    // Points into the caller's own buffer, so the name lasts only as long as that buffer.
    records[i].pPrinterName = text;
    text += printers_[i]->size() + 1;
  }
  *returned = static_cast<DWORD>(printers_.size());
  return TRUE;
}

BOOL FakeSpooler::Open(const wchar_t* name, HANDLE* printer) {
  calls_.push_back("OpenPrinterW");
  opened_name_ = name;
  if (fail_next_.erase("OpenPrinterW") > 0 ||
      std::find(printers_.begin(), printers_.end(), std::optional<std::wstring>(name)) == printers_.end()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  *printer = OpenHandle();
  return TRUE;
}

BOOL FakeSpooler::GetDriver(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) {
  if (Record("GetPrinterDriverW", printer)) return FALSE;
  if (level != 8) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // The record, then its texts, as the spooler lays them out.
  static constexpr wchar_t kDriverName[] = L"Generic / Text Only";
  *needed = sizeof(DRIVER_INFO_8W) + sizeof(kDriverName);
  if (buffer == nullptr || size < *needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(buffer, 0, size);
  auto* info = reinterpret_cast<DRIVER_INFO_8W*>(buffer);
  auto* name = reinterpret_cast<wchar_t*>(buffer + sizeof(DRIVER_INFO_8W));
  std::memcpy(name, kDriverName, sizeof(kDriverName));
  info->cVersion = 3;
  info->pName = name;
  info->dwPrinterDriverAttributes = driver_attributes_;
  return TRUE;
}

DWORD FakeSpooler::StartDoc(HANDLE printer, const DOC_INFO_1W& info) {
  if (Record("StartDocPrinterW", printer)) return 0;
  document_name_ = info.pDocName ? info.pDocName : L"";
  data_type_ = info.pDatatype ? info.pDatatype : L"";
  output_file_given_ = info.pOutputFile != nullptr;
  // GetJobInfo accepts and EnumerateJobs lists this same number, so the three must change
  // together.
  return 7;  // the job identifier
}

BOOL FakeSpooler::StartPage(HANDLE printer) { return !Record("StartPagePrinter", printer); }

BOOL FakeSpooler::Write(HANDLE printer, const void* data, DWORD size, DWORD* written) {
  *written = 0;
  // A failing call returns before write_results_ is touched, so the queued result waits for the
  // next call that succeeds.
  if (Record("WritePrinter " + std::to_string(size), printer)) return FALSE;
  DWORD taken = size;
  if (!write_results_.empty()) {
    // A queued 0 against 512 offered takes nothing yet returns TRUE, so the caller has to look at
    // |written| as well.
    taken = std::min(size, write_results_.front());
    write_results_.pop_front();
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  received_.insert(received_.end(), bytes, bytes + taken);
  *written = taken;
  return TRUE;
}

BOOL FakeSpooler::EndPage(HANDLE printer) { return !Record("EndPagePrinter", printer); }
BOOL FakeSpooler::EndDoc(HANDLE printer) { return !Record("EndDocPrinter", printer); }
BOOL FakeSpooler::Abort(HANDLE printer) { return !Record("AbortPrinter", printer); }
BOOL FakeSpooler::Close(HANDLE printer) { return !Record("ClosePrinter", printer); }

BOOL FakeSpooler::GetPrinterInfo(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) {
  if (Record("GetPrinterW", printer)) return FALSE;
  if (level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  *needed = sizeof(PRINTER_INFO_2W);
  if (buffer == nullptr || size < *needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(buffer, 0, size);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer);
  // The fields not set here stay zero, so the record's text pointers are null.
  info->Status = printer_status_;
  info->Attributes = printer_attributes_;
  info->cJobs = printer_jobs_;
  return TRUE;
}

BOOL FakeSpooler::GetJobInfo(HANDLE printer, DWORD job_id, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) {
  if (Record("GetJobW", printer)) return FALSE;
  *needed = 0;
  // The job of the last StartDocPrinterW (7), while the script says it is there.
  if (level != 1 || job_id != 7 || job_steps_.empty() || !job_steps_.front().status) {
    // A step without a status is not used up, so a job that has gone stays gone until ScriptJob is
    // called again.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const JobStep& step = job_steps_.front();
  // "Paper" adds (5 + 1) * 2 = 12 bytes; an empty text adds none and leaves pStatus null.
  const DWORD text_bytes = step.text.empty() ? 0 : static_cast<DWORD>((step.text.size() + 1) * sizeof(wchar_t));
  *needed = sizeof(JOB_INFO_1W) + text_bytes;
  if (buffer == nullptr || size < *needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(buffer, 0, size);
  auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer);
  info->JobId = job_id;
  info->Status = *step.status;
  if (text_bytes > 0) {
    auto* text = reinterpret_cast<wchar_t*>(buffer + sizeof(JOB_INFO_1W));
    std::memcpy(text, step.text.c_str(), text_bytes);
    info->pStatus = text;
  }
  // Only a successful read moves the script on, so a size probe and the read after it see the same
  // step. This has to follow the last use of |step|, which refers to the front.
  if (job_steps_.size() > 1) job_steps_.pop_front();
  return TRUE;
}

BOOL FakeSpooler::EnumerateJobs(HANDLE printer, DWORD first, DWORD count, DWORD level, BYTE* buffer, DWORD size,
                                DWORD* needed, DWORD* returned) {
  if (Record("EnumJobsW", printer)) return FALSE;
  *returned = 0;
  // The job is listed while the script says it is there.
  const bool listed = !job_steps_.empty() && job_steps_.front().status.has_value();
  *needed = listed ? sizeof(JOB_INFO_1W) : 0;
  if (level != 1 || first != 0) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // With no job listed |needed| is 0, so a null buffer of size 0 succeeds with none returned.
  // Listing never moves the script on; only GetJobInfo does.
  if (size < *needed || (listed && buffer == nullptr)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (listed && count > 0) {
    std::memset(buffer, 0, size);
    reinterpret_cast<JOB_INFO_1W*>(buffer)->JobId = 7;
    reinterpret_cast<JOB_INFO_1W*>(buffer)->Status = *job_steps_.front().status;
    *returned = 1;
  }
  return TRUE;
}

}  // namespace host
