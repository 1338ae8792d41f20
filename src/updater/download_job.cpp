#include "updater/download_job.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "core/saturating.h"
#include "core/thread.h"
#include "manifest/document_rules.h"
#include "platform/fs.h"
#include "platform/own_folder.h"
#include "updater/download_context.h"
#include "updater/download_file.h"
#include "updater/staging.h"

namespace quarn {

namespace {

// The pending entries, handed out strictly in list order to the threads that run the file
// downloads, and the first failure, which ends the file phase.
class FilePhase {
public:
    FilePhase(DownloadContext& context, const std::vector<const FileEntry*>& pending,
              std::stop_source& drop)
        : ctx_(context), pending_(pending), drop_(drop) {}

    // Runs file downloads one after another until none is left or one of them failed.
    void work() {
        while (const FileEntry* entry = next()) {
            DownloadResult result = download_file(ctx_, *entry);
            if (!result) {
                fail(std::move(result).error());
                return;
            }
        }
    }

    DownloadResult result() {
        std::lock_guard lock(mutex_);
        if (failure_) return Err{*failure_};
        return ok;
    }

    // The first failure is the job's; the downloads still in flight see the stop at their
    // next wait, and what they end with no longer matters.
    void fail(DownloadError error) {
        {
            std::lock_guard lock(mutex_);
            if (failure_) return;
            failure_ = std::move(error);
        }
        drop_.request_stop();
    }

private:
    const FileEntry* next() {
        std::lock_guard lock(mutex_);
        if (failure_ || next_ == pending_.size()) return nullptr;
        return pending_[next_++];
    }

    DownloadContext& ctx_;
    const std::vector<const FileEntry*>& pending_;
    std::stop_source& drop_;
    std::mutex mutex_;  // guards next_ and failure_
    std::size_t next_ = 0;
    std::optional<DownloadError> failure_;
};

}  // namespace

std::size_t effective_parallel_downloads(std::size_t requested) {
    return std::clamp<std::size_t>(requested, 1, kMaxParallelDownloads);
}

DownloadResult download_job(const DownloadJob& job) {
    // The sha256 names the staged and the partial file: an entry that does not carry the
    // manifest's form of it ends the job before anything is made of it.
    for (const FileEntry& entry : job.files) {
        if (!is_sha256_hex(entry.sha256)) return Err{DownloadError::bad_file(entry.path)};
    }
    if (auto created = create_folders(job.staging); !created)
        return Err{download_error_from_io(created.error())};

    // What is on disk already: staged files of the right length count as done, and each
    // distinct content is fetched once. Sizes are the publisher's numbers, so their sums stop at
    // the largest count rather than wrap to a small total. Anything else at a staged name (a file
    // of another length, a link, a folder, a hard-linked file) is removed, never followed, and
    // fetched.
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::vector<const FileEntry*> pending;
    std::unordered_set<std::string> seen;
    for (const FileEntry& entry : job.files) {
        if (!seen.insert(entry.sha256).second) continue;
        total = saturating_add(total, entry.size);
        if (auto found = staged_file(job.staging, job.staging, entry.sha256);
            found && found->size == entry.size) {
            done = saturating_add(done, entry.size);
            continue;
        }
        const std::filesystem::path staged = *staged_file_path(job.staging, entry.sha256);
        if (link_info(staged)) {
            if (auto removed = remove_tree(staged); !removed)
                return Err{download_error_from_io(removed.error())};
        }
        pending.push_back(&entry);
    }
    // Partial files are resumed, so their bytes count as done from the start; only a file of
    // the download's own can be resumed.
    for (const FileEntry* entry : pending) {
        auto there = link_info(*part_file_path(job.staging, entry->sha256));
        if (there && there->is_own_file() && there->size <= entry->size)
            done = saturating_add(done, there->size);
    }

    const auto start = std::chrono::steady_clock::now();
    auto client = host_client(job.fileHost->allowLocalHttp);
    if (!client) return Err{DownloadError::request_failed()};

    // The downloads watch one stop source of the job's own, which fires when the session
    // cancels and when the job drops the downloads still in flight after a failure.
    std::stop_source drop;
    std::stop_callback cancelled(job.cancel, [&drop] { drop.request_stop(); });
    const ReportSink& sink = job.sink;
    DownloadContext context(
        job.limitBytesPerS, job.fileHost, std::move(*client), job.staging, drop.get_token(),
        [&sink](const ProgressReport& report) { sink(DownloadProgress{report}); }, job.jobId, total,
        done, start);

    FilePhase phase(context, pending, drop);
    const std::size_t workers =
        std::min(effective_parallel_downloads(job.parallelDownloads), pending.size());
    if (workers <= 1) {
        phase.work();
    } else {
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) {
            auto thread = start_thread([&phase] { phase.work(); });
            if (!thread) {
                // The job cannot run as it was asked to: it stops the downloads already
                // running, as after any failure, and ends with an error of its own.
                phase.fail(DownloadError::background_task_failed());
                break;
            }
            threads.push_back(std::move(*thread));
        }
    }
    context.progress.report_progress(true);
    return phase.result();
}

void run_download_job(const DownloadJob& job) {
    DownloadResult result = download_job(job);
    job.sink(DownloadFinished{std::move(result), job.jobId});
}

}  // namespace quarn
