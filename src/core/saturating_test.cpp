/*
 * Checks saturating_add and saturating_mul on a table of operand pairs, each tried in both orders,
 * with cases just below and just above the wrap-around point.
 */
#include "core/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quarn {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(Saturating, StopsAtTheLargestValueInsteadOfWrapping) {
    struct Case {
        std::uint64_t a;
        std::uint64_t b;
        std::uint64_t sum;
        std::uint64_t product;
    };
    // kMax / 2 times 2 is kMax - 1 and still fits, while kMax / 2 + 1 times 2 is one past kMax and
    // saturates.
    for (const Case c : {Case{0, 0, 0, 0}, Case{3, 4, 7, 12}, Case{kMax, 0, kMax, 0},
                         Case{kMax - 1, 1, kMax, kMax - 1}, Case{kMax - 1, 2, kMax, kMax},
                         Case{kMax / 2, 2, kMax / 2 + 2, kMax - 1},
                         Case{kMax / 2 + 1, 2, kMax / 2 + 3, kMax}, Case{kMax, kMax, kMax, kMax}}) {
        EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(saturating_add(c.b, c.a), c.sum) << c.b << " + " << c.a;
        EXPECT_EQ(saturating_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
        EXPECT_EQ(saturating_mul(c.b, c.a), c.product) << c.b << " * " << c.a;
    }
}

}  // namespace
}  // namespace quarn
