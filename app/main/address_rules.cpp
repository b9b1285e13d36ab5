#include "address_rules.h"

#include <array>

#include "domain_to_ascii.h"

namespace app {
namespace {

// The white space characters of Unicode other than ASCII's, in UTF-8, plus the
// byte order mark, which a pasted text may carry at its start.
constexpr std::array<std::string_view, 20> kWideWhiteSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80", "\xEF\xBB\xBF",
};

bool isAsciiWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white space character that |text| starts with (or, when
// |atEnd|, ends with), or 0.
std::size_t whiteSpaceLength(std::string_view text, bool atEnd) {
  if (text.empty()) return 0;
  if (isAsciiWhiteSpace(atEnd ? text.back() : text.front())) return 1;
  const auto matches = [&](std::string_view space) {
    return atEnd ? text.ends_with(space) : text.starts_with(space);
  };
  for (auto space : kWideWhiteSpace) {
    if (matches(space)) return space.size();
  }
  return 0;
}

// A host piece read as an integer from 0 to 255: one to three decimal digits,
// no leading zero. Returns -1 for anything else.
int readOctet(std::string_view piece) {
  if (piece.empty() || piece.size() > 3) return -1;
  if (piece.size() > 1 && piece[0] == '0') return -1;
  int value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= 255 ? value : -1;
}

bool isHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Whether a label is a number as the WHATWG URL standard's "ends in a number"
// reads it: decimal digits, or "0x" followed by hex digits (none counts too).
bool isNumericLabel(std::string_view label) {
  if (label.starts_with("0x")) {
    return label.substr(2).find_first_not_of("0123456789abcdef") == std::string_view::npos;
  }
  return !label.empty() && label.find_first_not_of("0123456789") == std::string_view::npos;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> webViewHostOrThrow(std::string_view host) {
  // The parser has already written an IPv6 literal as web views write it.
  if (host.find(':') != std::string_view::npos) return std::string(host);

  // Browsers decode every escape of a host before they look at it.
  std::string decoded;
  decoded.reserve(host.size());
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] != '%') {
      decoded += host[i];
      continue;
    }
    if (i + 2 >= host.size() || hexDigit(host[i + 1]) < 0 || hexDigit(host[i + 2]) < 0) return std::nullopt;
    decoded += static_cast<char>(hexDigit(host[i + 1]) * 16 + hexDigit(host[i + 2]));
    i += 2;
  }
  // Only the characters of host names stand unchanged in every browser; any
  // other ASCII character (a delimiter such as "/" that an escape hid, "%",
  // "!", ...) makes a host that a browser refuses or writes otherwise.
  bool international = false;
  for (char& c : decoded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (static_cast<unsigned char>(c) >= 0x80) international = true;
    else if (!isHostCharacter(c)) return std::nullopt;
  }
  // The four characters that IDNA maps one way in browsers' transitional mode
  // and another in their non-transitional mode (ß, ς, the zero-width joiner and
  // non-joiner) name different hosts in different web views and IDNA libraries.
  // So does the capital sharp s (ẞ), which older mapping tables turn into "ss"
  // and those of Unicode 15.1 on into "ß".
  for (std::string_view deviation :
       {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE1\xBA\x9E"}) {
    if (decoded.find(deviation) != std::string::npos) return std::nullopt;
  }
  std::string ascii;
  if (international || decoded.starts_with("xn--") || decoded.find(".xn--") != std::string::npos) {
    // A character takes at most four bytes of UTF-8 and at least one character
    // of an A-label: a longer name has an A-label form longer than the 253
    // characters that DNS resolves, and would only cost the conversion time.
    if (decoded.size() > 4 * 253) return std::nullopt;
    auto converted = domainToAscii(decoded);
    if (!converted) return std::nullopt;
    ascii = std::move(*converted);
    for (char& c : ascii) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (!isHostCharacter(c)) return std::nullopt;
    }
  } else {
    ascii = std::move(decoded);
  }

  // No empty label: a trailing dot names another origin than the same name
  // without it, and an empty label resolves nowhere.
  std::string_view lastLabel;
  std::size_t start = 0;
  while (true) {
    const auto dot = ascii.find('.', start);
    lastLabel = std::string_view(ascii).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (lastLabel.empty()) return std::nullopt;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A host that ends in a number is an IPv4 address to a browser, which reads
  // "10.1", "0x7f.0.0.1" or "010.0.0.1" as numbers and reports them as four
  // decimal parts. Only that written form is the one reported.
  if (isNumericLabel(lastLabel)) {
    std::size_t parts = 0;
    std::string_view rest = ascii;
    while (true) {
      const auto dot = rest.find('.');
      if (++parts > 4 || readOctet(rest.substr(0, dot)) < 0) return std::nullopt;
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    if (parts != 4) return std::nullopt;
  }
  return ascii;
}

}  // namespace

std::optional<std::string> webViewHost(std::string_view host) noexcept {
  try {
    return webViewHostOrThrow(host);
  } catch (...) {
    // Only running out of memory gets here.
    return std::nullopt;
  }
}

std::string_view trimWhiteSpace(std::string_view text) noexcept {
  while (const auto length = whiteSpaceLength(text, false)) text.remove_prefix(length);
  while (const auto length = whiteSpaceLength(text, true)) text.remove_suffix(length);
  return text;
}

bool isPrivateIpv4Host(std::string_view host) noexcept {
  std::array<int, 4> octets{};
  std::size_t count = 0;
  while (true) {
    const auto dot = host.find('.');
    if (count == octets.size()) return false;
    const int octet = readOctet(host.substr(0, dot));
    if (octet < 0) return false;
    octets[count++] = octet;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  if (count != 4) return false;
  return octets[0] == 10 || (octets[0] == 192 && octets[1] == 168) ||
         (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31);
}

bool isSignInPath(std::string_view path) noexcept {
  constexpr std::string_view kPrefix = "/boutiques/";
  if (!path.starts_with(kPrefix)) return false;
  path.remove_prefix(kPrefix.size());
  // [^/]+ cannot pass a "/", so the shop ends at the first one.
  const auto shopEnd = path.find('/');
  if (shopEnd == 0 || shopEnd == std::string_view::npos) return false;
  const auto tail = path.substr(shopEnd);
  return tail == "/connexion" || tail == "/connexion/";
}

std::optional<Uri> validateServerAddress(std::string_view text) noexcept {
  auto uri = Uri::parse(trimWhiteSpace(text));
  if (!uri) return std::nullopt;
  if (!uri->hasAuthority || uri->host.empty() || !uri->userInfo.empty() || uri->hasFragment) {
    return std::nullopt;
  }
  // The host as the web view will report it, so that the stored address is the
  // origin of the pages it loads; a host that it would rewrite or cannot load
  // is refused.
  auto host = webViewHost(uri->host);
  if (!host) return std::nullopt;
  uri->host = std::move(*host);
  if (uri->scheme == "https") return uri;
  const bool localHost =
      isPrivateIpv4Host(uri->host) || uri->host == "localhost" || uri->host == "127.0.0.1";
  if (uri->scheme == "http" && localHost) return uri;
  return std::nullopt;
}

std::optional<Uri> validateEditionAddress(std::string_view text) noexcept {
  auto uri = validateServerAddress(text);
  if (!uri || !isSignInPath(uri->path)) return std::nullopt;
  return uri;
}

std::string webViewOrigin(const Uri& configured) {
  const bool ipv6 = configured.host.find(':') != std::string::npos;
  std::string origin = configured.scheme + "://" + (ipv6 ? "[" + configured.host + "]" : configured.host);
  if (configured.port) origin += ":" + std::to_string(*configured.port);
  return origin;
}

bool isSameOrigin(const std::optional<Uri>& configured, const std::optional<std::string>& address) noexcept {
  if (!configured || !address) return false;
  const auto uri = Uri::parse(*address);
  if (!uri) return false;
  const auto host = webViewHost(uri->host);
  return uri->scheme == configured->scheme && host && *host == configured->host &&
         uri->effectivePort() == configured->effectivePort();
}

}  // namespace app
