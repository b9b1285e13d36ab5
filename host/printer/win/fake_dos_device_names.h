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

  int query_count() const { return query_count_; }
  DWORD last_buffer_units() const { return last_buffer_units_; }

  DWORD Query(wchar_t* buffer, DWORD units) override;

 private:
  std::vector<std::wstring> names_;
  bool fail_next_ = false;
  int query_count_ = 0;
  DWORD last_buffer_units_ = 0;
};

}  // namespace host
