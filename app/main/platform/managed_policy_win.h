// The machine policy in the registry: the form that Windows machines use,
// written by Group Policy (the ADMX templates) or by the installer's properties.
#pragma once

#include <windows.h>

#include <string>

#include "platform_components.h"

namespace app::platform {

inline constexpr wchar_t kMachinePolicyKey[] = L"SOFTWARE\\Policies\\Tillbrio";

// The policy under |root|\|subkey| (its 64-bit view). A missing key gives no
// policy; the address counts only as a REG_SZ of 1 to 1023 characters of valid
// text, the lock only as a REG_DWORD (any value but 0 locks).
ManagedPolicy readManagedPolicyKey(HKEY root, const std::wstring& subkey);

}  // namespace app::platform
