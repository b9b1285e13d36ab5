// The machine policies that both platforms read the same way, each written in
// its platform's form (a JSON file on Linux, registry values on Windows).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform_components.h"

namespace app::testing {

// One value as an administrator may have set it.
struct PolicyValue {
  enum class Kind { kText, kNumber, kSwitch } kind;
  std::string text;    // kText
  unsigned number = 0;  // kNumber; kSwitch: 0 is off, anything else on
};

inline PolicyValue Text(std::string text) { return {PolicyValue::Kind::kText, std::move(text)}; }
inline PolicyValue Number(unsigned number) { return {PolicyValue::Kind::kNumber, {}, number}; }
inline PolicyValue Switch(bool on) { return {PolicyValue::Kind::kSwitch, {}, on ? 1u : 0u}; }

struct PolicyCase {
  const char* name;
  bool present;  // false: no policy at all (no file, no key)
  std::optional<PolicyValue> address;
  std::optional<PolicyValue> lock;
  ManagedPolicy expected;
};

inline const std::vector<PolicyCase>& PolicyCases() {
  static const std::string site = "https://caisse.example/boutiques/sud/connexion";
  static const std::vector<PolicyCase> cases = {
      {"no policy", false, {}, {}, {}},
      {"empty policy", true, {}, {}, {}},
      {"address", true, Text(site), {}, {site, false}},
      {"address and lock", true, Text(site), Switch(true), {site, true}},
      {"lock off", true, Text(site), Switch(false), {site, false}},
      {"lock alone", true, {}, Switch(true), {std::nullopt, true}},
      // The rules are the home controller's: any text is handed on as it is.
      {"text that is no address", true, Text("http://8.8.8.8/x"), {}, {"http://8.8.8.8/x", false}},
      {"accented text", true, Text("https://café.example/boutiques/sud/connexion"), {},
       {"https://café.example/boutiques/sud/connexion", false}},
      {"empty address", true, Text(""), Switch(true), {std::nullopt, true}},
      {"address of the wrong type", true, Number(1), Switch(true), {std::nullopt, true}},
      {"lock of the wrong type", true, Text(site), Text("1"), {site, false}},
      {"address too long for a policy", true, Text("https://" + std::string(1100, 'a') + ".example/"), {}, {}},
  };
  return cases;
}

}  // namespace app::testing
