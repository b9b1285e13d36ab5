// COM ports in memory, for the faults Wine's ports will not produce (an open
// refused because another program holds the port, a failing SetCommState, a
// write that takes nothing, an output queue that never empties) and for the
// drivers a PC may have. It records every port call by its Win32 name
// ("WriteFile" with the size offered, "ClearCommError" with the bytes it reports
// queued, "PurgeComm" and "SetCommMask" with their flags), in order; waits
// (GetOverlappedResultEx, Sleep) are not recorded. Its clock moves only when the
// transport waits, and the line sends what the driver holds as it moves.
//
// It keeps to what Microsoft documents for serial ports: ClearCommError counts
// the bytes still to send only for a handle opened for overlapped I/O (zero
// otherwise); EV_TXEMPTY comes when the last byte held has been sent; changing
// the mask ends a pending WaitCommEvent with no event; a write ends after the
// write time-out with what was taken by then; a read ends with what came, or
// empty after its total time-out. Where drivers differ (whether a write ends
// once its bytes are held or once they are sent; whether an EV_TXEMPTY that
// comes with no WaitCommEvent pending is kept for the next), it is set per test.
// Single-threaded: configure it and read it on the thread that uses it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/printer/win/serial_port_api.h"

namespace host {

class FakeSerialPortApi final : public SerialPortApi {
 public:
  // When an overlapped write ends: once the driver holds its bytes, or once
  // they have been sent (as a driver without a buffer of its own does).
  enum class WriteEnds { kWhenHeld, kWhenSent };
  // What becomes of EV_TXEMPTY: kept for the next WaitCommEvent when none is
  // pending, lost then, or never raised at all.
  enum class TxEmpty { kKept, kLostUnlessWaiting, kNever };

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

  // The line: how many bytes it sends per second (0, the default: each byte
  // as soon as it is written), how many it sends in all before the printer
  // stops taking any (none: no limit), and the driver's habits.
  void SendPerSecond(DWORD bytes) { bytes_per_second_ = bytes; }
  void StopTakingAfter(size_t bytes) { stop_after_ = bytes; }
  void EndWrites(WriteEnds ends) { write_ends_ = ends; }
  void RaiseTxEmpty(TxEmpty tx_empty) { tx_empty_ = tx_empty; }

  // The printer on the line answers each DLE EOT n with answers[n - 1] once
  // the question has been sent, or not at all where that is empty (by
  // default: a line that never answers).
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
  // Every byte written, in order, and those the line has sent.
  const std::vector<uint8_t>& received() const { return received_; }
  size_t sent() const { return sent_; }
  // For each WriteFile, how many earlier bytes the driver still held.
  const std::vector<size_t>& held_at_writes() const { return held_at_writes_; }
  // The port's clock, in milliseconds: it moves only when the transport waits.
  ULONGLONG now() const { return now_; }
  // When the line sent the last byte so far.
  ULONGLONG last_sent_at() const { return last_sent_at_; }
  bool used_only_open_handle() const { return used_only_open_handle_; }
  // Whether an operation was still under way when the port was closed.
  bool closed_with_io_pending() const { return closed_with_io_pending_; }

  HANDLE Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override;
  BOOL GetState(HANDLE port, DCB* dcb) override;
  BOOL SetState(HANDLE port, const DCB& dcb) override;
  BOOL SetTimeouts(HANDLE port, const COMMTIMEOUTS& timeouts) override;
  BOOL Write(HANDLE port, const void* data, DWORD size, OVERLAPPED* io) override;
  BOOL Read(HANDLE port, void* data, DWORD size, OVERLAPPED* io) override;
  BOOL SetMask(HANDLE port, DWORD events) override;
  BOOL WaitEvent(HANDLE port, DWORD* events, OVERLAPPED* io) override;
  BOOL Result(HANDLE port, OVERLAPPED* io, DWORD* transferred, DWORD milliseconds) override;
  BOOL Cancel(HANDLE port, OVERLAPPED* io) override;
  BOOL ClearError(HANDLE port, DWORD* errors, COMSTAT* status) override;
  BOOL Purge(HANDLE port, DWORD flags) override;
  BOOL Close(HANDLE port) override;
  ULONGLONG Now() override { return now_; }
  void Wait(DWORD milliseconds) override { RunUntil(now_ + milliseconds); }

  static HANDLE OpenHandle() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xC0A1)); }

 private:
  enum class Kind { kWrite, kRead, kWaitEvent };
  struct Operation {
    Kind kind;
    ULONGLONG deadline = 0;     // a write's or a read's time-out
    size_t last_byte = 0;       // a write: the count sent once it is all out
    DWORD size = 0;             // a write: bytes taken; a read: room
    uint8_t* buffer = nullptr;  // a read
    DWORD* events = nullptr;    // a wait
    bool done = false;
    DWORD transferred = 0;
    DWORD error = ERROR_SUCCESS;
  };

  // Records |call| ("WriteFile 1024") and says whether it was told to fail.
  bool Record(const std::string& call, HANDLE port);
  bool Fails(const std::string& name);
  bool Overlapped() const { return (open_flags_ & FILE_FLAG_OVERLAPPED) != 0; }
  size_t Held() const { return received_.size() - sent_; }
  // Moves the clock to |until| millisecond by millisecond, sending and ending
  // operations as it goes.
  void RunUntil(ULONGLONG until);
  void SendOne();
  void Settle();
  // Ends a started operation now if it can, and says how it started.
  BOOL Begin(OVERLAPPED* io, Operation operation);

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
  size_t sent_ = 0;
  std::vector<size_t> held_at_writes_;
  DWORD bytes_per_second_ = 0;
  DWORD send_credit_ = 0;  // in thousandths of a byte
  std::optional<size_t> stop_after_;
  WriteEnds write_ends_ = WriteEnds::kWhenHeld;
  TxEmpty tx_empty_ = TxEmpty::kKept;
  DWORD mask_ = 0;
  DWORD history_ = 0;
  std::map<OVERLAPPED*, Operation> operations_;
  ULONGLONG now_ = 1000;
  ULONGLONG last_sent_at_ = 0;
  bool used_only_open_handle_ = true;
  bool closed_with_io_pending_ = false;
  std::array<std::optional<uint8_t>, 4> answers_;
  std::deque<uint8_t> input_;
};

}  // namespace host
