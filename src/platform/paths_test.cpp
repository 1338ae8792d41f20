#include "platform/paths.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Cases that hold on every platform: the Windows body and the POSIX body each add their own
// (drive letters and shares, or a leading "//") beside them.
TEST(SamePath, IgnoresRepeatedAndTrailingSeparatorsButNotLetterCase) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"/games/Quarn", "/games/Quarn", true},
        {"/games/Quarn", "/games/Quarn/", true},
        {"/games/Quarn", "/games//Quarn///", true},
        {"/games/Quarn", "/games/quarn", false},
        {"/games/Quarn", "games/Quarn", false},
        {"/games/Quarn", "/games/Quarn/Game", false},
        {"/games/Quarn", "/games/Quar", false},
        {"/", "///", true},
        {"", "", true},
        {"", "/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " | " << c.b;
        EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " | " << c.a;
    }
}

}  // namespace
}  // namespace quarn
