// Compares the parser with Debian's liburiparser, an independent RFC 3986 parser,
// on well-formed URIs and on damaged texts that liburiparser still accepts.
//
// liburiparser parses strictly and normalises on request (case, escapes, dot
// segments) but keeps default ports, so those are dropped here before comparing.
// Known and intended differences, left out of the comparison (besides the case
// of escapes in a host, see below):
//   - relative references and IPvFuture literals, which this parser refuses;
//   - ports above 65535, which liburiparser takes as text;
//   - paths without an authority that hold dot segments: liburiparser keeps a
//     rootless path rootless when ".." climbs above it, where RFC 3986's
//     algorithm (section 5.2.4), which this parser follows, makes it absolute.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <optional>
#include <string>

#include "uri.h"
#include "uri_generator.h"

namespace app {
namespace {

// The components of a URI as liburiparser reads and normalises them.
struct ReferenceUri {
  Uri uri;
  std::optional<std::array<unsigned char, 16>> ipv6;
};

std::string text(const UriTextRangeA& range) {
  return range.first ? std::string(range.first, range.afterLast) : std::string();
}

std::optional<std::string> referenceOutcome(const std::string& input, ReferenceUri& out) {
  UriUriA parsed;
  const char* errorAt = nullptr;
  if (uriParseSingleUriExA(&parsed, input.data(), input.data() + input.size(), &errorAt) != URI_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::string> skip;
  if (uriNormalizeSyntaxA(&parsed) != URI_SUCCESS) skip = "normalisation failed";
  if (!parsed.scheme.first) skip = "relative reference";
  if (parsed.hostData.ipFuture.first) skip = "IPvFuture";
  Uri& uri = out.uri;
  uri.scheme = text(parsed.scheme);
  uri.userInfo = text(parsed.userInfo);
  uri.hasAuthority = parsed.hostText.first != nullptr;
  // liburiparser lower-cases a host's escapes along with its letters; RFC 3986
  // (section 6.2.2.1) and this parser write them in upper case.
  uri.host = text(parsed.hostText);
  for (std::size_t i = 0; i + 2 < uri.host.size(); ++i) {
    if (uri.host[i] == '%') {
      uri.host[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(uri.host[i + 1])));
      uri.host[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(uri.host[i + 2])));
    }
  }
  if (parsed.hostData.ip6) {
    out.ipv6.emplace();
    std::copy(std::begin(parsed.hostData.ip6->data), std::end(parsed.hostData.ip6->data), out.ipv6->begin());
  }
  const std::string port = text(parsed.portText);
  if (port.size() > 5 || (!port.empty() && std::stol(port) > 65535)) {
    skip = "port above 65535";
  } else if (!port.empty()) {
    const long value = std::stol(port);
    const bool isDefault = (uri.scheme == "http" && value == 80) || (uri.scheme == "https" && value == 443);
    if (!isDefault) uri.port = static_cast<std::uint16_t>(value);
  }
  // With an authority every segment follows a "/"; without one, a rooted path
  // is flagged, and the segments are joined by "/".
  if (!uri.hasAuthority && parsed.absolutePath) uri.path = "/";
  for (auto* segment = parsed.pathHead; segment; segment = segment->next) {
    if (uri.hasAuthority || segment != parsed.pathHead) uri.path += '/';
    uri.path += text(segment->text);
  }
  uri.hasQuery = parsed.query.first != nullptr;
  uri.query = text(parsed.query);
  uri.hasFragment = parsed.fragment.first != nullptr;
  uri.fragment = text(parsed.fragment);
  uriFreeUriMembersA(&parsed);
  return skip ? skip : std::optional<std::string>("");
}

// Whether the path of |input| (a text with a scheme) holds a "." or ".." segment,
// written plainly or with escapes.
bool pathHasDotSegments(const std::string& input) {
  std::string path = input.substr(input.find(':') + 1);
  path = path.substr(0, path.find_first_of("?#"));
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path.compare(i, 3, "%2e") == 0 || path.compare(i, 3, "%2E") == 0) {
      decoded += '.';
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  std::size_t start = 0;
  while (start <= decoded.size()) {
    const auto end = std::min(decoded.find('/', start), decoded.size());
    const auto segment = decoded.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

// Compares one text; returns whether it was compared (not skipped).
bool compare(const std::string& input, bool mustParse) {
  SCOPED_TRACE(input);
  ReferenceUri reference;
  const auto outcome = referenceOutcome(input, reference);
  if (mustParse) {
  EXPECT_TRUE(outcome.has_value()) << "liburiparser refused a well-formed URI";
  }
  if (!outcome || !outcome->empty()) return false;
  const auto uri = Uri::parse(input);
  EXPECT_TRUE(uri.has_value()) << "refused what liburiparser accepts";
  if (!uri) return false;

  EXPECT_EQ(uri->scheme, reference.uri.scheme);
  EXPECT_EQ(uri->userInfo, reference.uri.userInfo);
  EXPECT_EQ(uri->hasAuthority, reference.uri.hasAuthority);
  if (reference.ipv6) {
    std::array<unsigned char, 16> ours{};
    EXPECT_EQ(inet_pton(AF_INET6, uri->host.c_str(), ours.data()), 1) << uri->host;
    EXPECT_EQ(ours, *reference.ipv6);
  } else {
    EXPECT_EQ(uri->host, reference.uri.host);
  }
  EXPECT_EQ(uri->port, reference.uri.port);
  if (uri->hasAuthority || !pathHasDotSegments(input)) {
  EXPECT_EQ(uri->path, reference.uri.path);
  }
  EXPECT_EQ(uri->hasQuery, reference.uri.hasQuery);
  EXPECT_EQ(uri->query, reference.uri.query);
  EXPECT_EQ(uri->hasFragment, reference.uri.hasFragment);
  EXPECT_EQ(uri->fragment, reference.uri.fragment);
  return true;
}

TEST(UriDifferentialTest, AgreesWithLiburiparserOnWellFormedUris) {
  testing::UriGenerator generator(4242);
  int compared = 0;
  for (int i = 0; i < 30000 && !HasFailure(); ++i) compared += compare(generator.wellFormed(), true);
  EXPECT_EQ(compared, 30000);
}

TEST(UriDifferentialTest, AcceptsAndAgreesWhereLiburiparserAcceptsDamagedTexts) {
  testing::UriGenerator generator(99);
  int compared = 0;
  for (int i = 0; i < 30000 && !HasFailure(); ++i) compared += compare(generator.damaged(), false);
  EXPECT_GT(compared, 3000);
}

}  // namespace
}  // namespace app
