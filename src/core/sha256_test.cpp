/*
 * Checks the hasher against known digests of two short inputs. It also checks that data fed in
 * 777-byte pieces hashes the same as the whole buffer, and that finish leaves the object ready for
 * a new hash.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

TEST(Sha256Test, MatchesKnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, PiecewiseEqualsWholeAndObjectIsReusable) {
    std::string data(100000, 'x');
    // 100000 is not a multiple of 777, so the last piece is shorter than the others.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
    Sha256 h;
    for (std::size_t off = 0; off < data.size(); off += 777)
        h.update(std::string_view(data).substr(off, 777));
    EXPECT_EQ(to_hex(h.finish()), sha256_hex(data));
    h.update("abc");
    EXPECT_EQ(to_hex(h.finish()), sha256_hex("abc"));
}

}  // namespace
}  // namespace quarn
