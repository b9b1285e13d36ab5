// The three rules that decide which web site the shell shows and talks to:
// which servers it may reach, which address may be configured (a shop's sign-in
// link), and which addresses belong to the configured site's origin.
//
// All are pure functions, safe on any input of any size, and never throw: every
// reason for refusal gives the same answer, nothing or false, and the caller
// words its own message. They are called on the app's UI thread, but hold no
// state and may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "uri.h"

namespace app {

// Whether |text| names a server the shell may talk to: any HTTPS server, or an
// HTTP server on a private IPv4 network (10/8, 172.16/12, 192.168/16), or
// "localhost", or "127.0.0.1". White space (Unicode's, line breaks included) is
// removed at both ends first. The address must have an authority with a
// non-empty host, no user information and no fragment, and its host must be one
// that a web view loads as written (see webViewHost); the result holds the host
// in the form that the web view reports, so an international name is stored as
// its A-label. Returns the whole parsed address, query included, or nothing.
//
// A host piece counts as a number only when it is written as a URI's IPv4
// address writes it: decimal digits without a sign or a leading zero ("0" alone
// is allowed). Browsers read "010" as octal, so a host such as 010.0.0.1 must not
// pass for the private address 10.0.0.1.
[[nodiscard]] std::optional<Uri> validateServerAddress(std::string_view text) noexcept;

// validateServerAddress, and then the path (normalised, without query) must be a
// shop's sign-in link: "/boutiques/", one non-empty segment, "/connexion", and
// at most one final "/", letter case as written. The query is kept.
[[nodiscard]] std::optional<Uri> validateEditionAddress(std::string_view text) noexcept;

// Whether |address| (an address of the web view, as text) has the origin of
// |configured|: the same scheme, the same host and the same effective port, as
// normalised by the parser and by webViewHost. False when either is nothing or |address| does not
// parse (so about:blank and data: addresses never match). The home controller
// forwards its `_sameOrigin` here with its configured address.
[[nodiscard]] bool isSameOrigin(const std::optional<Uri>& configured,
                                const std::optional<std::string>& address) noexcept;

// The origin of |configured| as a web view writes it at the start of its
// addresses: scheme, "://", host (an IPv6 literal in brackets) and the port when
// it is not the scheme's default ("https://shop.example", "http://10.0.0.5:8080").
// Every address that isSameOrigin accepts for |configured|, once the web view
// has written it, starts with it and then "/" (or with user information before
// the host).
[[nodiscard]] std::string webViewOrigin(const Uri& configured);

// The host of a parsed http or https address as a web view will report it: an
// IPv6 literal as the parser writes it; a name with its escapes decoded and its
// international labels as A-labels (see domainToAscii), in lower case. Nothing
// when a web view would load another host than the one written or none at all:
// a character other than letters, digits, "-", "_" and "." (an escaped "/" for
// instance), one of ß, ẞ, ς and the zero-width joiners (which web views map in two
// different ways), an international name too long for DNS to resolve, an
// empty label (a trailing dot), or a name that ends in a number
// without being four decimal parts from 0 to 255 ("10.1", "0x7f.0.0.1",
// "010.0.0.1", which browsers read as other addresses).
[[nodiscard]] std::optional<std::string> webViewHost(std::string_view host) noexcept;

// Exposed for tests: the white space trim of validateServerAddress, the private
// IPv4 test and the sign-in path test ("^/boutiques/[^/]+/connexion/?$" as an
// ECMAScript regular expression, matched without one so that a path of any
// length costs a single pass).
[[nodiscard]] std::string_view trimWhiteSpace(std::string_view text) noexcept;
[[nodiscard]] bool isPrivateIpv4Host(std::string_view host) noexcept;
[[nodiscard]] bool isSignInPath(std::string_view path) noexcept;

}  // namespace app
