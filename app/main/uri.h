// A URI parsed with the generic syntax of RFC 3986 and normalised as it is parsed,
// so that two texts that name the same resource in the usual ways compare equal
// component by component, and the text form can be stored and compared as it is.
//
// What the parser accepts:
//   - Absolute URIs only: scheme ":" hier-part [ "?" query ] [ "#" fragment ].
//     A relative reference (no scheme) does not parse; every address the shell
//     handles carries a scheme.
//   - The scheme must follow the grammar (a letter, then letters, digits, "+",
//     "-", "."); it is lower-cased.
//   - The host is an IPv6 literal in brackets, or a registered name (which covers
//     IPv4 addresses). An IPv6 literal must follow RFC 3986 exactly (no zone
//     identifier); it is held without its brackets, written as browsers write it
//     (lower case, the longest run of zero pieces as "::", an IPv4-mapped
//     address in hex: "::ffff:c0a8:101"), so that it compares equal to the host
//     that a web view reports. IPvFuture
//     literals ("[v1.x]") are refused: no browser loads them. A registered name is
//     lower-cased; any ASCII character that the grammar does not allow in it, and a
//     "%" that does not start an escape, make the text unparsable, because a
//     browser would read such a host differently (a "\" ends the host for it).
//     Bytes from 0x80 up (UTF-8 of an international name) are percent-encoded.
//   - A "\" anywhere in the authority makes the text unparsable: browsers end
//     the authority there, so they would read another host or user information.
//   - The port is digits, possibly none ("host:" means no port), of value 0 to
//     65535; leading zeros are allowed. A larger port does not parse. A port equal
//     to the scheme's default (80 for "http", 443 for "https") is dropped.
//   - In the user information, path, query and fragment, every byte that the
//     grammar does not allow there (spaces, controls, non-ASCII bytes, "[", "]",
//     a "#" inside the fragment, a "%" that does not start an escape, ...) is
//     percent-encoded rather than refused.
//   - Everywhere, percent escapes are written with upper-case hex digits, and an
//     escape of an unreserved character (letters, digits, "-", ".", "_", "~") is
//     replaced by the character itself (RFC 3986, section 6.2.2.2).
//   - The path's dot segments are removed (RFC 3986, section 5.2.4), after the
//     escapes are normalised, so "%2E%2E" counts as "..".
//   - User information that is present but empty ("http://@host/") is the same
//     as none: the text form has no "@".
//
// The parser never throws and never crashes, whatever the bytes or the size: anything it
// cannot read is "nothing". Its work is linear in the length of the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct Uri {
  std::string scheme;    // Lower case, never empty.
  std::string userInfo;  // Normalised; empty when absent.
  std::string host;      // Lower case; an IPv6 literal without brackets; empty when absent.
  std::optional<std::uint16_t> port;  // Explicit port other than the scheme's default.
  std::string path;      // Normalised, without dot segments.
  std::string query;     // Normalised, without the "?".
  std::string fragment;  // Normalised, without the "#".
  bool hasAuthority = false;  // The text had "//" after the scheme.
  bool hasQuery = false;      // The text had a "?", even with nothing after it.
  bool hasFragment = false;   // The text had a "#", even with nothing after it.

  // Parses |text| as it stands (no trimming). Returns nothing for anything that is
  // not a URI as described above; never throws.
  [[nodiscard]] static std::optional<Uri> parse(std::string_view text) noexcept;

  // The explicit port, or else the scheme's default: 80 for "http", 443 for
  // "https", 0 for any other scheme.
  [[nodiscard]] int effectivePort() const noexcept;

  // The normalised serialisation: the components as held, an IPv6 host in
  // brackets, no default port. Parsing it again gives the same Uri.
  [[nodiscard]] std::string toString() const;

  friend bool operator==(const Uri&, const Uri&) = default;
};

}  // namespace app
