/*
 * Implements lookup, store and size, each holding the one mutex for its whole run.
 */
#include "app/session/picture_cache.h"

#include <utility>

namespace quarn {

std::optional<PictureCache::Entry> PictureCache::lookup(const std::string& address) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(address);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

void PictureCache::store(const std::string& address, Entry entry) {
    std::lock_guard lock(mutex_);
    // A store that finds 24 entries clears the map first, even when it replaces an existing
    // address, so the cache ends with one entry.
    if (entries_.size() >= kPictureCacheLimit) entries_.clear();
    entries_.insert_or_assign(address, std::move(entry));
}

std::size_t PictureCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace quarn
