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

bool FakeSerialPortApi::Record(const std::string& call, HANDLE port) {
  calls_.push_back(call);
  if (port != OpenHandle()) used_only_open_handle_ = false;
  return Fails(call.substr(0, call.find(' ')));
}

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
  applied_state_ = dcb;
  return TRUE;
}

BOOL FakeSerialPortApi::SetTimeouts(HANDLE port, const COMMTIMEOUTS& timeouts) {
  if (Record("SetCommTimeouts", port)) return FALSE;
  applied_timeouts_ = timeouts;
  return TRUE;
}

BOOL FakeSerialPortApi::Write(HANDLE port, const void* data, DWORD size, DWORD* written) {
  *written = 0;
  if (Record("WriteFile " + std::to_string(size), port)) return FALSE;
  DWORD taken = size;
  if (!write_results_.empty()) {
    taken = std::min(size, write_results_.front());
    write_results_.pop_front();
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  received_.insert(received_.end(), bytes, bytes + taken);
  *written = taken;
  const size_t n = received_.size();
  if (n >= 3 && received_[n - 3] == 0x10 && received_[n - 2] == 0x04 && received_[n - 1] >= 1 &&
      received_[n - 1] <= 4 && answers_[received_[n - 1] - 1]) {
    input_.push_back(*answers_[received_[n - 1] - 1]);
  }
  return TRUE;
}

BOOL FakeSerialPortApi::Read(HANDLE port, void* data, DWORD size, DWORD* read) {
  *read = 0;
  if (Record("ReadFile " + std::to_string(size), port)) return FALSE;
  if (input_.empty()) {
    // Nothing comes: the call returns once its total time-out has passed.
    now_ += applied_timeouts_.ReadTotalTimeoutConstant;
    return TRUE;
  }
  auto* bytes = static_cast<uint8_t*>(data);
  while (*read < size && !input_.empty()) {
    bytes[(*read)++] = input_.front();
    input_.pop_front();
  }
  return TRUE;
}

BOOL FakeSerialPortApi::ClearError(HANDLE port, DWORD* errors, COMSTAT* status) {
  const DWORD queued = queued_[std::min(queued_reports_, queued_.size() - 1)];
  if (Record("ClearCommError " + std::to_string(queued), port)) return FALSE;
  ++queued_reports_;
  *errors = 0;
  *status = COMSTAT{};
  status->cbOutQue = queued;
  return TRUE;
}

BOOL FakeSerialPortApi::Purge(HANDLE port, DWORD flags) {
  if (Record("PurgeComm " + std::to_string(flags), port)) return FALSE;
  if (flags & PURGE_RXCLEAR) input_.clear();
  return TRUE;
}

BOOL FakeSerialPortApi::Close(HANDLE port) { return !Record("CloseHandle", port); }

}  // namespace host
