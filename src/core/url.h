#pragma once

// A URL parser that follows the WHATWG URL Standard, the same rules a web browser applies, so
// that an address the file host or the backend hands us means here exactly what it means
// everywhere else on the web.
//
//   std::optional<Url> url = parse_url("launcher/update.json", &file_host_base);
//   if (!url) return refuse();
//   fetch(url->href());
//
// A Url is the parsed record; its accessors give the parts in their serialised forms, as the
// standard's URL API writes them. Hosts come out normalised: domains in lower-case ASCII after
// UTS 46 processing, IPv4 addresses as dotted decimals whatever numeric form the input used
// (127.1, 0x7f.0.0.1 and 2130706433 all become 127.0.0.1), IPv6 addresses compressed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// What kind of host a URL has. Address rules look at this, not at the text, so that every
// spelling of one address is judged alike.
enum class HostKind {
    none,    // no host at all ("mailto:x", "sc:/path")
    domain,  // an ASCII domain after UTS 46 processing ("example.com", "localhost")
    ipv4,    // an IPv4 address, whatever form it was written in
    ipv6,    // an IPv6 address (written in brackets)
    opaque,  // the host of a non-special URL, kept percent-encoded as it stood
    empty,   // the empty host ("file:///x", "sc://")
};

// A parsed host: its kind, the text of a domain or opaque host, or the numbers of an address.
struct UrlHost {
    HostKind kind = HostKind::none;
    std::string text;
    std::uint32_t ipv4 = 0;
    std::array<std::uint16_t, 8> ipv6{};

    friend bool operator==(const UrlHost&, const UrlHost&) = default;
};

class Url {
public:
    // The serialisation of the whole URL.
    std::string href() const;
    // The scheme without ':', in lower case ("https").
    const std::string& scheme() const { return scheme_; }
    std::string username() const { return username_; }
    std::string password() const { return password_; }
    // The serialised host without the port: a domain, a dotted IPv4 address, "[v6]" with
    // compression, an opaque host; "" when the URL has no host or the empty host.
    std::string host() const;
    // None when the port is absent or the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    // The path as the URL API shows it ("/a/b", or the opaque path of "mailto:x").
    std::string pathname() const;
    // "?query" and "#fragment", or "" when the part is absent or empty.
    std::string search() const;
    std::string hash() const;
    // The serialised origin: "scheme://host[:port]" for http, https, ws, wss and ftp (and blob
    // URLs over http or https); "null" for every opaque origin.
    std::string origin() const;
    // One of ftp, file, http, https, ws, wss: the schemes with the standard's special rules.
    bool is_special() const;

    HostKind host_kind() const { return host_.kind; }
    // The address of an IPv4 or IPv6 host, none for other kinds.
    std::optional<std::uint32_t> ipv4_address() const;
    std::optional<std::array<std::uint16_t, 8>> ipv6_address() const;

    friend bool operator==(const Url&, const Url&) = default;

private:
    friend class UrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    UrlHost host_;
    std::optional<std::uint16_t> port_;
    // An opaque path ("mailto:x") is one string kept in path_[0]; otherwise path_ holds the
    // segments of a list path.
    bool opaque_path_ = false;
    std::vector<std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Parses input (UTF-8; ill-formed sequences read as U+FFFD) as a URL, resolving it against base
// when one is given. None when the input is not a valid URL.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace quarn
