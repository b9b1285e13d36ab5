// COM ports in memory, for the faults Wine's ports will not produce (an open
// refused because another program holds the port, a failing SetCommState, a
// write that takes nothing, an output queue that never empties). It records
// every call by its Win32 name ("WriteFile" with the size offered,
// "ClearCommError" with the bytes it reports queued, "PurgeComm" with its
// flags), in order; its clock moves only when the transport waits.
// Single-threaded: configure it and read it on the thread that uses it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "host/printer/win/serial_port_api.h"

namespace host {

class FakeSerialPortApi final : public SerialPortApi {
 public:
  FakeSerialPortApi();

  // Another program has the port open: an exclusive open is refused.
  void HoldByAnotherProgram() { held_ = true; }
  // The call of |call| (a Win32 name, e.g. "SetCommState") that comes after
  // |after| more successful ones fails.
  void FailNext(const std::string& call, int after = 0) { fail_after_[call] = after; }
  // The next WriteFile that succeeds takes at most |written| bytes (0 included).
  void QueueWriteResult(DWORD written) { write_results_.push_back(written); }
  // The configuration that GetCommState reports.
  DCB& reported_state() { return reported_state_; }
  // What successive ClearCommError calls report as still queued for output;
  // the last value stays once the others were reported. Nothing by default.
  void ReportQueuedBytes(std::vector<DWORD> counts) { queued_ = std::move(counts); }

  // The printer on the line answers each DLE EOT n written to it with
  // answers[n - 1], or not at all where that is empty (by default: a line that
  // never answers). The answer is there to read at once.
  void AnswerEscPos(std::array<std::optional<uint8_t>, 4> answers) { answers_ = answers; }
  // Bytes waiting in the input before anything is asked, as a late answer.
  void LeaveInInput(std::vector<uint8_t> bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }

  const std::vector<std::string>& calls() const { return calls_; }
  const std::wstring& opened_path() const { return opened_path_; }
  DWORD open_access() const { return open_access_; }
  DWORD open_share() const { return open_share_; }
  DWORD open_disposition() const { return open_disposition_; }
  DWORD open_flags() const { return open_flags_; }
  const DCB& applied_state() const { return applied_state_; }
  const COMMTIMEOUTS& applied_timeouts() const { return applied_timeouts_; }
  const std::vector<uint8_t>& received() const { return received_; }
  // The port's clock, in milliseconds: it moves only when the transport waits.
  ULONGLONG now() const { return now_; }
  bool used_only_open_handle() const { return used_only_open_handle_; }

  HANDLE Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override;
  BOOL GetState(HANDLE port, DCB* dcb) override;
  BOOL SetState(HANDLE port, const DCB& dcb) override;
  BOOL SetTimeouts(HANDLE port, const COMMTIMEOUTS& timeouts) override;
  BOOL Write(HANDLE port, const void* data, DWORD size, DWORD* written) override;
  BOOL Read(HANDLE port, void* data, DWORD size, DWORD* read) override;
  BOOL ClearError(HANDLE port, DWORD* errors, COMSTAT* status) override;
  BOOL Purge(HANDLE port, DWORD flags) override;
  BOOL Close(HANDLE port) override;
  ULONGLONG Now() override { return now_; }
  void Wait(DWORD milliseconds) override { now_ += milliseconds; }

  static HANDLE OpenHandle() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xC0A1)); }

 private:
  // Records |call| ("WriteFile 1024") and says whether it was told to fail.
  bool Record(const std::string& call, HANDLE port);
  bool Fails(const std::string& name);

  bool held_ = false;
  std::map<std::string, int> fail_after_;
  std::deque<DWORD> write_results_;
  DCB reported_state_{};
  std::vector<std::string> calls_;
  std::wstring opened_path_;
  DWORD open_access_ = 0;
  DWORD open_share_ = 0xFFFFFFFF;
  DWORD open_disposition_ = 0;
  DWORD open_flags_ = 0xFFFFFFFF;
  DCB applied_state_{};
  COMMTIMEOUTS applied_timeouts_{};
  std::vector<uint8_t> received_;
  std::vector<DWORD> queued_ = {0};
  size_t queued_reports_ = 0;
  ULONGLONG now_ = 1000;
  bool used_only_open_handle_ = true;
  std::array<std::optional<uint8_t>, 4> answers_;
  std::deque<uint8_t> input_;
};

}  // namespace host
