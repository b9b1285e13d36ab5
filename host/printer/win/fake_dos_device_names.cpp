/*
 * Answers a device-name query from names held in memory, or fails the way a test arranged.
 */
#include "host/printer/win/fake_dos_device_names.h"

namespace host {

DWORD FakeDosDeviceNames::Query(wchar_t* buffer, DWORD units) {
  offered_units_.push_back(units);
  if (fail_next_) {
    fail_next_ = false;
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  size_t needed = 1;  // the empty name that ends the list
  for (const auto& name : names_) needed += name.size() + 1;
  // Unless list_units_ asks for more, COM1 and LPT1 need 1 + 5 + 5 = 11 units: 11 fit, 10 fail.
  if (needed > units || list_units_ > units) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  wchar_t* cursor = buffer;
  for (const auto& name : names_) {
    name.copy(cursor, name.size());
    cursor += name.size();
    *cursor++ = L'\0';
  }
  *cursor = L'\0';
  return static_cast<DWORD>(needed);
}

}  // namespace host
