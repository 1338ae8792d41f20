#pragma once

// What one download job lends to each of its file downloads: the file host and the one HTTP
// client of the job, the staging folder, the stop token, and the job-wide progress counters and
// speed limit. The file downloads of a job run at the same time on several threads; what they
// change here is either atomic (the progress counters) or behind a lock of its own (the report
// state, the speed limiter's next free time), and no code holds both locks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "manifest/file_host.h"
#include "updater/host.h"
#include "updater/progress.h"
#include "updater/speed_limiter.h"

namespace quarn {

struct DownloadContext {
    using Clock = std::chrono::steady_clock;

    // `limit` of absent or 0 means no limit. The reporter starts with the credit the job found
    // on disk; `start` is the job's start time for both the reporter and the limiter.
    DownloadContext(std::optional<std::uint64_t> limit, std::shared_ptr<const FileHost> host,
                    HostClient client, std::filesystem::path staging, std::stop_token cancel,
                    ProgressReporter::Send send, std::uint64_t job_id, std::uint64_t total,
                    std::uint64_t done, Clock::time_point start)
        : host(std::move(host)),
          client(std::move(client)),
          staging(std::move(staging)),
          cancel(std::move(cancel)),
          progress(std::move(send), job_id, total, done, start) {
        if (limit.value_or(0) != 0) limiter.emplace(*limit, start);
    }

    std::optional<SpeedLimiter> limiter;  // present only for a limit that is not 0
    std::shared_ptr<const FileHost> host;
    HostClient client;
    std::filesystem::path staging;
    // Fires when the session cancels the job, and when the job drops its other downloads
    // because one of them failed.
    std::stop_token cancel;
    ProgressReporter progress;
};

}  // namespace quarn
