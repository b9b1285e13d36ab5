#include "uri.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace app {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexValue(unsigned char c) {
  if (isDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char toLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool isUnreserved(unsigned char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(unsigned char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

enum class Component { userInfo, path, query, fragment };

// Whether |c| may stand unencoded in |component| (RFC 3986, section 3).
bool mayStand(unsigned char c, Component component) {
  if (isUnreserved(c) || isSubDelim(c) || c == ':') return true;
  switch (component) {
    case Component::userInfo:
      return false;
    case Component::path:
      return c == '@' || c == '/';
    case Component::query:
    case Component::fragment:
      return c == '@' || c == '/' || c == '?';
  }
  return false;
}

void appendEscape(std::string& out, unsigned char c) {
  out += '%';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 15];
}

// Whether |text| holds a well-formed escape ("%" and two hex digits) at |i|.
bool escapeAt(std::string_view text, std::size_t i) {
  return text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]);
}

// Appends |text| normalised for |component|: escapes upper-cased, escapes of
// unreserved characters decoded, every other byte that may not stand encoded.
void appendNormalised(std::string& out, std::string_view text, Component component) {
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (escapeAt(text, i)) {
      const auto decoded = static_cast<unsigned char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      if (isUnreserved(decoded)) {
        out += static_cast<char>(decoded);
      } else {
        appendEscape(out, decoded);
      }
      i += 2;
    } else if (mayStand(c, component)) {
      out += static_cast<char>(c);
    } else {
      appendEscape(out, c);
    }
  }
}

// Normalises a registered name into |out|. Returns false when the name holds an
// ASCII character that a host may not hold, or a stray "%".
bool normaliseRegName(std::string_view text, std::string& out) {
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (escapeAt(text, i)) {
      const auto decoded = static_cast<unsigned char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      if (isUnreserved(decoded)) {
        out += toLower(decoded);
      } else {
        appendEscape(out, decoded);
      }
      i += 2;
    } else if (isUnreserved(c) || isSubDelim(c)) {
      out += toLower(c);
    } else if (c >= 0x80) {
      appendEscape(out, c);
    } else {
      return false;
    }
  }
  return true;
}

// dec-octet: 0 to 255 in decimal without leading zeros.
bool isDecOctet(std::string_view piece) {
  if (piece.empty() || piece.size() > 3) return false;
  for (char c : piece) {
    if (!isDigit(c)) return false;
  }
  if (piece.size() > 1 && piece[0] == '0') return false;
  int value = 0;
  for (char c : piece) value = value * 10 + (c - '0');
  return value <= 255;
}

bool isIpv4Address(std::string_view text) {
  int pieces = 0;
  while (true) {
    const auto dot = text.find('.');
    if (!isDecOctet(text.substr(0, dot))) return false;
    ++pieces;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return pieces == 4;
}

// The 16-bit pieces of an IPv6 address, most significant first.
using Ipv6Pieces = std::array<std::uint16_t, 8>;

// Reads a colon-separated run of h16 pieces into |pieces|, the last of which may
// be an IPv4 address (two pieces) when |mayEndInIpv4|. Returns how many pieces
// it read, or -1 when the run is malformed or longer than |room|.
int readIpv6Run(std::string_view run, bool mayEndInIpv4, std::uint16_t* pieces, int room) {
  if (run.empty()) return 0;
  int count = 0;
  while (true) {
    const auto colon = run.find(':');
    const auto piece = run.substr(0, colon);
    if (colon == std::string_view::npos && mayEndInIpv4 && piece.find('.') != std::string_view::npos) {
      if (!isIpv4Address(piece) || count + 2 > room) return -1;
      std::array<int, 4> octets{};
      std::size_t start = 0;
      for (int& octet : octets) {
        const auto dot = piece.find('.', start);
        for (char c : piece.substr(start, dot - start)) octet = octet * 10 + (c - '0');
        start = dot + 1;
      }
      pieces[count++] = static_cast<std::uint16_t>(octets[0] << 8 | octets[1]);
      pieces[count++] = static_cast<std::uint16_t>(octets[2] << 8 | octets[3]);
      return count;
    }
    if (piece.empty() || piece.size() > 4 || count == room) return -1;
    int value = 0;
    for (char c : piece) {
      if (!isHex(c)) return -1;
      value = value * 16 + hexValue(c);
    }
    pieces[count++] = static_cast<std::uint16_t>(value);
    if (colon == std::string_view::npos) return count;
    run.remove_prefix(colon + 1);
  }
}

// IPv6address of RFC 3986: eight pieces, or at most seven around one "::".
std::optional<Ipv6Pieces> readIpv6Address(std::string_view text) {
  Ipv6Pieces pieces{};
  const auto gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (readIpv6Run(text, true, pieces.data(), 8) != 8) return std::nullopt;
    return pieces;
  }
  const auto right = text.substr(gap + 2);
  if (right.find("::") != std::string_view::npos) return std::nullopt;
  std::array<std::uint16_t, 8> tail{};
  const int leftCount = readIpv6Run(text.substr(0, gap), false, pieces.data(), 7);
  if (leftCount < 0) return std::nullopt;
  const int rightCount = readIpv6Run(right, true, tail.data(), 7 - leftCount);
  if (rightCount < 0) return std::nullopt;
  std::copy(tail.begin(), tail.begin() + rightCount, pieces.end() - rightCount);
  return pieces;
}

// The form in which browsers write an IPv6 address (the WHATWG URL standard):
// lower-case hex without leading zeros, the first longest run of two or more
// zero pieces written "::", and no dotted IPv4 tail, so an IPv4-mapped address
// reads "::ffff:c0a8:101". A web view reports its page's host in this form, and
// the configured origin must compare equal to it as text.
std::string writeIpv6Address(const Ipv6Pieces& pieces) {
  int bestStart = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && pieces[end] == 0) ++end;
    if (end - i > bestLength) {
      bestStart = i;
      bestLength = end - i;
    }
    i = end;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += i == 0 ? "::" : ":";
      i += bestLength - 1;
      continue;
    }
    char buffer[5];
    std::snprintf(buffer, sizeof buffer, "%x", pieces[i]);
    out += buffer;
    if (i < 7) out += ':';
  }
  return out;
}

// Removes the last segment of |out| and the "/" before it, if any.
void dropLastSegment(std::string& out) {
  const auto slash = out.rfind('/');
  out.erase(slash == std::string::npos ? 0 : slash);
}

// remove_dot_segments of RFC 3986, section 5.2.4, in one pass over |path|.
std::string removeDotSegments(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    const auto rest = path.substr(i);
    if (rest.starts_with("../")) {
      i += 3;
    } else if (rest.starts_with("./")) {
      i += 2;
    } else if (rest.starts_with("/./")) {
      i += 2;  // The input now starts with the second "/".
    } else if (rest == "/.") {
      out += '/';
      break;
    } else if (rest.starts_with("/../")) {
      i += 3;
      dropLastSegment(out);
    } else if (rest == "/..") {
      dropLastSegment(out);
      out += '/';
      break;
    } else if (rest == "." || rest == "..") {
      break;
    } else {
      const auto end = rest.find('/', 1);
      const auto segment = rest.substr(0, end);
      out += segment;
      i += segment.size();
    }
  }
  return out;
}

std::optional<Uri> parseOrThrow(std::string_view text) {
  Uri uri;

  // scheme ":"
  const auto schemeEnd = text.find_first_of(":/?#");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0 || text[schemeEnd] != ':') return std::nullopt;
  if (!isAlpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, schemeEnd)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    uri.scheme += toLower(c);
  }
  text.remove_prefix(schemeEnd + 1);

  // The fragment and the query are cut off first: nothing before them may hold "#".
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    uri.hasFragment = true;
    appendNormalised(uri.fragment, text.substr(hash + 1), Component::fragment);
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    uri.hasQuery = true;
    appendNormalised(uri.query, text.substr(question + 1), Component::query);
    text = text.substr(0, question);
  }

  // "//" authority
  if (text.starts_with("//")) {
    uri.hasAuthority = true;
    text.remove_prefix(2);
    const auto authorityEnd = text.find('/');
    auto authority = text.substr(0, authorityEnd);
    text = authorityEnd == std::string_view::npos ? std::string_view() : text.substr(authorityEnd);

    // A browser reads "\" as "/" and so ends the authority there, where this
    // grammar reads on: "https://evil.example\@shop.example/" is evil.example to
    // it and shop.example here. No reading of such a text is safe to act on.
    if (authority.find('\\') != std::string_view::npos) return std::nullopt;

    // The user information runs to the last "@"; any earlier "@" is encoded in it.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      appendNormalised(uri.userInfo, authority.substr(0, at), Component::userInfo);
      authority.remove_prefix(at + 1);
    }

    std::string_view portText;
    bool hasPort = false;
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      const auto pieces = readIpv6Address(authority.substr(1, close - 1));
      if (!pieces) return std::nullopt;
      uri.host = writeIpv6Address(*pieces);
      const auto after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        hasPort = true;
        portText = after.substr(1);
      }
    } else {
      const auto colon = authority.find(':');
      if (!normaliseRegName(authority.substr(0, colon), uri.host)) return std::nullopt;
      if (colon != std::string_view::npos) {
        hasPort = true;
        portText = authority.substr(colon + 1);
      }
    }

    if (hasPort && !portText.empty()) {
      long value = 0;
      for (char c : portText) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 65535) return std::nullopt;
      }
      const bool isDefault = (uri.scheme == "http" && value == 80) || (uri.scheme == "https" && value == 443);
      if (!isDefault) uri.port = static_cast<std::uint16_t>(value);
    }
  }

  // The rest is the path; with an authority it is empty or starts with "/".
  std::string path;
  appendNormalised(path, text, Component::path);
  uri.path = removeDotSegments(path);
  return uri;
}

}  // namespace

std::optional<Uri> Uri::parse(std::string_view text) noexcept {
  try {
    return parseOrThrow(text);
  } catch (...) {
    // Only running out of memory gets here; a text that cannot be held is not an address.
    return std::nullopt;
  }
}

int Uri::effectivePort() const noexcept {
  if (port) return *port;
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

std::string Uri::toString() const {
  std::string out = scheme;
  out += ':';
  if (hasAuthority) {
    out += "//";
    if (!userInfo.empty()) {
      out += userInfo;
      out += '@';
    }
    // Only an IPv6 literal can hold ":", as a registered name may not.
    if (host.find(':') != std::string::npos) {
      out += '[';
      out += host;
      out += ']';
    } else {
      out += host;
    }
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (path.starts_with("//")) {
    // Without an authority, a path that starts with "//" would read back as one;
    // "/." keeps it a path and disappears again with the dot segments.
    out += "/.";
  }
  out += path;
  if (hasQuery) {
    out += '?';
    out += query;
  }
  if (hasFragment) {
    out += '#';
    out += fragment;
  }
  return out;
}

}  // namespace app
