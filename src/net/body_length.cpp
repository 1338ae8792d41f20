#include "net/body_length.h"

#include <limits>
#include <string_view>

#include "core/ascii.h"

namespace quarn {
namespace {

// A Content-Length value: one or more digits and nothing else (the client has trimmed the
// field's white space). Saturates at the largest 64-bit value.
std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<std::uint64_t> announced_body_length(const HttpResponse& response) {
    if (response.status() == 204 || response.status() == 304) return 0;
    std::optional<std::uint64_t> length;
    for (const HttpHeader& field : response.headers()) {
        if (equals_ascii_ignoring_case(field.name, "Transfer-Encoding")) return std::nullopt;
        if (!equals_ascii_ignoring_case(field.name, "Content-Length")) continue;
        auto value = parse_length(field.value);
        if (!value || (length && *length != *value)) return std::nullopt;
        length = value;
    }
    return length;
}

}  // namespace quarn
