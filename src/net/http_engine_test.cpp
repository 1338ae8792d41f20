#include "net/http_engine.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace quarn::http_detail {
namespace {

// What a curl callback answers when its body throws: curl's own error value, never the
// exception, which must not unwind through C code.
TEST(CatchForCurl, AnswersTheErrorValueInsteadOfLettingAnExceptionThrough) {
    EXPECT_EQ(catch_for_curl(std::size_t{0}, []() -> std::size_t { throw std::bad_alloc(); }), 0u);
    EXPECT_EQ(catch_for_curl(1, []() -> int { throw std::runtime_error("x"); }), 1);
    EXPECT_EQ(catch_for_curl(1, []() -> int { throw 7; }), 1);
    EXPECT_EQ(catch_for_curl(std::size_t{0}, [] { return std::size_t{512}; }), 512u);
}

}  // namespace
}  // namespace quarn::http_detail
