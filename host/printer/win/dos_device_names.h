// The MS-DOS device name list of Windows (QueryDosDeviceW without a device name),
// behind one small interface so that discovery can be tested with port names of
// every form against FakeDosDeviceNames.
#pragma once

#include <windows.h>

namespace host {

class DosDeviceNames {
 public:
  virtual ~DosDeviceNames() = default;

  // Fills |buffer| (|units| UTF-16 units) with every device name, each ended by a
  // zero unit, the list ended by an empty name. Returns the number of units
  // stored, or 0 on failure, with the thread's last error set as QueryDosDeviceW
  // sets it (ERROR_INSUFFICIENT_BUFFER when the list does not fit).
  virtual DWORD Query(wchar_t* buffer, DWORD units) = 0;
};

// The real QueryDosDeviceW. Lives until the process ends, past the
// destruction of static objects, since printer workers may outlive main.
DosDeviceNames& SystemDosDeviceNames();

}  // namespace host
