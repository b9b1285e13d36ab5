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
  // The port is opened for overlapped I/O (FILE_FLAG_OVERLAPPED): only then
  // does ClearCommError count what the driver still holds to send, which it
  // documents as zero for writes made without it. WriteFile and ReadFile take an
  // OVERLAPPED whose event the caller owns; they return TRUE when done at once
  // and FALSE with ERROR_IO_PENDING while under way. Either way, Result gives the
  // count. |io| must stay alive until Result has reported it done.
  virtual BOOL Write(HANDLE port, const void* data, DWORD size, OVERLAPPED* io) = 0;
  virtual BOOL Read(HANDLE port, void* data, DWORD size, OVERLAPPED* io) = 0;
  // SetCommMask. Changing the mask ends a pending WaitCommEvent at once, with
  // no event.
  virtual BOOL SetMask(HANDLE port, DWORD events) = 0;
  // WaitCommEvent with an OVERLAPPED, as Write; |events| receives what
  // happened and must live as long as |io|.
  virtual BOOL WaitEvent(HANDLE port, DWORD* events, OVERLAPPED* io) = 0;
  // GetOverlappedResultEx: waits at most |milliseconds| (INFINITE included) for
  // |io| to end. FALSE with WAIT_TIMEOUT when it is still under way, FALSE with
  // the operation's error when it failed.
  virtual BOOL Result(HANDLE port, OVERLAPPED* io, DWORD* transferred, DWORD milliseconds) = 0;
  // CancelIoEx: asks |io| to end early; Result still has to see it end.
  virtual BOOL Cancel(HANDLE port, OVERLAPPED* io) = 0;
  // ClearCommError: |status->cbOutQue| is what the driver still holds to send.
  virtual BOOL ClearError(HANDLE port, DWORD* errors, COMSTAT* status) = 0;
  // PurgeComm.
  virtual BOOL Purge(HANDLE port, DWORD flags) = 0;
  virtual BOOL Close(HANDLE port) = 0;

  // GetTickCount64 and Sleep, through which the transport keeps time, so that
  // a fake's time can pass without the test waiting.
  virtual ULONGLONG Now() = 0;
  virtual void Wait(DWORD milliseconds) = 0;
};

// The real kernel32 calls. Lives until the process ends, past the
// destruction of static objects, since printer workers may outlive main.
SerialPortApi& SystemSerialPortApi();

}  // namespace host
