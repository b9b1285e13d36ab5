#include "host/printer/win/dos_device_names.h"

namespace host {
namespace {

class Kernel32DosDevices final : public DosDeviceNames {
 public:
  DWORD Query(wchar_t* buffer, DWORD units) override { return QueryDosDeviceW(nullptr, buffer, units); }
};

}  // namespace

DosDeviceNames& SystemDosDeviceNames() {
  // Never destroyed: a worker may still use it while the program exits.
  static Kernel32DosDevices& names = *new Kernel32DosDevices;
  return names;
}

}  // namespace host
