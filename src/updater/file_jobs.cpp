#include "updater/file_jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/saturating.h"
#include "core/thread.h"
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

// Checks the files of a build on several threads at once: one core's SHA-256 is slower than a
// disk or the page cache can deliver, so a single reader would leave the job bound by the hash.
//
// Files are handed out in manifest order, each to whichever hasher is free, and each hasher reads
// through its own buffer with the one hash reader (hash_file), so nothing about how a file is
// opened or read changes with the number of threads. The job's own thread is one of the hashers
// and the only one that sends reports: the others only record what they read, so no report
// leaves from a thread that the job does not own, and a build whose extra threads cannot be
// started is checked by the job's thread alone, as it was before there were helpers.
//
// The percent is reckoned in manifest order, as if the files were read one after the other: the
// sizes of the files before the first unfinished one, plus what has been read of that one. A file
// read ahead counts once every file before it is finished. The reporter sends only rises, so the
// percents rise whatever order the hashers finish in.
class ParallelCheck {
public:
    ParallelCheck(const std::filesystem::path& folder, const Manifest& manifest,
                  PercentReporter& progress, std::stop_token stop)
        : folder_(folder),
          files_(manifest.files),
          progress_(progress),
          stop_(std::move(stop)),
          slots_(files_.size()) {}

    // Checks every file and gives the damaged ones' paths in manifest order; none when the
    // job's stop fired first.
    std::optional<std::vector<std::string>> run() {
        Helpers helpers;
        // The job's own thread is one of the hashers; a manifest without files needs none more.
        const std::size_t extra =
            std::min(hasher_count(), files_.size()) - (files_.empty() ? 0 : 1);
        for (std::size_t i = 0; i < extra; ++i) {
            // A thread that the system refuses leaves its share of the files to the others.
            auto helper = start_thread([this](std::stop_token stop) { help(stop); });
            if (!helper) break;
            helpers.threads.push_back(std::move(*helper));
        }
        // The job's thread hashes like a helper, but a failure here unwinds the job as it always
        // has; the helpers are then told to stop and waited for, each within one read. So are
        // they when the job's stop fires.
        while (!stop_.stop_requested()) {
            const auto i = take();
            if (!i) break;
            check(*i, stop_, true);
        }
        if (!finish_and_report()) return std::nullopt;
        std::vector<std::string> damaged;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (slots_[i].damaged) damaged.push_back(files_[i].path);
        }
        return damaged;
    }

private:
    // Tells every helper to stop before waiting for the first, so that none goes on reading
    // while another is waited for.
    struct Helpers {
        std::vector<std::jthread> threads;
        ~Helpers() {
            for (std::jthread& t : threads) t.request_stop();
        }
    };

    enum class State { waiting, given_back, done };
    struct Slot {
        State state = State::waiting;
        std::uint64_t read = 0;
        bool damaged = false;
    };

    static std::size_t hasher_count() {
        return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxHashers);
    }

    // The next file that nobody has taken, in manifest order.
    std::optional<std::size_t> take() {
        const std::size_t i = next_.fetch_add(1);
        if (i >= files_.size()) return std::nullopt;
        return i;
    }

    // A helper's loop. A file that it cannot finish (no memory for its buffer) goes back to the
    // job's thread, rather than let the failure end the program or lose the file's result.
    void help(std::stop_token stop) noexcept {
        while (!stop.stop_requested()) {
            const auto i = take();
            if (!i) return;
            try {
                check(*i, stop, false);
            } catch (...) {
                give_back(*i);
                return;
            }
        }
    }

    // Hashes one file, stopping between two reads when `stop` fires. On the job's thread the
    // percent is sent after every read, as it is from a single reader.
    void check(std::size_t i, const std::stop_token& stop, bool on_job_thread) {
        const FileEntry& e = files_[i];
        const auto digest = hash_file(
            join_manifest_path(folder_, e.path),
            [&](std::uint64_t read_so_far) {
                update(i, [&](Slot& s) { s.read = read_so_far; });
                if (on_job_thread) report();
            },
            stop);
        // A hasher told to stop part-way records nothing: the job is unwinding or stopped, and
        // reports nothing of it.
        if (stop.stop_requested()) return;
        const bool damaged = !digest || *digest != e.sha256;
        update(i, [&](Slot& s) {
            s.state = State::done;
            s.damaged = damaged;
        });
        if (on_job_thread) report();
    }

    void give_back(std::size_t i) noexcept {
        update(i, [](Slot& s) { s = Slot{State::given_back}; });
    }

    template <class Change>
    void update(std::size_t i, Change change) {
        {
            const std::lock_guard lock(mutex_);
            change(slots_[i]);
            ++events_;
        }
        changed_.notify_one();
    }

    // Sends the percents of every read at the head of the manifest since the last look, as a
    // single reader would have sent them, and moves past the finished files there. A read is
    // taken to have been one buffer's worth, as it is from a regular file, so a file read ahead
    // of its turn is replayed read by read once its turn comes, and no percent that a single
    // reader sends is skipped. Called with the mutex held; the sink only queues a message.
    void report_locked() {
        while (head_ < files_.size()) {
            const Slot& s = slots_[head_];
            while (replayed_ < s.read) {
                replayed_ = std::min((replayed_ / kHashChunk + 1) * kHashChunk, s.read);
                progress_.done(saturating_add(base_, replayed_));
            }
            if (s.state != State::done) return;
            base_ = saturating_add(base_, files_[head_].size);
            ++head_;
            replayed_ = 0;
        }
    }

    void report() {
        const std::lock_guard lock(mutex_);
        report_locked();
    }

    // Sends the percents while the helpers finish their last files, and checks here any file
    // that a helper gave back. False when the job's stop fired first.
    bool finish_and_report() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stop_.stop_requested()) return false;
            const std::uint64_t seen = events_;
            report_locked();
            if (head_ == files_.size()) return true;
            const auto given_back = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) {
                return s.state == State::given_back;
            });
            if (given_back != slots_.end()) {
                given_back->state = State::waiting;
                lock.unlock();
                check(static_cast<std::size_t>(given_back - slots_.begin()), stop_, true);
                lock.lock();
                continue;
            }
            changed_.wait(lock, stop_, [&] { return events_ != seen; });
        }
    }

    static constexpr std::size_t kMaxHashers = 8;

    const std::filesystem::path& folder_;
    const std::vector<FileEntry>& files_;
    PercentReporter& progress_;
    const std::stop_token stop_;  // the job's
    std::atomic<std::size_t> next_{0};

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Slot> slots_;  // guarded by mutex_, as are the four below
    std::uint64_t events_ = 0;
    std::size_t head_ = 0;        // the first file not yet finished
    std::uint64_t base_ = 0;      // the sizes of the files before it
    std::uint64_t replayed_ = 0;  // how much of its reading has been reported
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
        // the copy is refused rather than written into it. It is on the disk once the flush
        // below is done.
        if (auto r = copy_file_in(join_manifest_path(folder, e.path), target, destination,
                                  Placement::createNew, Durability::byFileSystemFlush);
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

void verify_job(std::filesystem::path folder, ReportSink sink, std::stop_token stop) {
    const Installed record = load_installed(folder);
    if (!record.manifest) {
        sink(VerifyFinished{});
        return;
    }
    PercentReporter progress(*record.manifest, sink);
    std::optional<std::vector<std::string>> damaged =
        ParallelCheck(folder, *record.manifest, progress, std::move(stop)).run();
    if (!damaged) {
        // Stopped: what a part of the check found is no finding, and is dropped.
        sink(VerifyFinished{});
        return;
    }
    progress.complete();
    sink(VerifyFinished{std::move(*damaged)});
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
    remove_leftover_copies(folder, record);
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
