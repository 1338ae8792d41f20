/*
 * Checks the hash against known digests and shows that feeding data in pieces gives the digest of
 * the whole. It also shows that the object keeps working after `finish`.
 */
#include "core/blake2b.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

// Lower-case hex, high nibble first: the byte 0xba becomes "ba".
std::string hex(const Blake2b512Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : digest) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xf]);
    }
    return out;
}

TEST(Blake2b512Test, MatchesKnownDigests) {
    // RFC 7693, appendix A, and the digest of the empty input.
    EXPECT_EQ(hex(blake2b512("abc")),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    EXPECT_EQ(hex(blake2b512("")),
              "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
              "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");
}

TEST(Blake2b512Test, PiecewiseEqualsWholeAndObjectIsReusable) {
    std::string data(100000, 'x');
    // Byte values vary with position, so pieces fed in the wrong order would change the digest.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
    Blake2b512 h;
    // 777 does not divide 100000, so the last piece is short: 128 × 777 = 99456, leaving 544.
    // `substr` clamps the last piece to that length.
    for (std::size_t off = 0; off < data.size(); off += 777) {
        h.update(std::string_view(data).substr(off, 777));
    }
    EXPECT_EQ(h.finish(), blake2b512(data));
    // The same object, straight after `finish`, must hash a new input as if it were fresh.
    h.update("abc");
    EXPECT_EQ(h.finish(), blake2b512("abc"));
}

}  // namespace
}  // namespace quarn
