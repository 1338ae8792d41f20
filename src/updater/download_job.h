#pragma once

// The download job: brings the files that an update needs from the file host into the staging
// folder, so that the installation store can put them in place afterwards.
//
// The job first looks at what is already on disk: a staged file of the right length counts as
// done without being read, one of the wrong length is removed, and a partial file counts for
// its length and is resumed. Only a regular file with no other name counts as staged or
// partial; a link, a folder or a hard-linked file in such a place is removed without being
// followed. An entry whose sha256 is not 64 lower-case hexadecimal digits ends the job with
// badFile before anything is done. Then it runs up to `parallelDownloads` file downloads at once,
// each on a thread of its own, on one HTTP client (so connections are reused), starting them
// strictly in list order, and stops at the first one that fails: nothing further starts, and
// the others are dropped where they stand, their partial files kept for the next job. Files with
// the same content are fetched once. Progress goes to the session at most every 100 ms, and once
// more, forced, at the end of the file phase. A thread that the system refuses to start ends the
// job like a failed file download, with ioFailed "background task failed".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "manifest/documents.h"
#include "manifest/file_host.h"
#include "updater/download_error.h"
#include "updater/report.h"

namespace quarn {

// The most file downloads a job runs at once, whatever it is asked for. Each one is a thread
// with a connection and a write buffer of its own, and a file host gains nothing from more
// parallel connections to one client than this; an unbounded setting (512 gave 516 threads)
// only spends the system's threads and the server's patience.
inline constexpr std::size_t kMaxParallelDownloads = 16;

// How many file downloads a job asked for `requested` runs at most: 0 behaves as 1, and more
// than kMaxParallelDownloads as kMaxParallelDownloads.
std::size_t effective_parallel_downloads(std::size_t requested);

// Everything a job is given, fixed for its life.
struct DownloadJob {
    std::vector<FileEntry> files;                 // in the order to start them
    std::filesystem::path staging;                // staging_folder of the game folder
    std::optional<std::uint64_t> limitBytesPerS;  // absent or 0: no limit
    std::size_t parallelDownloads = 4;            // see effective_parallel_downloads
    std::shared_ptr<const FileHost> fileHost;
    ReportSink sink;         // progress and the final message go here
    std::stop_token cancel;  // the session holds the source
    std::uint64_t jobId = 0;
};

// Runs the job and returns its result. It sends progress reports but not DownloadFinished.
DownloadResult download_job(const DownloadJob& job);

// The body of the session's download task: runs the job, then sends exactly one
// DownloadFinished with the job's number and result as its last act.
void run_download_job(const DownloadJob& job);

}  // namespace quarn
