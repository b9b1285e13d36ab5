// The machine policy as a file: the form that Linux machines use, one JSON
// object such as {"ShopAddress": "https://…", "LockAddress": true}.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform_components.h"

namespace app {

// Where Linux keeps the policy; it belongs to the administrator (root).
inline constexpr char kMachinePolicyFile[] = "/etc/tillbrio/policies.json";

// The policy that |json| holds. Text that is not a JSON object gives no policy;
// a member of the wrong type (an address that is not a string of 1 to 1023
// bytes, a lock that is not a boolean) counts as not set; other members are
// ignored.
ManagedPolicy parseManagedPolicy(std::string_view json);

// The policy in |file|; a missing or unreadable file gives no policy.
ManagedPolicy readManagedPolicyFile(const std::filesystem::path& file);

}  // namespace app
