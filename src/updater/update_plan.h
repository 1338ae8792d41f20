#pragma once

// What an update changes between the installed build and a newly published one.
//
// Paths are compared after the full Unicode lower-case mapping (the game ships for a file system
// that ignores letter case), hashes exactly. The plan is a pure function; it also runs every
// time the session builds its bar, so it uses hashed lookups and stays linear in the number of
// entries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manifest/documents.h"

namespace quarn {

struct UpdatePlan {
    // The new build's entries that are not installed as they are, in the new manifest's order.
    std::vector<FileEntry> changed;
    // The installed paths that the new build no longer has, spelled as installed, in order.
    std::vector<std::string> remove;
    // The sum of the changed entries' sizes, each distinct hash counted once; a sum past 2^64 - 1
    // stays at 2^64 - 1 rather than wrap around to a small one.
    std::uint64_t downloadBytes = 0;

    friend bool operator==(const UpdatePlan&, const UpdatePlan&) = default;
};

UpdatePlan plan_update(const std::optional<Manifest>& installed,
                       const std::vector<FileEntry>& files);

}  // namespace quarn
