#include "core/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

TEST(Utf8Validity, AcceptsWellFormedTextAndRefusesEveryIllFormedSequence) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xC3\xA9", true},               // é
        {"\xE6\x97\xA5\xE6\x9C\xAC", true},  // 日本
        {"\xF0\x9F\x98\x80", true},          // U+1F600
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF, the last scalar value
        {"\xC0\xAF", false},                 // overlong '/'
        {"\xE0\x80\xAF", false},             // overlong '/' in three bytes
        {"\xED\xA0\x80", false},             // the surrogate U+D800
        {"\xF4\x90\x80\x80", false},         // above U+10FFFF
        {"\xE2\x82", false},                 // truncated at the end
        {"a\x80!", false},                   // a lone continuation byte
        {"\xFF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(ReplaceInvalidUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", ""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xE2\x82", r},  // a truncated sequence is one subpart
        {"\xE2\x82"
         "a",
         r + "a"},
        {"\xC0\xAF", r + r},          // an overlong form: two subparts
        {"\xED\xA0\x80", r + r + r},  // a surrogate: three
        {"\x80\x80", r + r},
        {"/home/\xFF\xFE/Quarn", "/home/" + r + r + "/Quarn"},
    };
    for (const Case& c : cases) {
        const std::string out = replace_invalid_utf8(c.text);
        EXPECT_EQ(out, c.expected) << c.text;
        EXPECT_TRUE(is_valid_utf8(out));
    }
}

TEST(ScalarCount, CountsCharactersNotBytes) {
    EXPECT_EQ(scalar_count(""), 0u);
    EXPECT_EQ(scalar_count("abc"), 3u);
    EXPECT_EQ(scalar_count("caf\xC3\xA9"), 4u);
    EXPECT_EQ(scalar_count("\xE6\x97\xA5\xE6\x9C\xAC"), 2u);
    EXPECT_EQ(scalar_count("\xF0\x9F\x98\x80!"), 2u);
    // Each ill-formed sequence counts as one character.
    EXPECT_EQ(scalar_count("a\xFF!"), 3u);
}

TEST(CutToScalars, KeepsWholeCharactersOnly) {
    const std::string text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";  // a é 日 U+1F600
    EXPECT_EQ(cut_to_scalars(text, 0), "");
    EXPECT_EQ(cut_to_scalars(text, 1), "a");
    EXPECT_EQ(cut_to_scalars(text, 2), "a\xC3\xA9");
    EXPECT_EQ(cut_to_scalars(text, 3), "a\xC3\xA9\xE6\x97\xA5");
    EXPECT_EQ(cut_to_scalars(text, 4), text);
    EXPECT_EQ(cut_to_scalars(text, 100), text);
}

TEST(ToLowerFull, AppliesTheFullMappingOfTheRootLocale) {
    struct Case {
        std::string text;
        std::string lowered;
    };
    const Case cases[] = {
        {"Data/A.PAK", "data/a.pak"},
        {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},  // ÀÉ
        {"\xC4\xB0", "i\xCC\x87"},                 // U+0130 becomes i and U+0307
        {"\xE1\xBA\x9E", "\xC3\x9F"},              // ẞ becomes ß
        {"I", "i"},                                // no Turkish dotless i in the root locale
        {"\xE2\x84\xAA", "k"},                     // the Kelvin sign becomes an ASCII k
        // Every character maps alone: a capital sigma at the end of a word is a plain sigma.
        {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x83"},  // ΑΣ becomes ασ
        {"\xCE\xA3"
         "a\xCE\xA3.",
         "\xCF\x83"
         "a\xCF\x83."},                      // ΣaΣ. becomes σaσ.
        {"A\xFF\xC3\x80", "a\xFF\xC3\xA0"},  // an ill-formed byte stays
        {"\xEF\xBC\xA3\xEF\xBC\xAF\xEF\xBC\xAE", "\xEF\xBD\x83\xEF\xBD\x8F\xEF\xBD\x8E"},  // ＣＯＮ
    };
    for (const Case& c : cases) EXPECT_EQ(to_lower_full(c.text), c.lowered) << c.text;
}

TEST(WhiteSpace, FollowsTheUnicodeProperty) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00A0', U'\u1680',
                       U'\u2000', U'\u2028', U'\u3000'}) {
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    }
    // Zero-width space and the byte-order mark look empty but are not white space.
    for (char32_t c : {U'a', U'_', U'\u200B', U'\uFEFF', U'\0'}) {
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
    }
}

TEST(TrimTrailingWhiteSpace, RemovesEveryWhiteSpaceCharacterAtTheEndOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {"con", "con"},
        {"con \t", "con"},
        {"con\xC2\xA0", "con"},               // U+00A0
        {"con\xE3\x80\x80 \xC2\xA0", "con"},  // U+3000, space, U+00A0
        {" \xE3\x80\x80", ""},
        {" a b ", " a b"},
        {"a\xE2\x80\x8B", "a\xE2\x80\x8B"},  // U+200B stays
        {"a\xA0", "a\xA0"},                  // a stray continuation byte is no character
        {"\xE6\x97\xA5 ", "\xE6\x97\xA5"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_trailing_white_space(c.text), c.trimmed) << c.text;
}

TEST(TrimWhiteSpace, RemovesWhiteSpaceAtBothEndsAndKeepsItInside) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"\r\n sig==\r\n", "sig=="},
        {"\xE3\x80\x80\xC2\xA0sig\xE2\x80\xA8", "sig"},  // U+3000, U+00A0, U+2028
        {" a b ", "a b"},
        {"\xE2\x80\x8B"
         "a ",
         "\xE2\x80\x8B"
         "a"},                 // U+200B is not white space
        {"\xA0 a", "\xA0 a"},  // a stray byte is no character
    };
    for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace quarn
