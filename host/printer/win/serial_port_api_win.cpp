/*
 * Forwards each transport call straight to kernel32 and keeps no state of its own, so handles,
 * buffers and OVERLAPPED structures stay the caller's, and a failure is read from GetLastError
 * right after the call.
 */
#include "host/printer/win/serial_port_api.h"

namespace host {
namespace {

class Kernel32SerialPorts final : public SerialPortApi {
 public:
  HANDLE Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  }
  BOOL GetState(HANDLE port, DCB* dcb) override { return GetCommState(port, dcb); }
  BOOL SetState(HANDLE port, const DCB& dcb) override {
    // SetCommState takes a non-const DCB pointer, so the caller's const settings are copied first.
    DCB copy = dcb;
    return SetCommState(port, &copy);
  }
  BOOL SetTimeouts(HANDLE port, const COMMTIMEOUTS& timeouts) override {
    COMMTIMEOUTS copy = timeouts;
    return SetCommTimeouts(port, &copy);
  }
  BOOL Write(HANDLE port, const void* data, DWORD size, OVERLAPPED* io) override {
    // The null count is allowed only because |io| is not null; the count comes from Result.
    return WriteFile(port, data, size, nullptr, io);
  }
  BOOL Read(HANDLE port, void* data, DWORD size, OVERLAPPED* io) override {
    return ReadFile(port, data, size, nullptr, io);
  }
  BOOL SetMask(HANDLE port, DWORD events) override { return SetCommMask(port, events); }
  BOOL WaitEvent(HANDLE port, DWORD* events, OVERLAPPED* io) override { return WaitCommEvent(port, events, io); }
  BOOL Result(HANDLE port, OVERLAPPED* io, DWORD* transferred, DWORD milliseconds) override {
    // FALSE makes the wait non-alertable: an APC ending it early would look to PortIo::Finish like
    // a finished operation. Pass a nonzero limit, since 0 reports ERROR_IO_INCOMPLETE, not
    // WAIT_TIMEOUT.
    return GetOverlappedResultEx(port, io, transferred, milliseconds, FALSE);
  }
  // A null |io| would cancel all of the port's pending operations.
  BOOL Cancel(HANDLE port, OVERLAPPED* io) override { return CancelIoEx(port, io); }
  BOOL ClearError(HANDLE port, DWORD* errors, COMSTAT* status) override {
    return ClearCommError(port, errors, status);
  }
  BOOL Purge(HANDLE port, DWORD flags) override { return PurgeComm(port, flags); }
  BOOL Close(HANDLE port) override { return CloseHandle(port); }
  ULONGLONG Now() override { return GetTickCount64(); }
  void Wait(DWORD milliseconds) override { Sleep(milliseconds); }
};

}  // namespace

SerialPortApi& SystemSerialPortApi() {
  // Never destroyed: a worker may still use it while the program exits.
  static Kernel32SerialPorts& api = *new Kernel32SerialPorts;
  return api;
}

}  // namespace host
