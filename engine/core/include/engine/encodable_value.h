// The values that travel on method channels between the host and the app.
//
// A value is null, a boolean, a 32- or 64-bit integer, a double, a UTF-8 text, a
// byte buffer, a typed list of int32 / int64 / float64, a list of values, or a map
// from values to values. Maps keep their insertion order: the order in which
// entries were written is the order in which they are encoded and read back,
// because peers rely on key order (device records, bridge responses).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

class EncodableValue;

// An insertion-ordered map. Lookups are linear: channel maps hold a handful of
// entries, and keeping the order matters more than lookup speed.
class EncodableMap {
 public:
  using Entry = std::pair<EncodableValue, EncodableValue>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  EncodableMap();
  EncodableMap(std::initializer_list<Entry> entries);
  EncodableMap(const EncodableMap&);
  EncodableMap(EncodableMap&&) noexcept;
  EncodableMap& operator=(const EncodableMap&);
  EncodableMap& operator=(EncodableMap&&) noexcept;
  ~EncodableMap();

  // Sets the value under |key|: replaces it in place if the key is present,
  // appends the entry otherwise.
  void Set(EncodableValue key, EncodableValue value);
  // Appends without looking for the key; for callers that know it is new.
  void AppendUnchecked(EncodableValue key, EncodableValue value);
  // The value under |key|, or nullptr.
  const EncodableValue* Find(const EncodableValue& key) const;
  const EncodableValue* Find(const char* key) const;
  bool Contains(const EncodableValue& key) const { return Find(key) != nullptr; }

  // Defined below, once EncodableValue is complete.
  size_t size() const;
  bool empty() const;
  void reserve(size_t n);
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  // Two maps are equal when they hold the same entries in the same order.
  friend bool operator==(const EncodableMap& a, const EncodableMap& b);

 private:
  std::vector<Entry> entries_;
};

using EncodableList = std::vector<EncodableValue>;

using EncodableVariant = std::variant<std::monostate,  // null
                                      bool,
                                      int32_t,
                                      int64_t,
                                      double,
                                      std::string,  // UTF-8
                                      std::vector<uint8_t>,
                                      std::vector<int32_t>,
                                      std::vector<int64_t>,
                                      std::vector<double>,
                                      EncodableList,
                                      EncodableMap>;

class EncodableValue : public EncodableVariant {
 public:
  // One constructor per kind, rather than the variant's converting constructor,
  // so that the recursive type stays simple for every compiler and a text
  // literal is a text, never a boolean.
  EncodableValue() = default;
  EncodableValue(std::monostate) {}
  EncodableValue(bool v) : EncodableVariant(std::in_place_type<bool>, v) {}
  EncodableValue(int32_t v) : EncodableVariant(std::in_place_type<int32_t>, v) {}
  EncodableValue(int64_t v) : EncodableVariant(std::in_place_type<int64_t>, v) {}
  EncodableValue(double v) : EncodableVariant(std::in_place_type<double>, v) {}
  EncodableValue(const char* v) : EncodableVariant(std::in_place_type<std::string>, v) {}
  EncodableValue(std::string v) : EncodableVariant(std::in_place_type<std::string>, std::move(v)) {}
  EncodableValue(std::vector<uint8_t> v) : EncodableVariant(std::in_place_type<std::vector<uint8_t>>, std::move(v)) {}
  EncodableValue(std::vector<int32_t> v) : EncodableVariant(std::in_place_type<std::vector<int32_t>>, std::move(v)) {}
  EncodableValue(std::vector<int64_t> v) : EncodableVariant(std::in_place_type<std::vector<int64_t>>, std::move(v)) {}
  EncodableValue(std::vector<double> v) : EncodableVariant(std::in_place_type<std::vector<double>>, std::move(v)) {}
  EncodableValue(EncodableList v) : EncodableVariant(std::in_place_type<EncodableList>, std::move(v)) {}
  EncodableValue(EncodableMap v) : EncodableVariant(std::in_place_type<EncodableMap>, std::move(v)) {}
  EncodableValue(const EncodableValue&) = default;
  EncodableValue(EncodableValue&&) noexcept = default;
  EncodableValue& operator=(const EncodableValue&) = default;
  EncodableValue& operator=(EncodableValue&&) noexcept = default;

  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }
  template <typename T>
  bool Is() const {
    return std::holds_alternative<T>(*this);
  }
  template <typename T>
  const T* GetIf() const {
    return std::get_if<T>(this);
  }
  template <typename T>
  T* GetIf() {
    return std::get_if<T>(this);
  }
  // The integer held as int32 or int64, or nullptr-like failure through |ok|.
  bool GetInteger(int64_t* out) const;

  friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
    return static_cast<const EncodableVariant&>(a) == static_cast<const EncodableVariant&>(b);
  }
  friend bool operator!=(const EncodableValue& a, const EncodableValue& b) { return !(a == b); }
};

inline size_t EncodableMap::size() const { return entries_.size(); }
inline bool EncodableMap::empty() const { return entries_.empty(); }
inline void EncodableMap::reserve(size_t n) { entries_.reserve(n); }
inline EncodableMap::const_iterator EncodableMap::begin() const { return entries_.begin(); }
inline EncodableMap::const_iterator EncodableMap::end() const { return entries_.end(); }
inline EncodableMap::iterator EncodableMap::begin() { return entries_.begin(); }
inline EncodableMap::iterator EncodableMap::end() { return entries_.end(); }

// A readable rendering for test failures and diagnostics (never shown to users).
std::string DebugString(const EncodableValue& value);

}  // namespace engine
