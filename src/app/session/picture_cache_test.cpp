/*
 * Tests the cache's rules. A failed fetch (an empty Entry) is kept apart from having no entry.
 * Keys match only identical text. A store into a full cache leaves just the new entry.
 */
#include "app/session/picture_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

using Entry = PictureCache::Entry;

// Gives a distinct address text for each n.
std::string address(int n) {
    return "https://backend.example/pictures/" + std::to_string(n) + ".png";
}

TEST(PictureCache, KeepsSuccessesAndFailuresAndTellsThemApartFromNoEntry) {
    PictureCache cache;
    EXPECT_EQ(cache.lookup(address(1)), std::nullopt);

    cache.store(address(1), "data:image/png;base64,AA==");
    cache.store(address(2), std::nullopt);
    EXPECT_EQ(cache.lookup(address(1)), std::optional<Entry>("data:image/png;base64,AA=="));
    // lookup returns optional<Entry>. An outer value holding an empty Entry is a remembered
    // failure, while a bare nullopt means there is no entry.
    EXPECT_EQ(cache.lookup(address(2)), std::optional<Entry>(Entry{}))
        << "a failure is an entry of its own";
    EXPECT_EQ(cache.lookup(address(3)), std::nullopt);

    // A store under the same address replaces the entry: a failure may become a success.
    cache.store(address(2), "data:image/gif;base64,");
    EXPECT_EQ(cache.lookup(address(2)), std::optional<Entry>("data:image/gif;base64,"));
    // There are two entries, not three, because replacing address 2 added none.
    EXPECT_EQ(cache.size(), 2u);
}

TEST(PictureCache, TheKeyIsTheAddressTextExactlyAsGiven) {
    PictureCache cache;
    cache.store("http://127.0.0.1/a.png", "data:image/png;base64,");
    // Each text differs from the stored one only by a dot segment, case, an explicit port or a
    // trailing space, and each lookup misses.
    for (const char* other :
         {"http://127.0.0.1/./a.png", "HTTP://127.0.0.1/a.png", "http://127.0.0.1:80/a.png",
          "http://127.0.0.1/a.png ", "http://127.0.0.1/A.png"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(cache.lookup(other), std::nullopt);
    }
}

TEST(PictureCache, AStoreIntoAFullCacheEmptiesItWholeFirst) {
    PictureCache cache;
    for (int n = 1; n <= 24; ++n) cache.store(address(n), n % 2 == 0 ? Entry{} : Entry{"x"});
    EXPECT_EQ(cache.size(), 24u);
    for (int n = 1; n <= 24; ++n) EXPECT_TRUE(cache.lookup(address(n))) << n;

    // The 25th store finds 24 entries, so it clears them all before inserting, and the size drops
    // to 1.
    cache.store(address(25), "y");
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.lookup(address(25)), std::optional<Entry>("y"));
    EXPECT_EQ(cache.lookup(address(1)), std::nullopt);
    EXPECT_EQ(cache.lookup(address(24)), std::nullopt);

    // Replacing an address that is already there empties a full cache all the same.
    PictureCache full;
    for (int n = 1; n <= 24; ++n) full.store(address(n), "x");
    full.store(address(7), "z");
    EXPECT_EQ(full.size(), 1u);
    EXPECT_EQ(full.lookup(address(7)), std::optional<Entry>("z"));
}

}  // namespace
}  // namespace quarn
