#pragma once

// The host parser and serialiser of the URL parser. Internal to the parser; other code reads a
// URL's host through core/url.h.

#include <optional>
#include <string>
#include <string_view>

#include "core/url.h"

namespace quarn::url_detail {

// Parses the host text of a URL (UTF-8, as it stood between the authority's delimiters). A
// special URL's host becomes a domain or an address; a non-special URL's host (is_opaque) is
// kept as an opaque host unless it is an IPv6 address in brackets. None means failure.
std::optional<UrlHost> parse_host(std::string_view input, bool is_opaque);

std::string serialize_host(const UrlHost& host);

// The standard's "domain to ASCII" with beStrict false: UTS 46 ToASCII on ICU, with the
// standard's options. None means failure.
std::optional<std::string> domain_to_ascii(std::u32string_view domain);

}  // namespace quarn::url_detail
