#include "managed_policy.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace app {
namespace {

// Far more than any sign-in link: a larger file is not a policy of ours.
constexpr std::uintmax_t kLargestPolicyFile = 64 * 1024;
// The longest text that a Group Policy text value holds; both platforms keep to it.
constexpr size_t kLongestPolicyText = 1023;

}  // namespace

ManagedPolicy parseManagedPolicy(std::string_view json) {
  ManagedPolicy policy;
  auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return policy;
  if (auto address = parsed.find(kPolicyShopAddress);
      address != parsed.end() && address->is_string() && !address->get_ref<const std::string&>().empty() &&
      address->get_ref<const std::string&>().size() <= kLongestPolicyText)
    policy.shopAddress = address->get<std::string>();
  if (auto lock = parsed.find(kPolicyLockAddress); lock != parsed.end() && lock->is_boolean())
    policy.lockAddress = lock->get<bool>();
  return policy;
}

ManagedPolicy readManagedPolicyFile(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kLargestPolicyFile) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return {};
  return parseManagedPolicy(bytes.str());
}

}  // namespace app
