#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"

namespace quarn {
namespace {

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
        {"//games/Quarn", "/games/Quarn", true},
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

TEST(DisplayPath, ReplacesWhatIsNotUtf8AndKeepsTheRest) {
    EXPECT_EQ(display_path("/home/ana/Spiele/Quärn"), "/home/ana/Spiele/Quärn");
    EXPECT_EQ(display_path(std::string("/home/\xFF/Quarn")), "/home/\xEF\xBF\xBD/Quarn");
}

TEST(PathUnicodeText, GivesTheTextOnlyWhenAllOfThePathIsUtf8) {
    EXPECT_EQ(path_unicode_text("/home/ana/Spiele/Quärn"), "/home/ana/Spiele/Quärn");
    EXPECT_EQ(path_unicode_text(""), "");
    EXPECT_EQ(path_unicode_text(std::string("/home/\xFF/Quarn")), std::nullopt);
    EXPECT_EQ(path_unicode_text(std::string("/home/\xC3")), std::nullopt);
}

}  // namespace
}  // namespace quarn
