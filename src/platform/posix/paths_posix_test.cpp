#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"

namespace quarn {
namespace {

// A path that starts with two separators is the root on POSIX; on Windows it opens a share.
TEST(SamePath, TwoLeadingSeparatorsAreTheRoot) {
    EXPECT_TRUE(same_path("//games/Quarn", "/games/Quarn"));
    EXPECT_TRUE(same_path("/games/Quarn", "//games/Quarn"));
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
