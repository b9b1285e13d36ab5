// The machine policy as Linux keeps it: a JSON file that the administrator owns.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "managed_policy.h"
#include "managed_policy_cases.h"
#include "shell_fixture.h"

namespace app::testing {
namespace {

// The kind decides the JSON type, which the wrong-type cases rely on: Number(1) becomes 1,
// Switch(true) becomes true and Text("1") stays a string.
nlohmann::json Json(const PolicyValue& value) {
  switch (value.kind) {
    case PolicyValue::Kind::kText: return value.text;
    case PolicyValue::Kind::kNumber: return value.number;
    case PolicyValue::Kind::kSwitch: return value.number != 0;
  }
  return nullptr;
}

TEST(ManagedPolicyFile, ReadsTheCasesOfBothPlatforms) {
  for (const PolicyCase& c : PolicyCases()) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const auto file = folder.path() / "policies.json";
    if (c.present) {
      nlohmann::json object = nlohmann::json::object();
      // An unset optional leaves its key out altogether instead of writing null.
      if (c.address) object[kPolicyShopAddress] = Json(*c.address);
      if (c.lock) object[kPolicyLockAddress] = Json(*c.lock);
      // It is added in each case with a file, so "empty policy" is written as {"AutoStart":true},
      // not {}.
      object["AutoStart"] = true;  // a member that the program does not read
      WriteFile(file, object.dump());
    }
    EXPECT_EQ(readManagedPolicyFile(file), c.expected);
  }
}

TEST(ManagedPolicyFile, AFileThatIsNoPolicyGivesNone) {
  // The third and fourth are valid JSON but not objects. The fifth lacks only its closing brace:
  // the complete address before the break must not be kept.
  const char* const contents[] = {"", "{", "[\"ShopAddress\"]", "\"https://caisse.example/boutiques/sud/connexion\"",
                                  "{\"ShopAddress\": \"https://caisse.example/boutiques/sud/connexion\"",
                                  "\xff\xfe{}"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    TemporaryFolder folder;
    WriteFile(folder.path() / "policies.json", content);
    EXPECT_EQ(readManagedPolicyFile(folder.path() / "policies.json"), ManagedPolicy{});
  }
  // Here the path exists but is a directory, which must also give the empty policy.
  TemporaryFolder folder;
  std::filesystem::create_directories(folder.path() / "policies.json");
  EXPECT_EQ(readManagedPolicyFile(folder.path() / "policies.json"), ManagedPolicy{}) << "a folder";
}

}  // namespace
}  // namespace app::testing
