#include "updater/file_jobs.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/saturating.h"
#include "platform/fs.h"
#include "platform/own_folder.h"
#include "updater/file_hash.h"
#include "updater/folder_check.h"
#include "updater/installed.h"
#include "updater/update_plan.h"

namespace quarn {

namespace {

// floor(part * 99 / whole) for part <= whole and whole > 0, in 64 bits: the product could need
// 71. With whole = 99q + n (n < 99), p * whole <= 99 * part exactly when
// p*q + ceil(p*n / 99) <= part, and for p <= 99 the left side never exceeds whole, so the largest
// such p is found by bisection without anything that can overflow.
std::uint8_t whole_percent(std::uint64_t part, std::uint64_t whole) {
    const std::uint64_t q = whole / 99;
    const std::uint64_t n = whole % 99;
    const auto fits = [&](std::uint64_t p) { return p * q + (p * n + 98) / 99 <= part; };
    std::uint64_t low = 0;     // fits
    std::uint64_t high = 100;  // does not fit, or is past the range
    while (high - low > 1) {
        const std::uint64_t mid = (low + high) / 2;
        (fits(mid) ? low : high) = mid;
    }
    return static_cast<std::uint8_t>(low);
}

// The whole percent of a job that reads every byte of the installed build. It stays within 0 to
// 99 while the job runs and is sent only when it rises, so a job sends at most 100 of these
// and then its 100.
class PercentReporter {
public:
    PercentReporter(const Manifest& manifest, const ReportSink& sink) : sink_(sink) {
        std::uint64_t total = 0;
        for (const FileEntry& e : manifest.files) total = saturating_add(total, e.size);
        divisor_ = total == 0 ? 1 : total;
    }

    void done(std::uint64_t bytes) {
        const std::uint8_t percent = whole_percent(std::min(bytes, divisor_), divisor_);
        if (sent_any_ && percent <= last_) return;
        sent_any_ = true;
        last_ = percent;
        sink_(JobProgress{percent});
    }

    void complete() { sink_(JobProgress{100}); }

private:
    const ReportSink& sink_;
    std::uint64_t divisor_ = 1;
    bool sent_any_ = false;
    std::uint8_t last_ = 0;
};

// Takes a copy back out of the target after a failed move: the copied files, the folders that
// this empties, the target's ".launcher" and the target itself when it is left empty. Nothing
// is followed through a link, so nothing outside the target goes with it.
void roll_back_move(const std::filesystem::path& target, const std::vector<std::string>& copied) {
    for (const std::string& path : copied)
        (void)remove_file_in(target, join_manifest_path(target, path));
    remove_emptied_folders(target, copied);
    (void)remove_tree_in(target, launcher_folder(target));
    (void)remove_empty_folder(target);
}

std::filesystem::path unfinished_move_path(const std::filesystem::path& target) {
    return launcher_folder(target) / kUnfinishedMoveName;
}

// Whether the target holds a copy that a move began and never finished: a real ".launcher"
// folder (not a link) with the move's record in it. A move writes that record only into a
// target that had no ".launcher", and removes it only once the copy is whole and recorded.
bool holds_unfinished_move(const std::filesystem::path& target) {
    const auto own = link_info_in(target, launcher_folder(target));
    if (!own || own->kind != FileKind::folder) return false;
    const auto record = link_info_in(target, unfinished_move_path(target));
    return record && record->kind == FileKind::regular;
}

// Takes an unfinished copy out of the target again: the files that its record names, the
// folders this empties, and ".launcher". A record that does not read was cut short while it was
// being written, before the first file was copied, so there are no files to take out.
void clear_unfinished_move(const std::filesystem::path& target) {
    std::vector<std::string> paths;
    if (const auto bytes = read_file_in(target, unfinished_move_path(target))) {
        if (const auto record = read_installed(*bytes); record && record->manifest) {
            for (const FileEntry& e : record->manifest->files) paths.push_back(e.path);
        }
    }
    roll_back_move(target, paths);
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto ca = canonical_path(a);
    const auto cb = canonical_path(b);
    return ca && cb && std::equal(ca->begin(), ca->end(), cb->begin(), cb->end());
}

// Whether anything in the target stands where the game would go: its own ".launcher" (links
// followed), at any game path something other than a plain folder (a link to a folder
// included), or a link where a folder on the way to a game path belongs, which would take the
// copy, and its removal after a failure, somewhere else.
bool target_has_game(const std::filesystem::path& target, const Manifest& manifest) {
    if (file_info(launcher_folder(target))) return true;
    std::unordered_set<std::string_view> folders_seen;
    for (const FileEntry& e : manifest.files) {
        const std::string_view path(e.path);
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            const std::string_view on_the_way = path.substr(0, slash);
            if (!folders_seen.insert(on_the_way).second) continue;
            const auto info = link_info_in(target, join_manifest_path(target, on_the_way));
            if (info && info->kind == FileKind::link) return true;
        }
        const auto info = link_info_in(target, join_manifest_path(target, e.path));
        if (info && info->kind != FileKind::folder) return true;
    }
    return false;
}

// Copies the build into the target, then writes the target's record; the copied paths are
// listed as they are made, so that a failure can take back exactly what was made.
Result<void, InstallError> copy_game(const std::filesystem::path& folder,
                                     const std::filesystem::path& target, const Manifest& manifest,
                                     std::vector<std::string>& copied, PercentReporter& progress) {
    // The move's own record first, synced: from here on a move that is killed leaves a copy
    // that the next move to this target knows for one of its own.
    Installed moving;
    moving.manifest = manifest;
    if (auto r = create_folders_in(target, launcher_folder(target)); !r)
        return Err{install_error_from_io(r.error(), ".launcher")};
    if (auto r = write_file_in(target, unfinished_move_path(target), write_installed(moving),
                               Durability::synced);
        !r) {
        return Err{install_error_from_io(r.error(), ".launcher")};
    }

    std::uint64_t done = 0;
    for (const FileEntry& e : manifest.files) {
        const std::filesystem::path destination = join_manifest_path(target, e.path);
        if (auto r = create_folders_in(target, destination.parent_path()); !r)
            return Err{install_error_from_io(r.error(), e.path)};
        if (const auto info = link_info_in(target, destination);
            info && info->kind == FileKind::folder) {
            return Err{InstallError::failed(e.path + ": a folder is in the way")};
        }
        copied.push_back(e.path);
        // A new file at the destination itself: nothing stood there, and if something does now,
        // the copy is refused rather than written into it.
        if (auto r = copy_file_in(join_manifest_path(folder, e.path), target, destination,
                                  Placement::createNew);
            !r) {
            return Err{install_error_from_io(r.error(), e.path)};
        }
        // A file marked for repair has no known hash; its copy is taken as it is.
        if (e.sha256 != kRepairHash && !file_matches_entry(destination, e)) {
            return Err{InstallError::failed(e.path + ": the copy is not the file")};
        }
        done = saturating_add(done, e.size);
        progress.done(done);
    }

    // Every copy is on the disk before the old folder loses a file.
    if (auto r = flush_file_system(target); !r)
        return Err{install_error_from_io(r.error(), path_utf8(target))};
    Installed record;
    record.manifest = manifest;
    record.files = stamp_files(target, manifest.files);
    if (auto r = save_installed(target, record); !r) return r;
    if (auto r = remove_file_in(target, unfinished_move_path(target)); !r)
        return Err{install_error_from_io(r.error(), ".launcher")};
    return ok;
}

Result<void, InstallError> move_game(const std::filesystem::path& folder,
                                     const std::filesystem::path& target, const ReportSink& sink) {
    if (same_folder(folder, target)) return ok;
    const Installed record = load_installed(folder);
    if (record.applying) return Err{InstallError::failed("an update is still being installed")};
    if (!record.manifest) return ok;
    // A target inside the game's own ".launcher" would be deleted with it when the old folder
    // is cleared after the copy, leaving the launcher pointed at a game that is gone.
    if (folder_lies_within(target, launcher_folder(folder))) {
        return Err{InstallError::inside_launcher()};
    }
    if (holds_unfinished_move(target)) clear_unfinished_move(target);
    if (target_has_game(target, *record.manifest)) return Err{InstallError::folder_has_game()};

    PercentReporter progress(*record.manifest, sink);
    std::vector<std::string> copied;
    if (auto r = copy_game(folder, target, *record.manifest, copied, progress); !r) {
        roll_back_move(target, copied);
        return r;
    }
    // The game is whole in its new place; what cannot be removed from the old one stays there.
    (void)uninstall_game(folder, record);
    progress.complete();
    return ok;
}

}  // namespace

void verify_job(std::filesystem::path folder, ReportSink sink) {
    const Installed record = load_installed(folder);
    if (!record.manifest) {
        sink(VerifyFinished{});
        return;
    }
    PercentReporter progress(*record.manifest, sink);
    std::vector<std::string> damaged;
    std::uint64_t base = 0;
    for (const FileEntry& e : record.manifest->files) {
        const auto digest = hash_file(join_manifest_path(folder, e.path), [&](std::uint64_t read) {
            progress.done(saturating_add(base, read));
        });
        if (!digest || *digest != e.sha256) damaged.push_back(e.path);
        base = saturating_add(base, e.size);
    }
    progress.complete();
    sink(VerifyFinished{std::move(damaged)});
}

void move_job(std::filesystem::path folder, std::filesystem::path target, ReportSink sink) {
    InstallResult result = move_game(folder, target, sink);
    sink(MoveFinished{std::move(result), std::move(target)});
}

void uninstall_job(std::filesystem::path folder, ReportSink sink) {
    const Installed record = load_installed(folder);
    sink(UninstallFinished{uninstall_game(folder, record)});
}

void apply_job(std::filesystem::path folder, Manifest manifest, InstallFromStaging install,
               ReportSink sink) {
    sink(ApplyFinished{install(folder, manifest)});
}

void finish_interrupted_apply(std::filesystem::path folder, ReportSink sink) {
    Installed record = load_installed(folder);
    if (!record.applying) {
        sink(ApplyFinished{});
        return;
    }
    const UpdatePlan plan = plan_update(record.manifest, record.applying->files);
    std::vector<FileEntry> missing;
    for (const FileEntry& e : plan.changed) {
        if (locate_changed_file(folder, e) == ChangedFile::missing) missing.push_back(e);
    }
    if (!missing.empty()) {
        sink(FilesMissing{std::move(missing)});
        return;
    }
    Manifest manifest = *record.applying;
    sink(ApplyFinished{apply_update(folder, std::move(record), manifest)});
}

}  // namespace quarn
