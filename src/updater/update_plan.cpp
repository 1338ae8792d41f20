/*
 * Computes an update plan by lower-casing every path once and mapping each installed lower-cased
 * path to its hash. Each new entry is then checked against that map. Only when a build is
 * installed does it also collect the installed paths that no new entry has. Every map and set
 * holds views into the two lower-cased vectors and into the entries' hashes, so those vectors and
 * entries must outlive them.
 */
#include "updater/update_plan.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/saturating.h"
#include "core/unicode.h"

namespace quarn {

namespace {

std::vector<std::string> lower_paths(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const FileEntry& e : entries) out.push_back(to_lower_full(e.path));
    return out;
}

}  // namespace

UpdatePlan plan_update(const std::optional<Manifest>& installed,
                       const std::vector<FileEntry>& files) {
    UpdatePlan plan;
    // Each path is lower-cased once; the lookups below hold views of these strings.
    const std::vector<std::string> installed_lower =
        installed ? lower_paths(installed->files) : std::vector<std::string>{};
    const std::vector<std::string> new_lower = lower_paths(files);

    // Installed path (lower-cased) to its hash; a later entry with the same lower-cased path
    // replaces an earlier one.
    std::unordered_map<std::string_view, std::string_view> installed_hash;
    installed_hash.reserve(installed_lower.size());
    for (std::size_t i = 0; i < installed_lower.size(); ++i) {
        // Index i means the same entry in installed_lower and in installed->files, because
        // lower_paths keeps the order.
        installed_hash.insert_or_assign(installed_lower[i], installed->files[i].sha256);
    }

    std::unordered_set<std::string_view> counted_hashes;
    counted_hashes.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileEntry& e = files[i];
        const auto it = installed_hash.find(new_lower[i]);
        if (it == installed_hash.end() || it->second != e.sha256) {
            plan.changed.push_back(e);
            // Only a hash's first changed entry adds its size. For example, sizes 100, 10 and 10,
            // where the last two share a hash, give 110.
            if (counted_hashes.insert(e.sha256).second)
                plan.downloadBytes = saturating_add(plan.downloadBytes, e.size);
        }
    }

    if (installed) {
        std::unordered_set<std::string_view> new_paths;
        new_paths.reserve(new_lower.size());
        new_paths.insert(new_lower.begin(), new_lower.end());
        for (std::size_t i = 0; i < installed_lower.size(); ++i) {
            // The comparison uses lower-cased paths, so "Data/A.pak" installed and "data/a.pak"
            // new is no removal.
            if (!new_paths.contains(installed_lower[i]))
                plan.remove.push_back(installed->files[i].path);
        }
    }
    return plan;
}

}  // namespace quarn
