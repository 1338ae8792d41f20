#include "updater/apply.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/unicode.h"
#include "manifest/document_rules.h"
#include "platform/fs.h"
#include "platform/own_folder.h"
#include "updater/file_hash.h"
#include "updater/update_plan.h"

namespace quarn {

namespace {

// Every changed entry finds its staged file by its hash, so a hash that could name anything else
// stops the apply before a single file is touched.
Result<void, InstallError> check_hashes(const std::vector<FileEntry>& entries) {
    for (const FileEntry& e : entries) {
        if (!is_sha256_hex(e.sha256)) {
            return Err{InstallError::failed(
                e.path + ": its sha256 is not 64 lower-case hexadecimal characters")};
        }
    }
    return ok;
}

// The old files of the plan's remove list, for clearing a new file's way. Paths are compared
// after the full lower-case mapping, as the plan compares them.
class OldFiles {
public:
    explicit OldFiles(const std::vector<std::string>& remove) : remove_(remove) {
        lower_.reserve(remove.size());
        by_lower_.reserve(remove.size());
        for (const std::string& path : remove) lower_.push_back(to_lower_full(path));
        for (std::size_t i = 0; i < lower_.size(); ++i) by_lower_.emplace(lower_[i], i);
    }

    // Removes the old files that keep the new file at `path` from being placed: an old file
    // standing at a folder on the way to it, and, when a folder stands at its path, the old files
    // under that folder together with the folders this empties.
    Result<void, InstallError> clear_way(const std::filesystem::path& folder,
                                         const std::string& path) const {
        if (by_lower_.empty()) return ok;
        const std::string lower = to_lower_full(path);
        for (std::size_t slash = lower.find('/'); slash != std::string::npos;
             slash = lower.find('/', slash + 1)) {
            const auto it = by_lower_.find(std::string_view(lower).substr(0, slash));
            if (it == by_lower_.end()) continue;
            if (auto r = remove_game_file(folder, remove_[it->second]); !r) return r;
        }

        // Rare (a build that turns a folder into a file), so a plain walk over the list will do.
        const auto info = link_info_in(folder, join_manifest_path(folder, path));
        if (!info || info->kind != FileKind::folder) return ok;
        const std::string below = lower + '/';
        std::vector<std::string> under;
        for (std::size_t i = 0; i < lower_.size(); ++i) {
            if (lower_[i].starts_with(below)) under.push_back(remove_[i]);
        }
        for (const std::string& p : under) {
            if (auto r = remove_game_file(folder, p); !r) return r;
        }
        remove_emptied_folders(folder, under);
        return ok;
    }

private:
    const std::vector<std::string>& remove_;
    std::vector<std::string> lower_;                              // remove_, lower-cased
    std::unordered_map<std::string_view, std::size_t> by_lower_;  // into lower_ and remove_
};

}  // namespace

bool file_matches_entry(const std::filesystem::path& path, const FileEntry& entry) {
    const auto info = file_info(path);
    if (!info || info->kind != FileKind::regular || info->size != entry.size) return false;
    const std::optional<std::string> digest = hash_file(path);
    return digest && *digest == entry.sha256;
}

ChangedFile locate_changed_file(const std::filesystem::path& folder, const FileEntry& entry) {
    if (is_staged(folder, entry.sha256)) return ChangedFile::staged;
    if (file_matches_entry(join_manifest_path(folder, entry.path), entry))
        return ChangedFile::inPlace;
    return ChangedFile::missing;
}

Result<void, InstallError> install_from_staging(const std::filesystem::path& folder,
                                                const Manifest& manifest) {
    Installed record = load_installed(folder);
    const UpdatePlan plan = plan_update(record.manifest, manifest.files);
    if (auto r = check_hashes(plan.changed); !r) return r;
    for (const FileEntry& e : plan.changed) {
        if (!is_staged(folder, e.sha256)) return Err{InstallError::staged_file_missing(e.path)};
    }
    // The build being replaced as `applying` may name folders that no other build does.
    remove_leftover_copies(folder, record, &manifest);
    record.applying = manifest;
    if (auto saved = save_installed(folder, record); !saved) return saved;
    return apply_update(folder, std::move(record), manifest);
}

Result<void, InstallError> apply_update(const std::filesystem::path& folder, Installed record,
                                        const Manifest& manifest) {
    const UpdatePlan plan = plan_update(record.manifest, manifest.files);
    if (auto r = check_hashes(plan.changed); !r) return r;
    const std::filesystem::path staging = staging_folder(folder);
    const OldFiles old_files(plan.remove);

    // How many changed entries still need each staged file: all but the last one get a copy,
    // the last one gets the file itself.
    std::unordered_map<std::string_view, std::size_t> users;
    for (const FileEntry& e : plan.changed) ++users[e.sha256];

    for (const FileEntry& e : plan.changed) {
        const std::size_t still_needed = --users[e.sha256];
        switch (locate_changed_file(folder, e)) {
            case ChangedFile::inPlace:
                continue;
            case ChangedFile::missing:
                return Err{InstallError::staged_file_missing(e.path)};
            case ChangedFile::staged:
                break;
        }
        if (auto r = old_files.clear_way(folder, e.path); !r) return r;
        const std::filesystem::path staged = *staged_file_path(staging, e.sha256);
        const std::filesystem::path destination = join_manifest_path(folder, e.path);
        if (auto r = create_folders_in(folder, destination.parent_path()); !r) {
            return Err{install_error_from_io(r.error(), e.path)};
        }
        auto placed = still_needed > 0
                          ? copy_file_in(staged, folder, destination, Placement::replace)
                          : rename_in(folder, staged, destination);
        if (!placed) return Err{install_error_from_io(placed.error(), e.path)};
    }

    for (const std::string& path : plan.remove) {
        if (auto r = remove_game_file(folder, path); !r) return r;
    }
    remove_emptied_folders(folder, plan.remove);

    record.manifest = manifest;
    record.applying.reset();
    record.files = stamp_files(folder, manifest.files);
    if (auto saved = save_installed(folder, record); !saved) return saved;

    (void)remove_tree_in(folder, staging);
    return ok;
}

Result<void, InstallError> remove_game_file(const std::filesystem::path& folder,
                                            std::string_view manifest_path) {
    const std::filesystem::path path = join_manifest_path(folder, manifest_path);
    auto r = remove_file_in(folder, path);
    if (r || r.error().kind == IoErrorClass::notFound) return ok;
    // A folder here is not the file: a later build made a folder of its path, or the player did.
    if (const auto info = link_info_in(folder, path); info && info->kind == FileKind::folder)
        return ok;
    return Err{install_error_from_io(r.error(), manifest_path)};
}

void remove_emptied_folders(const std::filesystem::path& folder,
                            const std::vector<std::string>& paths) {
    std::unordered_set<std::string_view> seen;
    std::vector<std::string_view> candidates;
    for (const std::string& p : paths) {
        const std::string_view path(p);
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            const std::string_view candidate = path.substr(0, slash);
            if (seen.insert(candidate).second) candidates.push_back(candidate);
        }
    }
    auto depth = [](std::string_view p) { return std::count(p.begin(), p.end(), '/'); };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](std::string_view a, std::string_view b) { return depth(a) > depth(b); });
    for (std::string_view c : candidates)
        (void)remove_empty_folder_in(folder, join_manifest_path(folder, c));
}

void remove_leftover_copies(const std::filesystem::path& folder, const Installed& record,
                            const Manifest* also) {
    // The folders that hold a game file, each once; the empty text is the game folder itself,
    // which is always looked at.
    std::unordered_set<std::string_view> seen{std::string_view()};
    std::vector<std::string_view> holders{std::string_view()};
    const auto add = [&](const Manifest& m) {
        for (const FileEntry& e : m.files) {
            const std::string_view path(e.path);
            const std::size_t slash = path.rfind('/');
            const std::string_view holder =
                slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
            if (seen.insert(holder).second) holders.push_back(holder);
        }
    };
    if (record.manifest) add(*record.manifest);
    if (record.applying) add(*record.applying);
    if (also) add(*also);

    for (std::string_view holder : holders) {
        const std::filesystem::path at =
            holder.empty() ? folder : join_manifest_path(folder, holder);
        // A folder that is missing, or a link where it belongs, holds nothing of ours.
        const auto names = list_names_in(folder, at);
        if (!names) continue;
        for (const std::filesystem::path& name : *names) {
            if (is_fresh_name(path_utf8(name))) (void)remove_file_in(folder, at / name);
        }
    }
}

}  // namespace quarn
