#include "updater/update_plan.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/unicode.h"

namespace quarn {

UpdatePlan plan_update(const std::optional<Manifest>& installed,
                       const std::vector<FileEntry>& files) {
    UpdatePlan plan;

    // Installed path (lower-cased) to its hash; a later entry with the same lower-cased path
    // replaces an earlier one.
    std::unordered_map<std::string, std::string_view> installed_hash;
    if (installed) {
        installed_hash.reserve(installed->files.size());
        for (const FileEntry& e : installed->files)
            installed_hash.insert_or_assign(to_lower_full(e.path), e.sha256);
    }

    std::unordered_set<std::string> new_paths;
    new_paths.reserve(files.size());
    std::unordered_set<std::string_view> counted_hashes;
    for (const FileEntry& e : files) {
        std::string lower = to_lower_full(e.path);
        const auto it = installed_hash.find(lower);
        if (it == installed_hash.end() || it->second != e.sha256) {
            plan.changed.push_back(e);
            if (counted_hashes.insert(e.sha256).second) plan.downloadBytes += e.size;
        }
        new_paths.insert(std::move(lower));
    }

    if (installed) {
        for (const FileEntry& e : installed->files) {
            if (!new_paths.contains(to_lower_full(e.path))) plan.remove.push_back(e.path);
        }
    }
    return plan;
}

}  // namespace quarn
