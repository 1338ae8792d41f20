#include "core/ascii.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(Ascii, LowerCasesTheAsciiLettersAndNothingElse) {
    EXPECT_EQ(ascii_lower('A'), 'a');
    EXPECT_EQ(ascii_lower('Z'), 'z');
    EXPECT_EQ(ascii_lower(U'Q'), U'q');
    // The neighbours of the capital letters, and every byte of a UTF-8 sequence, stay.
    for (char c : {'@', '[', 'a', 'z', '0', '\xC3', '\x84', '\x80', '\xFF'}) {
        EXPECT_EQ(ascii_lower(c), c) << int(c);
    }
    for (char32_t c : {U'@', U'[', U'\u00C4', U'\u0130', U'\u212A'}) {
        EXPECT_EQ(ascii_lower(c), c) << static_cast<unsigned>(c);
    }
}

TEST(Ascii, ComparesIgnoringOnlyAsciiCase) {
    EXPECT_TRUE(equals_ascii_ignoring_case("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(equals_ascii_ignoring_case("", ""));
    EXPECT_FALSE(equals_ascii_ignoring_case("localhost", "localhost."));
    EXPECT_FALSE(equals_ascii_ignoring_case("a", "b"));
    // "Ä" in UTF-8 is not "ä": only ASCII letters fold.
    EXPECT_FALSE(equals_ascii_ignoring_case("\xC3\x84", "\xC3\xA4"));
    // The Kelvin sign folds to 'k' under full case folding, never here.
    EXPECT_FALSE(equals_ascii_ignoring_case("\xE2\x84\xAA", "k"));
}

}  // namespace
}  // namespace quarn
