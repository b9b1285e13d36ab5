/*
 * Turns JSON text into engine values and engine values back into JSON text. Reading goes through
 * one Parser per text, a recursive descent over a single cursor that stops at the first error and
 * hands back its message in place of a value. Writing goes through Encode, which walks a value and
 * appends to one output string, giving up when the nesting is too deep. Both directions share the
 * same depth limit and the same UTF-8 check. Reading refuses malformed UTF-8, while writing
 * replaces it, so a string coming from the app cannot make encoding fail.
 */
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace webview {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

// Up to this bound each whole number has a double of its own; 2^53 + 1 already rounds to 2^53.
constexpr double kMaxSafeInteger = 9007199254740992.0;  // 2^53

// Expects a code point that is not a surrogate; ParseString puts U+FFFD in place of lone
// surrogates before calling. The lead byte carries the length and the top bits, each following
// byte six more: U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at |s[i]|, or 0 when it is not one
// (truncated, overlong, surrogate or above U+10FFFF).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop below, which reads the n - 1 following bytes without looking at the
  // end of the text.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // Smallest code point that needs a sequence of n bytes, indexed by n. The bytes C0 80 decode to
  // 0 with n = 2, which is below 0x80, so this overlong form is refused.
  static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Good for one Run, since the cursor and the error are not reset. Each parsing method starts with
// the cursor on the first character of its construct and, on success, leaves it just after the
// last one. On failure it returns false, and the cursor and the output hold nothing usable.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::variant<EncodableValue, std::string> Run() {
    EncodableValue value;
    SkipSpace();
    if (!ParseValue(value, 0)) return error_;
    SkipSpace();
    // One value must fill the whole text, surrounding white space aside: "1 2" is refused here. It
    // is also what catches "01", where ParseNumber stops after the 0.
    if (pos_ != s_.size()) return std::string("texte en trop après la valeur JSON");
    return value;
  }

 private:
  // Returns false so that callers can fail in one statement. The first reason is kept, being the
  // one closest to the problem, even if an outer level were to report another.
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  bool Literal(std::string_view word) {
    // substr shortens itself at the end of the text, so a cut word such as "tru" compares unequal
    // instead of being read past the end.
    if (s_.substr(pos_, word.size()) != word) return Fail("valeur JSON invalide");
    pos_ += word.size();
    return true;
  }

  // |depth| counts the containers around this value. Scalars leave it unchanged and each object or
  // array adds one, which bounds the recursion and so the stack that a deeply nested message can
  // use.
  bool ParseValue(EncodableValue& out, int depth) {
    if (pos_ >= s_.size()) return Fail("JSON tronqué");
    switch (s_[pos_]) {
      case '{':
        return ParseObject(out, depth + 1);
      case '[':
        return ParseArray(out, depth + 1);
      case '"': {
        std::string text;
        if (!ParseString(text)) return false;
        out = EncodableValue(std::move(text));
        return true;
      }
      case 't':
        out = EncodableValue(true);
        return Literal("true");
      case 'f':
        out = EncodableValue(false);
        return Literal("false");
      case 'n':
        out = EncodableValue();
        return Literal("null");
      default:
        // Any other character lands here, including a stray "]" or "}", and ParseNumber refuses it
        // for want of a digit.
        return ParseNumber(out);
    }
  }

  bool ParseObject(EncodableValue& out, int depth) {
    if (depth > kMaxJsonDepth) return Fail("JSON trop imbriqué");
    ++pos_;
    EncodableMap map;
    SkipSpace();
    // The empty object is settled before the loop, because inside it a key is mandatory. That is
    // also why a trailing comma fails: after the comma in {"a":1,} the loop finds "}" where it
    // wants a quote.
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      out = EncodableValue(std::move(map));
      return true;
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("clé JSON attendue");
      std::string key;
      if (!ParseString(key)) return false;
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("« : » attendu");
      ++pos_;
      SkipSpace();
      EncodableValue value;
      if (!ParseValue(value, depth)) return false;
      // A repeated key keeps its first place and its last value, as JSON.parse does.
      map.Set(EncodableValue(std::move(key)), std::move(value));
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        out = EncodableValue(std::move(map));
        return true;
      }
      return Fail("« , » ou « } » attendu");
    }
  }

  bool ParseArray(EncodableValue& out, int depth) {
    if (depth > kMaxJsonDepth) return Fail("JSON trop imbriqué");
    ++pos_;
    EncodableList list;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      out = EncodableValue(std::move(list));
      return true;
    }
    for (;;) {
      SkipSpace();
      // The element is parsed in place to avoid a move. The reference stays valid because nested
      // arrays fill lists of their own and this one grows again only on the next turn.
      list.emplace_back();
      if (!ParseValue(list.back(), depth)) return false;
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        out = EncodableValue(std::move(list));
        return true;
      }
      return Fail("« , » ou « ] » attendu");
    }
  }

  bool Hex4(uint32_t& out) {
    if (pos_ + 4 > s_.size()) return Fail("échappement \\u tronqué");
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= c - '0';
      else if (c >= 'a' && c <= 'f') out |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') out |= c - 'A' + 10;
      else return Fail("échappement \\u invalide");
    }
    return true;
  }

  // Appends the decoded text to |out|, which callers pass in empty. The cursor must stand on the
  // opening quote. Each turn copies a plain run and then handles the one thing that ended it: the
  // closing quote, an escape, a multi-byte sequence or an error.
  bool ParseString(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      // A run of printable ASCII (the bulk of most texts: all of a ticket's
      // base64) is taken whole.
      size_t plain = pos_;
      while (plain < s_.size()) {
        const unsigned char d = static_cast<unsigned char>(s_[plain]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++plain;
      }
      out.append(s_.data() + pos_, plain - pos_);
      pos_ = plain;
      if (pos_ >= s_.size()) return Fail("texte JSON non terminé");
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail("caractère de contrôle dans un texte JSON");
      if (c != '\\') {
        // Multi-byte text is copied as it stands once checked, so strings in a parsed value hold
        // valid UTF-8.
        const size_t n = Utf8SequenceLength(s_, pos_);
        if (n == 0) return Fail("UTF-8 invalide");
        out.append(s_.substr(pos_, n));
        pos_ += n;
        continue;
      }
      if (++pos_ >= s_.size()) return Fail("échappement tronqué");
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (s_.substr(pos_, 2) == "\\u") {
              pos_ += 2;
              if (!Hex4(low)) return false;
              if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              } else {
                // A lone high surrogate followed by another escape: keep both,
                // each lone surrogate as U+FFFD, as a JavaScript string would
                // show it once encoded to UTF-8.
                AppendUtf8(out, 0xFFFD);
                cp = (low >= 0xD800 && low <= 0xDFFF) ? 0xFFFD : low;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return Fail("échappement JSON invalide");
      }
    }
  }

  // Whole numbers within +-2^53 become integers (int32 when they fit), others
  // doubles. |d| is the number as JavaScript holds it.
  static void SetNumber(EncodableValue& out, double d) {
    // The range test comes before the cast because converting a double outside int64 is undefined.
    // The form in the text does not matter: 1e3 and 1000.0 both give the int32 1000, while 3e9
    // gives an int64.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kMaxSafeInteger) {
      const auto whole = static_cast<int64_t>(d);
      if (whole >= INT32_MIN && whole <= INT32_MAX) {
        out = EncodableValue(static_cast<int32_t>(whole));
      } else {
        out = EncodableValue(whole);
      }
    } else {
      out = EncodableValue(d);
    }
  }

  // Checks the JSON grammar by hand first, since std::from_chars alone would also take forms that
  // JSON forbids, such as "1." or "inf". The conversion then runs on the slice already accepted.
  bool ParseNumber(EncodableValue& out) {
    const size_t start = pos_;
    const auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    // A leading zero stands alone: no further digit is taken, and the caller then trips over what
    // follows it.
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return Fail("valeur JSON invalide");
    }
    bool plain = true;  // no fraction, no exponent
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      plain = false;
      if (digits() == 0) return Fail("nombre JSON invalide");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      plain = false;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) return Fail("nombre JSON invalide");
    }
    const std::string_view number = s_.substr(start, pos_ - start);
    // Plain integers, the bulk of a ticket, skip std::from_chars, and the
    // small ones, every byte of a ticket, the trip through a double.
    if (plain && number.size() <= 16) {
      // At most 16 characters means at most 9999999999999999, far below the int64 limit, so the
      // sum cannot overflow.
      int64_t whole = 0;
      for (char c : number) {
        if (c != '-') whole = whole * 10 + (c - '0');
      }
      if (number[0] == '-') whole = -whole;
      if (whole >= INT32_MIN && whole <= INT32_MAX) {
        out = EncodableValue(static_cast<int32_t>(whole));
      } else {
        // Larger values go through a double on purpose, to round as they do in JavaScript:
        // 9007199254740993 arrives as 9007199254740992.
        SetNumber(out, static_cast<double>(whole));
      }
      return true;
    }
    // std::from_chars always reads "." as the decimal point, where strtod
    // follows the process's numeric locale (set from the user's settings by
    // GTK, and by the C runtime's setlocale wherever someone calls it).
    double d = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), d);
    if (error == std::errc::result_out_of_range) {
      d = OutOfRange(number);
    } else if (error != std::errc() || end != number.data() + number.size()) {
      return Fail("nombre JSON invalide");
    }
    SetNumber(out, d);
    return true;
  }

  // The value that JavaScript gives a number too large or too small for a
  // double, which std::from_chars leaves unset: +-Infinity when its first
  // significant digit stands above the units, +-0 otherwise. |number| is valid
  // JSON with at least one non-zero digit (a zero is never out of range).
  static double OutOfRange(std::string_view number) {
    // For 1e400 the order is 1 and the sum 401, hence infinity; for 0.001e-400 the order is -2 and
    // the sum -402, hence zero.
    const bool negative = number[0] == '-';
    // The power of ten of the first significant digit, plus one, before the exponent.
    int64_t order = 0;
    bool point = false;
    bool significant = false;
    size_t i = negative ? 1 : 0;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
      const char c = number[i];
      if (c == '.') {
        point = true;
      } else if (!significant && c == '0') {
        // Zeros before the first significant digit count only after the point, each pushing that
        // digit one place further down.
        if (point) --order;
      } else {
        significant = true;
        if (!point) ++order;
      }
    }
    int64_t exponent = 0;
    if (i < number.size()) {
      ++i;
      const bool exponent_negative = i < number.size() && number[i] == '-';
      // The sign is skipped by hand because std::from_chars does not accept a "+".
      if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
      // An exponent beyond int64 decides the result by its sign alone.
      if (std::from_chars(number.data() + i, number.data() + number.size(), exponent).ec != std::errc())
        exponent = INT64_MAX / 2;
      if (exponent_negative) exponent = -exponent;
      // Half the int64 range leaves room to add |order|, which is bounded by the length of the
      // text, without overflow.
      exponent = std::clamp<int64_t>(exponent, -(INT64_MAX / 2), INT64_MAX / 2);
    }
    const double magnitude = order + exponent > 0 ? HUGE_VAL : 0.0;
    return negative ? -magnitude : magnitude;
  }

  std::string_view s_;
  // Next character to read; it never passes the end of the text, which the substr calls rely on.
  size_t pos_ = 0;
  std::string error_;
};

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t n = Utf8SequenceLength(text, i);
      // Only one byte is skipped, so reading resumes at the very next one and valid text after a
      // bad byte survives. A cut sequence E2 82 therefore yields two replacement characters.
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void AppendDouble(std::string& out, double d) {
  // JSON has no spelling for infinities and NaN, so they turn into null, as JSON.stringify does. A
  // number that overflowed while parsing thus comes back as null.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buffer[32];
  // Gives the shortest digits that read back as the same double, whatever the locale; the longest
  // such text is 24 characters, so the buffer suffices. A whole double such as 1.0 is written "1"
  // and parses back as an integer.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  out.append(buffer, result.ptr);
}

template <typename T>
void AppendNumbers(std::string& out, const std::vector<T>& numbers) {
  out += '[';
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i) out += ',';
    if constexpr (std::is_floating_point_v<T>) {
      AppendDouble(out, numbers[i]);
    } else {
      out += std::to_string(static_cast<int64_t>(numbers[i]));
    }
  }
  out += ']';
}

// Appends as it goes, so on false |out| holds a broken fragment that the caller must drop.
bool Encode(std::string& out, const EncodableValue& value, int depth) {
  // The outermost value has depth 0, so a scalar inside as many containers as the limit allows
  // still passes. That matches the parser's count: whatever it accepts is not too deep to encode.
  if (depth > kMaxJsonDepth) return false;
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
          // An int64 is written with all its digits, even beyond 2^53, where a JavaScript reader
          // would round it.
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          AppendDouble(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendQuoted(out, v);
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          out += '[';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            if (!Encode(out, v[i], depth + 1)) return false;
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          out += '{';
          bool first = true;
          for (const auto& [key, item] : v) {
            if (!first) out += ',';
            first = false;
            if (const auto* text = key.template GetIf<std::string>()) {
              AppendQuoted(out, *text);
            } else {
              // JSON keys must be strings, so another kind of key is encoded on its own and its
              // JSON text becomes the key: 5 gives "5" and the list [1] gives "[1]".
              std::string key_json;
              if (!Encode(key_json, key, depth + 1)) return false;
              AppendQuoted(out, key_json);
            }
            out += ':';
            if (!Encode(out, item, depth + 1)) return false;
          }
          out += '}';
        } else {
          AppendNumbers(out, v);  // byte buffers and typed lists
        }
        return true;
      },
      static_cast<const engine::EncodableVariant&>(value));
}

}  // namespace

// The size limit applies before any parsing work. The result owns its strings, so |text| need not
// outlive the call. Empty or blank text is an error, not null.
std::variant<EncodableValue, std::string> ParseJson(std::string_view text) {
  if (text.size() > kMaxJsonBytes) return std::string("message trop volumineux");
  return Parser(text).Run();
}

// Yields nullopt when the value is nested too deeply, and the partial text is discarded with it.
std::optional<std::string> EncodeJson(const EncodableValue& value) {
  std::string out;
  if (!Encode(out, value, 0)) return std::nullopt;
  return out;
}

std::string JsonQuote(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

}  // namespace webview
