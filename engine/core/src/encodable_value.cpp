/*
 * Keeps map entries in a flat sequence that is searched from the front with the value type's own
 * equality, and turns a value into readable text. Set keeps keys unique by replacing in place,
 * while AppendUnchecked leaves that duty to its caller, so a lookup returns the first match.
 * DebugString opens a stream and hands it to Render, which picks a form for the held alternative
 * and calls itself for the items of lists and maps.
 */
#include "engine/encodable_value.h"

#include <cstdio>
#include <sstream>

namespace engine {

EncodableMap::EncodableMap() = default;
// Goes through Set, so for a repeated key the later value wins but keeps the position of the
// first.
EncodableMap::EncodableMap(std::initializer_list<Entry> entries) {
  for (const auto& entry : entries) Set(entry.first, entry.second);
}
EncodableMap::EncodableMap(const EncodableMap&) = default;
EncodableMap::EncodableMap(EncodableMap&&) noexcept = default;
EncodableMap& EncodableMap::operator=(const EncodableMap&) = default;
EncodableMap& EncodableMap::operator=(EncodableMap&&) noexcept = default;
EncodableMap::~EncodableMap() = default;

// Scans all entries for an equal key, so filling a map of n entries this way takes quadratic time.
void EncodableMap::Set(EncodableValue key, EncodableValue value) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// Skips the scan for an equal key: the caller must know that the key is new. A duplicate would
// stay hidden behind the first entry in Find, yet count in comparisons and in the rendered text.
void EncodableMap::AppendUnchecked(EncodableValue key, EncodableValue value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

// The result points into the map's own storage, so it must not be kept across a change to the map.
const EncodableValue* EncodableMap::Find(const EncodableValue& key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// Compares the text in place without building a value for the key; entries with a key of another
// type are passed over.
const EncodableValue* EncodableMap::Find(const char* key) const {
  for (const auto& entry : entries_) {
    const auto* text = entry.first.GetIf<std::string>();
    if (text && *text == key) return &entry.second;
  }
  return nullptr;
}

// Order counts: the same pairs inserted in a different order compare unequal.
bool operator==(const EncodableMap& a, const EncodableMap& b) { return a.entries_ == b.entries_; }

// Accepts either integer width and widens to 64 bits. For other types it returns false and leaves
// *out untouched.
bool EncodableValue::GetInteger(int64_t* out) const {
  if (const auto* v = GetIf<int32_t>()) {
    *out = *v;
    return true;
  }
  if (const auto* v = GetIf<int64_t>()) {
    *out = *v;
    return true;
  }
  return false;
}

namespace {

void Render(const EncodableValue& value, std::ostringstream& out);

template <typename T>
void RenderNumbers(const std::vector<T>& items, const char* kind, std::ostringstream& out) {
  out << kind << "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out << ", ";
    // Streamed as it is, a uint8_t would come out as a character: 65 would print as A.
    if constexpr (std::is_same_v<T, uint8_t>) {
      out << static_cast<int>(items[i]);
    } else {
      out << items[i];
    }
    // A list of 41 items shows the first 32 and then the total; one of 40 is still shown in full.
    if (i == 31 && items.size() > 40) {
      out << ", ... (" << items.size() << " items)";
      break;
    }
  }
  out << "]";
}

void Render(const EncodableValue& value, std::ostringstream& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out << "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out << (v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, int32_t>) {
          // The suffix tells the two integer widths apart, since 5i32 and 5i64 are different
          // values to operator==.
          out << v << "i32";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out << v << "i64";
        } else if constexpr (std::is_same_v<T, double>) {
          out << v;
        } else if constexpr (std::is_same_v<T, std::string>) {
          out << '"' << v << '"';
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          RenderNumbers(v, "u8", out);
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          RenderNumbers(v, "i32", out);
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          RenderNumbers(v, "i64", out);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          RenderNumbers(v, "f64", out);
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          out << "[";
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out << ", ";
            Render(v[i], out);
          }
          out << "]";
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          out << "{";
          bool first = true;
          for (const auto& [key, item] : v) {
            if (!first) out << ", ";
            first = false;
            Render(key, out);
            out << ": ";
            Render(item, out);
          }
          out << "}";
        }
      },
      static_cast<const EncodableVariant&>(value));
}

}  // namespace

std::string DebugString(const EncodableValue& value) {
  std::ostringstream out;
  Render(value, out);
  return out.str();
}

}  // namespace engine
