#pragma once

// Unsigned sums and products that stop at the largest value instead of wrapping around. Byte
// counts from a manifest are the publisher's numbers: a sum of them must never wrap to a small
// value and make a full disk look empty.

#include <cstdint>
#include <limits>

namespace quarn {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a == 0 || b == 0) return 0;
    return a > std::numeric_limits<std::uint64_t>::max() / b
               ? std::numeric_limits<std::uint64_t>::max()
               : a * b;
}

}  // namespace quarn
