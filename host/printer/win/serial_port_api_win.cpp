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
    DCB copy = dcb;
    return SetCommState(port, &copy);
  }
  BOOL SetTimeouts(HANDLE port, const COMMTIMEOUTS& timeouts) override {
    COMMTIMEOUTS copy = timeouts;
    return SetCommTimeouts(port, &copy);
  }
  BOOL Write(HANDLE port, const void* data, DWORD size, DWORD* written) override {
    return WriteFile(port, data, size, written, nullptr);
  }
  BOOL Close(HANDLE port) override { return CloseHandle(port); }
};

}  // namespace

SerialPortApi& SystemSerialPortApi() {
  static Kernel32SerialPorts api;
  return api;
}

}  // namespace host
