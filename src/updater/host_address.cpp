/*
 * Decides which URLs the launcher may fetch and builds file host URLs. is_allowed_address judges
 * the parsed Url's scheme and host kind; check_redirect and host_url both apply it, so redirects
 * and joined addresses pass the same rule.
 */
#include "updater/host_address.h"

#include <array>
#include <string>

#include "core/ascii.h"

namespace quarn {

namespace {

bool is_local_ipv4(std::uint32_t address) {
    const unsigned first = address >> 24;
    const unsigned second = (address >> 16) & 0xff;
    return first == 10 || first == 127 || (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168);
}

}  // namespace

bool is_allowed_address(const Url& url, bool allow_local_http) {
    if (url.scheme() == "https") return true;
    if (url.scheme() != "http" || !allow_local_http) return false;
    switch (url.host_kind()) {
        case HostKind::domain:
            return equals_ascii_ignoring_case(url.host(), "localhost");
        case HostKind::ipv4:
            return is_local_ipv4(*url.ipv4_address());
        case HostKind::ipv6:
            return *url.ipv6_address() == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
        default:
            return false;
    }
}

bool check_redirect(const Url& target, std::span<const Url> chain, bool allow_local_http) {
    // The chain holds the first request plus every earlier target. A size of 5 means four
    // redirects were already followed, so a fifth is refused.
    if (chain.size() > 4) return false;
    return is_allowed_address(target, allow_local_http);
}

std::string_view trim_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

Result<Url, HostError> host_url(const FileHost& host, std::string_view path) {
    std::string joined(trim_trailing_slashes(host.baseAddress.href()));
    joined += '/';
    joined += path;
    std::optional<Url> url = parse_url(joined);
    if (!url || !is_allowed_address(*url, host.allowLocalHttp)) {
        return Err{HostError::of(HostError::Kind::addressNotAllowed)};
    }
    return std::move(*url);
}

}  // namespace quarn
