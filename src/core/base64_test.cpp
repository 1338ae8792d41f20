/*
 * Runs `decode_base64` over a table of texts, one parameterised test per row. Each row either
 * gives the exact bytes the text must decode to or marks the text as refused. A second test
 * encodes random bytes of every length from 0 to 69 and checks each text's length and that it
 * decodes back unchanged.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace quarn {
namespace {

struct DecodeCase {
    const char* name;
    std::string_view text;
    std::optional<std::string_view> bytes;  // nothing: the text is refused
};

using namespace std::string_view_literals;

// The EmbeddedNul row uses the `sv` suffix so its view keeps the bytes after the NUL. A plain
// `const char*` would be cut at the NUL and become the valid text "Zm9v".
const DecodeCase kDecodeCases[] = {
    {"Empty", "", ""},
    {"OneByte", "Zg==", "f"},
    {"TwoBytes", "Zm8=", "fo"},
    {"ThreeBytes", "Zm9v", "foo"},
    {"BothExtraCharacters", "+/+/", "\xfb\xff\xbf"},
    {"MissingDoublePadding", "Zg", std::nullopt},
    {"MissingSinglePadding", "Zm8", std::nullopt},
    {"ShortPadding", "Zg=", std::nullopt},
    {"SurplusPadding", "Zg===", std::nullopt},
    {"PaddingAfterWholeGroup", "Zm9v====", std::nullopt},
    {"OnlyPadding", "====", std::nullopt},
    {"LoneCharacter", "Z===", std::nullopt},
    {"NonZeroBitsAfterOneByte", "Zh==", std::nullopt},
    {"NonZeroBitsAfterTwoBytes", "Zm9=", std::nullopt},
    {"PaddingInTheMiddle", "Zg==Zg==", std::nullopt},
    {"LeadingSpace", " Zm9v", std::nullopt},
    {"TrailingLineFeed", "Zm9v\n", std::nullopt},
    {"LineBreakInside", "Zm\n9v", std::nullopt},
    {"SpaceInside", "Zm 9v", std::nullopt},
    {"UrlSafeAlphabet", "-_-_", std::nullopt},
    {"EmbeddedNul", "Zm9v\0AAA"sv, std::nullopt},
    {"NonAscii", "Zm9v\xc3\xa9\x41\x41", std::nullopt},
    {"HighByteWhereSlashWouldFit", "Zm9\xff", std::nullopt},
};

class DecodeBase64 : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBase64, AcceptsOnlyTheCanonicalEncoding) {
    const DecodeCase& c = GetParam();
    auto got = decode_base64(c.text);
    // Refused rows must give no value, and nothing more is checked for them.
    if (!c.bytes) {
        EXPECT_FALSE(got.has_value());
        return;
    }
    // ASSERT stops the test before `got` is dereferenced when decoding failed.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes);
}

// Each row's name becomes its test name, so the names must stay unique and use only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeBase64, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeBase64, RoundTripsEveryLengthAndByteValue) {
    std::mt19937 rng(7);
    // Lengths 0 to 69 hit each remainder modulo 3 many times, so every padding form is covered.
    for (std::size_t len = 0; len < 70; ++len) {
        std::vector<std::uint8_t> bytes(len);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        const std::string text = encode_base64(bytes);
        // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 =
        // 8, and 0 bytes give 0.
        EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
        auto back = decode_base64(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, bytes);
    }
    // A fixed expected text pins the alphabet and the padding, which a self-consistent but wrong
    // encoder would still pass in the round trip.
    EXPECT_EQ(encode_base64(std::vector<std::uint8_t>{'f', 'o'}), "Zm8=");
}

}  // namespace
}  // namespace quarn
