#include "updater/apply.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.h"
#include "updater/file_hash.h"
#include "updater/update_plan.h"

namespace quarn {

std::filesystem::path staging_folder(const std::filesystem::path& folder) {
    return launcher_folder(folder) / "staging";
}

bool file_matches_entry(const std::filesystem::path& path, const FileEntry& entry) {
    const auto info = file_info(path);
    if (!info || info->kind != FileKind::regular || info->size != entry.size) return false;
    const std::optional<std::string> digest = hash_file(path);
    return digest && *digest == entry.sha256;
}

Result<void, InstallError> install_from_staging(const std::filesystem::path& folder,
                                                const Manifest& manifest) {
    Installed record = load_installed(folder);
    const UpdatePlan plan = plan_update(record.manifest, manifest.files);
    const std::filesystem::path staging = staging_folder(folder);
    for (const FileEntry& e : plan.changed) {
        if (!file_info(staging / e.sha256)) return Err{InstallError::staged_file_missing(e.path)};
    }
    record.applying = manifest;
    if (auto saved = save_installed(folder, record); !saved) return saved;
    return apply_update(folder, std::move(record), manifest);
}

Result<void, InstallError> apply_update(const std::filesystem::path& folder, Installed record,
                                        const Manifest& manifest) {
    const UpdatePlan plan = plan_update(record.manifest, manifest.files);
    const std::filesystem::path staging = staging_folder(folder);

    // How many changed entries still need each staged file: all but the last one get a copy,
    // the last one gets the file itself.
    std::unordered_map<std::string_view, std::size_t> users;
    for (const FileEntry& e : plan.changed) ++users[e.sha256];

    for (const FileEntry& e : plan.changed) {
        const std::filesystem::path staged = staging / e.sha256;
        const std::filesystem::path destination = join_manifest_path(folder, e.path);
        const std::size_t still_needed = --users[e.sha256];
        if (file_info(staged)) {
            if (auto r = create_folders(destination.parent_path()); !r) {
                return Err{install_error_from_io(r.error(), e.path)};
            }
            auto placed = still_needed > 0 ? copy_file_onto(staged, destination)
                                           : rename_file(staged, destination);
            if (!placed) return Err{install_error_from_io(placed.error(), e.path)};
        } else if (!file_matches_entry(destination, e)) {
            return Err{InstallError::staged_file_missing(e.path)};
        }
    }

    for (const std::string& path : plan.remove) {
        if (auto r = remove_game_file(folder, path); !r) return r;
    }
    remove_emptied_folders(folder, plan.remove);

    record.manifest = manifest;
    record.applying.reset();
    record.files = stamp_files(folder, manifest.files);
    if (auto saved = save_installed(folder, record); !saved) return saved;

    (void)remove_tree(staging);
    return ok;
}

Result<void, InstallError> remove_game_file(const std::filesystem::path& folder,
                                            std::string_view manifest_path) {
    auto r = remove_file(join_manifest_path(folder, manifest_path));
    if (r || r.error().kind == IoErrorClass::notFound) return ok;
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
    for (std::string_view c : candidates) (void)remove_empty_folder(join_manifest_path(folder, c));
}

}  // namespace quarn
