#include "updater/apply.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "manifest/document_rules.h"
#include "platform/fs.h"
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
    record.applying = manifest;
    if (auto saved = save_installed(folder, record); !saved) return saved;
    return apply_update(folder, std::move(record), manifest);
}

Result<void, InstallError> apply_update(const std::filesystem::path& folder, Installed record,
                                        const Manifest& manifest) {
    const UpdatePlan plan = plan_update(record.manifest, manifest.files);
    if (auto r = check_hashes(plan.changed); !r) return r;
    const std::filesystem::path staging = staging_folder(folder);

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

}  // namespace quarn
