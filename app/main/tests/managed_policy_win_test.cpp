// The machine policy as Windows keeps it: values under a registry key, here one
// of the test's own under HKEY_CURRENT_USER, so that no other program that runs
// meanwhile finds a policy.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "managed_policy_cases.h"
#include "platform/managed_policy_win.h"

namespace app::testing {
namespace {

// Stores policy values under a registry subkey named after the process, reads them back through
// readManagedPolicyKey and compares the result with what each case expects. The first test walks
// the shared case table and writes through SetValue, which picks the registry type and widens text
// with Wide. The second writes raw bytes itself, because it needs control over the terminator.
// Each case must start from a subkey without leftovers, so both tests delete the tree around their
// cases.
std::wstring Wide(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

void SetValue(HKEY key, const char* name, const PolicyValue& value) {
  const std::wstring wide_name = Wide(name);
  // The kind decides the registry type, so a case can also store a value under a type other than
  // the one its name suggests.
  if (value.kind == PolicyValue::Kind::kText) {
    const std::wstring text = Wide(value.text);
    // The size is in bytes and counts the terminating null: "abc" is stored as (3 + 1) * 2 = 8
    // bytes.
    ASSERT_EQ(RegSetValueExW(key, wide_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  } else {
    const DWORD number = value.number;
    ASSERT_EQ(RegSetValueExW(key, wide_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                             sizeof(number)),
              ERROR_SUCCESS);
  }
}

TEST(ManagedPolicyKey, ReadsTheCasesOfBothPlatforms) {
  const std::wstring subkey = L"Software\\TillbrioPolicyTest" + std::to_wstring(GetCurrentProcessId());
  for (const PolicyCase& c : PolicyCases()) {
    SCOPED_TRACE(c.name);
    // Without this, an address from the previous case would survive into one that sets none. The
    // result is ignored because the key may not exist yet.
    RegDeleteTreeW(HKEY_CURRENT_USER, subkey.c_str());
    if (c.present) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                nullptr, &key, nullptr),
                ERROR_SUCCESS);
      // An unset optional writes no value at all, which differs from writing an empty one.
      if (c.address) SetValue(key, kPolicyShopAddress, *c.address);
      if (c.lock) SetValue(key, kPolicyLockAddress, *c.lock);
      SetValue(key, "AutoStart", Switch(true));  // a value that the program does not read
      RegCloseKey(key);
    }
    EXPECT_EQ(platform::readManagedPolicyKey(HKEY_CURRENT_USER, subkey), c.expected);
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, subkey.c_str());
}

TEST(ManagedPolicyKey, AnAddressWithoutItsTerminatorOrWithBrokenTextIsHandled) {
  const std::wstring subkey = L"Software\\TillbrioPolicyTest" + std::to_wstring(GetCurrentProcessId());
  const std::wstring site = L"https://caisse.example/boutiques/sud/connexion";
  struct Case {
    const char* name;
    std::wstring stored;
    bool terminated;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"without terminator", site, false, "https://caisse.example/boutiques/sud/connexion"},
      {"with terminator", site, true, "https://caisse.example/boutiques/sud/connexion"},
      {"unpaired surrogate", L"https://caisse.example/\xd800", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The registry keeps exactly the byte count given and adds no null. The 46 characters of the
    // site take 92 bytes without the terminator and 94 with it.
    const DWORD bytes = static_cast<DWORD>((c.stored.size() + (c.terminated ? 1 : 0)) * sizeof(wchar_t));
    ASSERT_EQ(RegSetValueExW(key, L"ShopAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.stored.c_str()), bytes),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // A lone high surrogate has no UTF-8 form, so that case expects no address rather than a
    // shortened one.
    EXPECT_EQ(platform::readManagedPolicyKey(HKEY_CURRENT_USER, subkey).shopAddress, c.expected);
    RegDeleteTreeW(HKEY_CURRENT_USER, subkey.c_str());
  }
}

}  // namespace
}  // namespace app::testing
