#pragma once

// ASCII letter case, for the rules that fold or compare only the 26 ASCII letters and leave
// every other byte or character as it is: HTTP field names, the domain "localhost", URL schemes
// and hosts, the launcher's own folder name in a manifest path. The full Unicode case mapping
// that manifest paths are compared by is to_lower_full in core/unicode.h.

#include <concepts>
#include <cstddef>
#include <string_view>

namespace quarn {

// 'A' to 'Z' become 'a' to 'z'; everything else, a byte of a UTF-8 sequence included, stays.
template <class C>
requires std::same_as<C, char> || std::same_as<C, char32_t>
constexpr C ascii_lower(C c) {
    return c >= C{'A'} && c <= C{'Z'} ? static_cast<C>(c - C{'A'} + C{'a'}) : c;
}

// Whether the two texts are equal once their ASCII letters are lower-cased.
constexpr bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace quarn
