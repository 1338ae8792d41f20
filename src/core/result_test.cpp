/*
 * Exercises Result through two small fallible functions: half fails on odd input with an error
 * kind, and must_be_positive returns a void Result built from make_error or ok. The last test
 * shows that Err keeps apart a value and an error of the same string type.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

enum class Kind { a, b };

Result<int, Kind> half(int n) {
    if (n % 2 != 0) return Err{Kind::b};
    return n / 2;
}

Result<void, std::string> must_be_positive(int n) {
    if (n <= 0) return make_error(std::string("not positive"));
    return ok;
}

TEST(ResultTest, CarriesAValueOrAnError) {
    auto good = half(8);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 4);
    auto bad = half(7);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Kind::b);
    // On an error, value_or yields the fallback converted to the value type.
    EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(ResultTest, VoidResultCarriesOnlyTheError) {
    EXPECT_TRUE(must_be_positive(1));
    auto r = must_be_positive(0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not positive");
}

TEST(ResultTest, SameTypeForValueAndErrorStaysApart) {
    Result<std::string, std::string> v = std::string("value");
    Result<std::string, std::string> e = Err{std::string("error")};
    EXPECT_TRUE(v);
    EXPECT_FALSE(e);
    EXPECT_EQ(e.error(), "error");
    // The variants differ in index, so equality is false even though both sides hold a string.
    EXPECT_FALSE(v == e);
}

}  // namespace
}  // namespace quarn
