#include "core/url_host.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/url_encoding.h"

namespace quarn::url_detail {
namespace {

bool is_forbidden_host_code_point(char c) {
    static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
    return kForbidden.find(c) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b >= 0x7F;
}

std::vector<std::string_view> split_on_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// One part of an IPv4 address in decimal, octal (leading 0) or hexadecimal (leading 0x). Values
// beyond 32 bits are held at 2^33: they fail the range checks all the same, and the
// arithmetic never overflows however many digits a hostile host carries.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    constexpr std::uint64_t kCap = std::uint64_t{1} << 33;
    std::uint64_t value = 0;
    for (char c : s) {
        const int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        value = std::min(value * radix + static_cast<unsigned>(digit), kCap);
    }
    return value;
}

// Whether a domain's last label reads as a number, which makes the whole host an IPv4 address
// (or a failure): "1.2.3.4", "0x7f.1", "foo.09" (an invalid octal number) but not "foo.bar".
bool ends_in_a_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
            return is_ascii_digit(c);
        }))
        return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        std::optional<std::uint64_t> n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
    const auto end = input.size();

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < end) {
        if (piece == 8) return std::nullopt;
        if (input[p] == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < end && is_ascii_hex_digit(input[p])) {
            value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
            ++p;
            ++length;
        }
        if (p < end && input[p] == '.') {
            // An IPv4 address in the last 32 bits, as in ::ffff:127.0.0.1.
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (p < end) {
                if (numbers_seen > 0) {
                    if (input[p] == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (p >= end || !is_ascii_digit(input[p]))
                    return std::nullopt;
                std::optional<unsigned> ipv4_piece;
                while (p < end && is_ascii_digit(input[p])) {
                    const unsigned digit = static_cast<unsigned>(input[p] - '0');
                    if (!ipv4_piece)
                        ipv4_piece = digit;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;  // no leading zeros
                    else
                        ipv4_piece = *ipv4_piece * 10 + digit;
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (p < end && input[p] == ':') {
            ++p;
            if (p >= end) return std::nullopt;
        } else if (p < end) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::optional<UrlHost> parse_opaque_host(std::string_view input) {
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point)) return std::nullopt;
    UrlHost host{HostKind::opaque, {}, 0, {}};
    append_percent_encoded(host.text, input, EncodeSet::c0_control);
    return host;
}

}  // namespace

std::optional<UrlHost> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        std::optional<std::array<std::uint16_t, 8>> address =
            parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return UrlHost{HostKind::ipv6, {}, 0, *address};
    }
    if (is_opaque) return parse_opaque_host(input);

    // The domain is read as UTF-8 after percent-decoding, so "%E2%80%A0" and "†" name one host.
    std::optional<std::string> ascii = domain_to_ascii(decode_utf8(percent_decode(input)));
    if (!ascii) return std::nullopt;
    if (std::any_of(ascii->begin(), ascii->end(), is_forbidden_domain_code_point))
        return std::nullopt;
    if (ends_in_a_number(*ascii)) {
        std::optional<std::uint32_t> address = parse_ipv4(*ascii);
        if (!address) return std::nullopt;
        return UrlHost{HostKind::ipv4, {}, *address, {}};
    }
    return UrlHost{HostKind::domain, std::move(*ascii), 0, {}};
}

std::string serialize_host(const UrlHost& host) {
    switch (host.kind) {
    case HostKind::ipv4: {
        const std::uint32_t a = host.ipv4;
        return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' +
               std::to_string((a >> 8) & 0xFF) + '.' + std::to_string(a & 0xFF);
    }
    case HostKind::ipv6: {
        // The first longest run of two or more zero pieces is written as "::".
        std::optional<std::size_t> compress;
        std::size_t best = 1;
        for (std::size_t i = 0; i < 8;) {
            std::size_t j = i;
            while (j < 8 && host.ipv6[j] == 0) ++j;
            if (j - i > best) {
                best = j - i;
                compress = i;
            }
            i = j == i ? i + 1 : j;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out = "[";
        for (std::size_t i = 0; i < 8; ++i) {
            if (compress && i == *compress) {
                out += i == 0 ? "::" : ":";
                i += best - 1;
                continue;
            }
            const std::uint16_t piece = host.ipv6[i];
            bool started = false;
            for (int shift = 12; shift >= 0; shift -= 4) {
                const unsigned digit = (piece >> shift) & 0xF;
                if (digit != 0 || started || shift == 0) {
                    out.push_back(kHex[digit]);
                    started = true;
                }
            }
            if (i != 7) out.push_back(':');
        }
        out.push_back(']');
        return out;
    }
    case HostKind::domain:
    case HostKind::opaque:
        return host.text;
    case HostKind::none:
    case HostKind::empty:
        break;
    }
    return {};
}

}  // namespace quarn::url_detail
