#pragma once

// The cache of post pictures: picture address to the data address that answered it, or to
// none when its fetch failed, so that one address is fetched once for as long as it stays here.
// A failure is remembered like a success: an address that failed is not tried again until the
// cache has been emptied or the launcher starts anew.
//
// The key is the address exactly as the post gives it, with no normalisation. The cache never
// holds more than kPictureCacheLimit entries: a store into a cache that holds that many or more
// empties it whole first. Nothing else removes an entry, and entries do not expire; wholesale
// emptying keeps the bound without any bookkeeping of age or use.
//
// Several picture fetches may run at once on different threads. The lock is taken only for one
// lookup or one store, never while a picture is fetched, so two overlapping fetches of one
// address may both happen; the later store then replaces the earlier entry.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quarn {

// The most entries the cache holds; a store into a cache this full empties it first.
inline constexpr std::size_t kPictureCacheLimit = 24;

class PictureCache {
public:
    // What is remembered of an address: the data address, or none for a failed fetch.
    using Entry = std::optional<std::string>;

    // A copy of the entry for the address, or none when the address has no entry.
    std::optional<Entry> lookup(const std::string& address) const;

    // Stores the entry under the address, replacing one of the same address, after emptying the
    // whole cache when it holds kPictureCacheLimit entries or more.
    void store(const std::string& address, Entry entry);

    // How many entries it holds.
    std::size_t size() const;

private:
    mutable std::mutex mutex_;  // guards entries_
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace quarn
