/*
 * Plays a serial port, its driver and the printer on the line, with containers for data and a
 * counter for time. Write appends to received_ and sent_ marks how far the line has got, so the
 * bytes between the two are what the driver holds. Begin files a read, write or event wait under
 * its OVERLAPPED address; it is marked done at once, by a later call or as time passes, and Result
 * then takes it out. The clock moves only in RunUntil, which Result and Wait drive.
 */
#include "host/printer/win/fake_serial_port_api.h"

#include <algorithm>

namespace host {

FakeSerialPortApi::FakeSerialPortApi() {
  // What a freshly plugged port reports: 38400 baud, 7E2, hardware flow control,
  // so that every field the transport must change starts out different.
  reported_state_.DCBlength = sizeof(DCB);
  reported_state_.BaudRate = CBR_38400;
  reported_state_.ByteSize = 7;
  reported_state_.Parity = EVENPARITY;
  reported_state_.StopBits = TWOSTOPBITS;
  reported_state_.fBinary = FALSE;
  reported_state_.fParity = TRUE;
  reported_state_.fOutxCtsFlow = TRUE;
  reported_state_.fOutxDsrFlow = TRUE;
  reported_state_.fDtrControl = DTR_CONTROL_HANDSHAKE;
  reported_state_.fOutX = TRUE;
  reported_state_.fInX = TRUE;
  reported_state_.fRtsControl = RTS_CONTROL_HANDSHAKE;
  reported_state_.fDsrSensitivity = TRUE;
  reported_state_.fTXContinueOnXoff = TRUE;
  reported_state_.fErrorChar = TRUE;
  reported_state_.fNull = TRUE;
  reported_state_.fAbortOnError = TRUE;
  reported_state_.XonLim = 2048;
  reported_state_.XoffLim = 512;
  reported_state_.XonChar = 0x11;
  reported_state_.XoffChar = 0x13;
  reported_state_.ErrorChar = '?';
  reported_state_.EofChar = 0x1A;
  reported_state_.EvtChar = '\n';
}

// True means the call must fail, so callers return at once. The arranged failure is looked up by
// the text before the first space: "WriteFile 1024" is found under "WriteFile".
bool FakeSerialPortApi::Record(const std::string& call, HANDLE port) {
  calls_.push_back(call);
  if (port != OpenHandle()) used_only_open_handle_ = false;
  return Fails(call.substr(0, call.find(' ')));
}

// With a count of 2, two calls pass (2 to 1, 1 to 0), the third fails and removes the entry, and
// the fourth passes again. A call refused later for its arguments has still used up a count.
bool FakeSerialPortApi::Fails(const std::string& name) {
  auto failure = fail_after_.find(name);
  if (failure == fail_after_.end()) return false;
  if (failure->second > 0) {
    --failure->second;
    return false;
  }
  fail_after_.erase(failure);
  SetLastError(ERROR_GEN_FAILURE);
  return true;
}

HANDLE FakeSerialPortApi::Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  calls_.push_back("CreateFileW");
  opened_path_ = path;
  open_access_ = access;
  open_share_ = share;
  open_disposition_ = disposition;
  open_flags_ = flags;
  // Windows refuses an exclusive open of a port that someone else holds.
  if (Fails("CreateFileW") || (held_ && share == 0)) {
    // Set after Fails, so an arranged failure gives the caller the same error as a port held by
    // another program.
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return OpenHandle();
}

BOOL FakeSerialPortApi::GetState(HANDLE port, DCB* dcb) {
  if (Record("GetCommState", port)) return FALSE;
  if (dcb->DCBlength != sizeof(DCB)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *dcb = reported_state_;
  return TRUE;
}

BOOL FakeSerialPortApi::SetState(HANDLE port, const DCB& dcb) {
  if (Record("SetCommState", port)) return FALSE;
  // Kept apart from reported_state_: a later GetState still returns the arranged configuration,
  // not this one.
  applied_state_ = dcb;
  return TRUE;
}

BOOL FakeSerialPortApi::SetTimeouts(HANDLE port, const COMMTIMEOUTS& timeouts) {
  if (Record("SetCommTimeouts", port)) return FALSE;
  applied_timeouts_ = timeouts;
  return TRUE;
}

// Settling first lets an operation that can end at once return TRUE. Either way the entry stays
// until Result collects it, and a second operation on the same OVERLAPPED would overwrite it, so
// each one under way needs its own.
BOOL FakeSerialPortApi::Begin(OVERLAPPED* io, Operation operation) {
  operations_[io] = operation;
  Settle();
  if (operations_[io].done) return TRUE;
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL FakeSerialPortApi::Write(HANDLE port, const void* data, DWORD size, OVERLAPPED* io) {
  if (Record("WriteFile " + std::to_string(size), port)) return FALSE;
  if (!io || !Overlapped()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  held_at_writes_.push_back(Held());
  DWORD taken = size;
  bool scripted = false;
  if (!write_results_.empty()) {
    taken = std::min(size, write_results_.front());
    write_results_.pop_front();
    scripted = true;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  received_.insert(received_.end(), bytes, bytes + taken);
  Operation write{Kind::kWrite};
  write.size = taken;
  // A position in the whole stream, not in this write: after 100 earlier bytes, a write of 20 is
  // out when sent_ reaches 120.
  write.last_byte = received_.size();
  if (write_ends_ == WriteEnds::kWhenHeld || scripted) {
    // A write cut short is told as the write time-out would end it.
    write.done = true;
    write.transferred = taken;
  } else if (applied_timeouts_.WriteTotalTimeoutConstant || applied_timeouts_.WriteTotalTimeoutMultiplier) {
    // At time 1000, a constant of 500, a multiplier of 2 and 100 bytes give 1000 + 500 + 200 =
    // 1700. With both time-outs zero the deadline stays 0, which Settle takes as none.
    write.deadline =
        now_ + applied_timeouts_.WriteTotalTimeoutConstant + size * applied_timeouts_.WriteTotalTimeoutMultiplier;
  }
  return Begin(io, write);
}

BOOL FakeSerialPortApi::Read(HANDLE port, void* data, DWORD size, OVERLAPPED* io) {
  if (Record("ReadFile " + std::to_string(size), port)) return FALSE;
  if (!io || !Overlapped()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Operation read{Kind::kRead};
  read.size = size;
  read.buffer = static_cast<uint8_t*>(data);
  // With every read time-out zero, a read waits for all it asked.
  const COMMTIMEOUTS& t = applied_timeouts_;
  if (t.ReadTotalTimeoutConstant || t.ReadTotalTimeoutMultiplier) {
    read.deadline = now_ + t.ReadTotalTimeoutConstant + size * t.ReadTotalTimeoutMultiplier;
  }
  return Begin(io, read);
}

BOOL FakeSerialPortApi::SetMask(HANDLE port, DWORD events) {
  if (Record("SetCommMask " + std::to_string(events), port)) return FALSE;
  mask_ = events;
  history_ = 0;
  for (auto& [io, operation] : operations_) {
    if (operation.kind == Kind::kWaitEvent && !operation.done) {
      *operation.events = 0;
      // The entry stays for Result, which then succeeds; the zero event mask is how the caller
      // tells this end from a real event.
      operation.done = true;
    }
  }
  return TRUE;
}

BOOL FakeSerialPortApi::WaitEvent(HANDLE port, DWORD* events, OVERLAPPED* io) {
  if (Record("WaitCommEvent", port)) return FALSE;
  if (!io || !Overlapped()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Operation wait{Kind::kWaitEvent};
  wait.events = events;
  *events = 0;
  if (history_ & mask_) {
    *events = history_ & mask_;
    history_ = 0;
    wait.done = true;
  }
  return Begin(io, wait);
}

// Waits by moving the clock until the operation is done or the limit comes; 0 milliseconds only
// looks. A finished operation can be collected once, while one that timed out here stays and can
// be waited for again.
BOOL FakeSerialPortApi::Result(HANDLE port, OVERLAPPED* io, DWORD* transferred, DWORD milliseconds) {
  *transferred = 0;
  auto found = operations_.find(io);
  if (port != OpenHandle() || found == operations_.end()) {
    used_only_open_handle_ = used_only_open_handle_ && port == OpenHandle();
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // An endless wait stops after ten minutes of the port's time: nothing a
  // test arranges takes that long, and a hang is then reported, not waited.
  const ULONGLONG limit = now_ + (milliseconds == INFINITE ? 600000 : milliseconds);
  while (!found->second.done && now_ < limit) RunUntil(now_ + 1);
  if (!found->second.done) {
    SetLastError(WAIT_TIMEOUT);
    return FALSE;
  }
  const Operation operation = found->second;
  operations_.erase(found);
  *transferred = operation.transferred;
  if (operation.error != ERROR_SUCCESS) {
    SetLastError(operation.error);
    return FALSE;
  }
  return TRUE;
}

BOOL FakeSerialPortApi::Cancel(HANDLE port, OVERLAPPED* io) {
  if (Record("CancelIoEx", port)) return FALSE;
  auto found = operations_.find(io);
  if (found == operations_.end() || found->second.done) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  Operation& operation = found->second;
  operation.done = true;
  operation.error = ERROR_OPERATION_ABORTED;
  if (operation.kind == Kind::kWrite) {
    // What the line had not yet sent of the write is dropped with it.
    const size_t unsent = operation.last_byte > sent_ ? operation.last_byte - sent_ : 0;
    // With last_byte 300, size 100 and sent_ 240, 60 bytes are unsent and 40 count as transferred.
    // With sent_ 150 the 150 unsent include earlier writes, so the cap at 100 gives 0 instead of
    // wrapping around.
    operation.transferred = operation.size - static_cast<DWORD>(std::min<size_t>(unsent, operation.size));
    received_.resize(sent_);
  }
  return TRUE;
}

BOOL FakeSerialPortApi::ClearError(HANDLE port, DWORD* errors, COMSTAT* status) {
  // Documented: the count is zero for writes made without overlapped I/O.
  const DWORD queued = Overlapped() ? static_cast<DWORD>(Held()) : 0;
  if (Record("ClearCommError " + std::to_string(queued), port)) return FALSE;
  *errors = 0;
  *status = COMSTAT{};
  status->cbOutQue = queued;
  return TRUE;
}

BOOL FakeSerialPortApi::Purge(HANDLE port, DWORD flags) {
  if (Record("PurgeComm " + std::to_string(flags), port)) return FALSE;
  if (flags & PURGE_RXCLEAR) input_.clear();
  if (flags & PURGE_TXABORT) {
    for (auto& [io, operation] : operations_) {
      if (operation.kind == Kind::kWrite && !operation.done) {
        operation.done = true;
        operation.error = ERROR_OPERATION_ABORTED;
      }
    }
  }
  // The flags act separately: PURGE_TXABORT ends the writes but leaves their bytes to be sent,
  // PURGE_TXCLEAR drops the unsent bytes but ends no write.
  if (flags & PURGE_TXCLEAR) received_.resize(sent_);
  return TRUE;
}

BOOL FakeSerialPortApi::Close(HANDLE port) {
  for (const auto& [io, operation] : operations_) {
    if (!operation.done) closed_with_io_pending_ = true;
  }
  return !Record("CloseHandle", port);
}

void FakeSerialPortApi::SendOne() {
  const uint8_t* line = received_.data();
  ++sent_;
  last_sent_at_ = now_;
  const size_t n = sent_;
  // Looks back over the stream of all writes, so a question split between two writes is still
  // answered. After 0x10 0x04 0x02 the answer is answers_[1]; the range check on the last byte
  // keeps the index within 0 to 3.
  if (n >= 3 && line[n - 3] == 0x10 && line[n - 2] == 0x04 && line[n - 1] >= 1 && line[n - 1] <= 4 &&
      answers_[line[n - 1] - 1]) {
    input_.push_back(*answers_[line[n - 1] - 1]);
  }
  if (Held() > 0 || tx_empty_ == TxEmpty::kNever || !(mask_ & EV_TXEMPTY)) return;
  for (auto& [io, operation] : operations_) {
    if (operation.kind == Kind::kWaitEvent && !operation.done) {
      *operation.events = EV_TXEMPTY;
      operation.done = true;
      // One event ends one wait and is then spent, so it is not also kept in history_.
      return;
    }
  }
  if (tx_empty_ == TxEmpty::kKept) history_ |= EV_TXEMPTY;
}

void FakeSerialPortApi::Settle() {
  auto can_send = [&] { return Held() > 0 && (!stop_after_ || sent_ < *stop_after_); };
  // At speed 0 all held bytes go before any operation is looked at, so even a kWhenSent write ends
  // within its own call, unless stop_after_ holds bytes back.
  if (bytes_per_second_ == 0) {
    while (can_send()) SendOne();
  }
  for (auto& [io, operation] : operations_) {
    if (operation.done) continue;
    if (operation.kind == Kind::kWrite) {
      if (sent_ >= operation.last_byte) {
        operation.done = true;
        operation.transferred = operation.size;
      } else if (operation.deadline && now_ >= operation.deadline) {
        // The write time-out ends it with what was sent; the driver drops the rest.
        const size_t unsent = operation.last_byte - sent_;
        // A time-out is not an error here: |error| stays ERROR_SUCCESS and Result returns TRUE
        // with a short count, so the caller has to compare that count with the size it offered.
        operation.done = true;
        operation.transferred = operation.size - static_cast<DWORD>(std::min<size_t>(unsent, operation.size));
        received_.resize(sent_);
      }
    } else if (operation.kind == Kind::kRead) {
      if (!input_.empty()) {
        while (operation.transferred < operation.size && !input_.empty()) {
          operation.buffer[operation.transferred++] = input_.front();
          input_.pop_front();
        }
        operation.done = true;
      } else if (operation.deadline && now_ >= operation.deadline) {
        operation.done = true;
      }
    }
  }
}

void FakeSerialPortApi::RunUntil(ULONGLONG until) {
  while (now_ < until) {
    ++now_;
    // Each millisecond adds the speed in thousandths of a byte: 960 per second sends nothing in
    // the first, one byte in the second (1920) and carries 920 over.
    send_credit_ += bytes_per_second_;
    while (send_credit_ >= 1000 && Held() > 0 && (!stop_after_ || sent_ < *stop_after_)) {
      SendOne();
      send_credit_ -= 1000;
    }
    // An idle or stopped line saves up no time to send faster later.
    if (Held() == 0 || (stop_after_ && sent_ >= *stop_after_)) send_credit_ = 0;
    // Done every millisecond, not once at the end, so that a write timing out at 1700 is not
    // credited with bytes sent after that.
    Settle();
  }
}

}  // namespace host
