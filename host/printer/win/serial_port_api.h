// The kernel32 calls of the serial transport, behind one small interface so that
// the faults Wine's COM ports will not produce (an exclusive open refused, a
// failing SetCommState, a write that takes nothing, an output queue that never
// empties) can be tested against
// FakeSerialPortApi. Each method is the Win32 call of the same meaning.
//
// Implementations are used from one worker thread at a time.
#pragma once

#include <windows.h>

namespace host {

class SerialPortApi {
 public:
  virtual ~SerialPortApi() = default;

  // CreateFileW with no security attributes and no template. Returns
  // INVALID_HANDLE_VALUE on failure.
  virtual HANDLE Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) = 0;
  virtual BOOL GetState(HANDLE port, DCB* dcb) = 0;
  virtual BOOL SetState(HANDLE port, const DCB& dcb) = 0;
  virtual BOOL SetTimeouts(HANDLE port, const COMMTIMEOUTS& timeouts) = 0;
  // WriteFile without overlapped I/O.
  virtual BOOL Write(HANDLE port, const void* data, DWORD size, DWORD* written) = 0;
  // ReadFile without overlapped I/O: returns what came within the read
  // time-outs last set, possibly nothing.
  virtual BOOL Read(HANDLE port, void* data, DWORD size, DWORD* read) = 0;
  // ClearCommError: |status->cbOutQue| is what the driver still holds to send.
  virtual BOOL ClearError(HANDLE port, DWORD* errors, COMSTAT* status) = 0;
  // PurgeComm.
  virtual BOOL Purge(HANDLE port, DWORD flags) = 0;
  virtual BOOL Close(HANDLE port) = 0;

  // GetTickCount64 and Sleep, through which the transport waits for the port,
  // so that a fake's time can pass without the test waiting.
  virtual ULONGLONG Now() = 0;
  virtual void Wait(DWORD milliseconds) = 0;
};

// The real kernel32 calls. Lives until the process ends, past the
// destruction of static objects, since printer workers may outlive main.
SerialPortApi& SystemSerialPortApi();

}  // namespace host
