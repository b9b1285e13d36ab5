// Texts for the generated-input tests: URIs built from the RFC 3986 grammar, and
// damaged texts made from them. The generator is seeded, so every run sees the
// same texts and a failure can be replayed.
#pragma once

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace app::testing {

class UriGenerator {
 public:
  explicit UriGenerator(std::uint32_t seed) : random_(seed) {}

  // A well-formed absolute URI: any scheme, an optional authority with optional
  // user information, a host of every kind and an optional port of at most 65535,
  // a path with dot segments and escapes, an optional query and fragment.
  // Without an authority, the path has no dot segments (see the differential test).
  std::string wellFormed() {
    std::string text = scheme() + ":";
    if (pick(5) != 0) {
      text += "//";
      if (pick(6) == 0) text += chars(kUserInfoChars, 4) + "@";
      text += host();
      if (pick(3) == 0) text += ":" + port();
      for (auto segments = pick(6); segments > 0; --segments) text += "/" + segment(true);
    } else if (pick(2) == 0) {
      text += "/" + nonEmptySegment();
      for (auto segments = pick(4); segments > 0; --segments) text += "/" + segment(false);
    } else if (pick(2) == 0) {
      text += nonEmptySegment();
      for (auto segments = pick(4); segments > 0; --segments) text += "/" + segment(false);
    }
    if (pick(3) == 0) text += "?" + chars(kQueryChars, 8);
    if (pick(4) == 0) text += "#" + chars(kQueryChars, 6);
    return text;
  }

  // An address close to a shop's sign-in link, so that the address rules see
  // many texts they accept as well as near misses.
  std::string nearSignInLink() {
    static constexpr std::string_view kSchemes[] = {"http", "https", "HTTPS", "ftp"};
    static constexpr std::string_view kHosts[] = {
        "localhost", "127.0.0.1", "10.1.2.3", "192.168.1.20", "172.16.0.5", "172.32.0.1",
        "Example.COM", "[::1]", "8.8.8.8", "010.0.0.1", "user@10.0.0.1", ""};
    static constexpr std::string_view kPaths[] = {
        "/boutiques/nord/connexion", "/boutiques/nord/connexion/", "/boutiques/x/../nord/connexion",
        "/boutiques//connexion", "/Boutiques/nord/connexion", "/boutiques/a%2Fb/connexion",
        "/boutiques/%6Eord/connexion", "/boutiques/nord/connexion//", ""};
    std::string text = std::string(kSchemes[pick(std::size(kSchemes))]) + "://" +
                       std::string(kHosts[pick(std::size(kHosts))]);
    if (pick(3) == 0) text += ":" + port();
    text += kPaths[pick(std::size(kPaths))];
    if (pick(3) == 0) text += "?" + chars(kQueryChars, 5);
    if (pick(5) == 0) text += "#";
    if (pick(3) == 0) text = " \r\n" + text + "\t ";
    return text;
  }

  // A well-formed text damaged at a few places with bytes of every kind, or bytes
  // drawn from scratch.
  std::string damaged() {
    std::string text = pick(2) == 0 ? wellFormed() : nearSignInLink();
    if (pick(10) == 0) text.clear();
    for (auto edits = 1 + pick(4); edits > 0; --edits) {
      const std::size_t at = text.empty() ? 0 : pick(text.size() + 1);
      switch (pick(4)) {
        case 0:
          text.insert(at, 1, anyByte());
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1 + pick(3));
          break;
        case 2:
          if (at < text.size()) text[at] = anyByte();
          break;
        default:
          if (at < text.size()) text.insert(at, text.substr(at, 1 + pick(6)));
          break;
      }
    }
    return text;
  }

  std::size_t pick(std::size_t n) { return n == 0 ? 0 : random_() % n; }

 private:
  static constexpr std::string_view kUnreserved =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
  static constexpr std::string_view kUserInfoChars =
      "abcXYZ019-._~!$&'()*+,;=:%";  // "%" starts an escape
  static constexpr std::string_view kPathChars = "abcXYZ019-._~!$&'()*+,;=:@%";
  static constexpr std::string_view kQueryChars = "abcXYZ019-._~!$&'()*+,;=:@/?%";

  char anyByte() {
    static constexpr std::string_view kSpecial = ":/?#[]@%. \t\n\\\"<>^`{|}\x7f";
    switch (pick(3)) {
      case 0:
        return kSpecial[pick(kSpecial.size())];
      case 1:
        return static_cast<char>(pick(256));
      default:
        return kUnreserved[pick(kUnreserved.size())];
    }
  }

  // Half of the escapes are of unreserved characters, which normalise to the
  // character; the hex digits are in either case.
  std::string escape() {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    const auto c = static_cast<unsigned char>(pick(2) == 0 ? kUnreserved[pick(kUnreserved.size())] : pick(256));
    std::string text = {'%', kHex[c >> 4], kHex[c & 15]};
    if (pick(2) == 0) {
      for (auto& digit : text) digit = static_cast<char>(std::tolower(static_cast<unsigned char>(digit)));
    }
    return text;
  }

  std::string chars(std::string_view alphabet, std::size_t maxLength) {
    std::string text;
    for (auto length = pick(maxLength + 1); length > 0; --length) {
      const char c = alphabet[pick(alphabet.size())];
      text += c == '%' ? escape() : std::string(1, c);
    }
    return text;
  }

  std::string scheme() {
    static constexpr std::string_view kSchemes[] = {"http", "https", "HTTP", "HtTpS", "ftp", "about", "data"};
    if (pick(2) == 0) return std::string(kSchemes[pick(std::size(kSchemes))]);
    static constexpr std::string_view kLetters = "abczABCZ";
    return std::string(1, kLetters[pick(kLetters.size())]) + chars("aZ09+-.", 4);
  }

  std::string decOctet() { return std::to_string(pick(256)); }
  std::string ipv4() { return decOctet() + "." + decOctet() + "." + decOctet() + "." + decOctet(); }
  std::string h16() { return chars("0123456789abcdefABCDEF", 3) + "f"; }

  std::string ipv6() {
    const bool endsInIpv4 = pick(4) == 0;
    const std::size_t tail = endsInIpv4 ? 2 : 0;
    std::string text;
    if (pick(4) == 0) {
      for (std::size_t i = 0; i < 8 - tail; ++i) text += (i ? ":" : "") + h16();
      return endsInIpv4 ? text + ":" + ipv4() : text;
    }
    const std::size_t total = pick(8 - tail);  // explicit groups besides an IPv4 tail
    const std::size_t left = pick(total + 1);
    for (std::size_t i = 0; i < left; ++i) text += (i ? ":" : "") + h16();
    text += "::";
    for (std::size_t i = left; i < total; ++i) text += (i > left ? ":" : "") + h16();
    if (endsInIpv4) text += (total > left ? ":" : "") + ipv4();
    return text;
  }

  std::string host() {
    switch (pick(5)) {
      case 0:
        return ipv4();
      case 1:
        return "[" + ipv6() + "]";
      case 2:
        return pick(2) == 0 ? "LocalHost" : "192.168.1.20";
      default:
        return chars("abcXYZ019-._~!$&'()*+,;=%", 10);
    }
  }

  std::string port() {
    static constexpr std::string_view kPorts[] = {"", "80", "443", "0080", "8443", "0", "65535"};
    if (pick(2) == 0) return std::string(kPorts[pick(std::size(kPorts))]);
    return std::to_string(pick(65536));
  }

  std::string segment(bool dotSegments) {
    if (dotSegments && pick(4) == 0) return pick(2) == 0 ? "." : (pick(2) == 0 ? ".." : "%2E%2e");
    static constexpr std::string_view kWords[] = {"boutiques", "nord", "connexion", ""};
    if (pick(2) == 0) return std::string(kWords[pick(std::size(kWords))]);
    if (!dotSegments) return pick(3) == 0 ? std::string() : nonEmptySegment();
    return chars(kPathChars, 6);
  }

  // A segment that is not empty and is no dot segment, even once its escapes are decoded.
  std::string nonEmptySegment() {
    std::string text;
    while (text.empty() || text.find_first_not_of('.') == std::string::npos ||
           text.find('%') != std::string::npos) {
      text = chars(kPathChars, 6);
    }
    return text;
  }

  std::mt19937 random_;
};

}  // namespace app::testing
