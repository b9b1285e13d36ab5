// The MS-DOS device name list in memory. Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "host/printer/win/dos_device_names.h"

namespace host {

class FakeDosDeviceNames final : public DosDeviceNames {
 public:
  // Device names, in the order Windows returns them.
  void AddName(std::wstring name) { names_.push_back(std::move(name)); }
  // The next query fails as QueryDosDeviceW does.
  void FailNext() { fail_next_ = true; }
  // The list takes |units| units whatever names it holds, for a list too long
  // to build: a query with a smaller buffer fails as too small.
  void SetListUnits(DWORD units) { list_units_ = units; }

  // The buffer size offered to each query, in order.
  const std::vector<DWORD>& offered_units() const { return offered_units_; }

  DWORD Query(wchar_t* buffer, DWORD units) override;

 private:
  std::vector<std::wstring> names_;
  bool fail_next_ = false;
  DWORD list_units_ = 0;
  std::vector<DWORD> offered_units_;
};

}  // namespace host
