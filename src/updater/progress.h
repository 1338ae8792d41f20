#pragma once

// Progress of one download job, counted across all of its file downloads.
//
// The file downloads raise two atomic counters as they write body pieces: `done`, the bytes
// credited to the job (staged files, partial files found on disk, pieces written; lowered again
// when a download throws a bad file away), and `received`, the bytes that arrived during this
// job (only ever raised, so the speed also counts bytes that were thrown away). After each piece
// they call `report_progress`, which sends a report to the session at most every 100 ms and
// recomputes the speed at most every half second. The report state sits behind one mutex that
// is held only for the bookkeeping, never while the report is sent.
//
// The decisions depend on time only through the `now` that the caller hands in, so the tests
// drive them with made-up instants and never sleep.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace quarn {

// What the session learns of a running job. `done` is never above `total`.
struct ProgressReport {
    std::uint64_t jobId = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytesPerS = 0;

    friend bool operator==(const ProgressReport&, const ProgressReport&) = default;
};

class ProgressReporter {
public:
    using Clock = std::chrono::steady_clock;
    // Delivers a report to the session; a session that is gone simply drops it.
    using Send = std::function<void(const ProgressReport&)>;

    static constexpr Clock::duration kReportInterval = std::chrono::milliseconds(100);
    static constexpr Clock::duration kSampleInterval = std::chrono::milliseconds(500);

    // `done` is the credit the job found on disk before its first request; `start` is the
    // job's start time, which counts as both the last report and the last speed sample.
    ProgressReporter(Send send, std::uint64_t job_id, std::uint64_t total, std::uint64_t done,
                     Clock::time_point start);

    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    std::uint64_t job_id() const { return job_id_; }
    std::uint64_t total() const { return total_; }
    std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }
    std::uint64_t received() const { return received_.load(std::memory_order_relaxed); }

    // A body piece of n bytes was written: it counts towards both counters.
    void add_written(std::uint64_t n) {
        done_.fetch_add(n, std::memory_order_relaxed);
        received_.fetch_add(n, std::memory_order_relaxed);
    }
    // Bytes already on disk that a file download counts as its own again.
    void credit(std::uint64_t n) { done_.fetch_add(n, std::memory_order_relaxed); }
    // A file download gives back what it had credited, because it starts the file over.
    void take_back(std::uint64_t n) { done_.fetch_sub(n, std::memory_order_relaxed); }

    // Sends a report unless the last one went out less than 100 ms before `now` and `force`
    // is not set. A forced report still resamples the speed when half a second has passed.
    void report_progress(bool force, Clock::time_point now);
    void report_progress(bool force) { report_progress(force, Clock::now()); }

private:
    const Send send_;
    const std::uint64_t job_id_;
    const std::uint64_t total_;
    std::atomic<std::uint64_t> done_;
    std::atomic<std::uint64_t> received_{0};

    std::mutex mutex_;  // guards the four fields below
    std::uint64_t received_at_sample_ = 0;
    std::uint64_t bytes_per_s_ = 0;
    Clock::time_point last_report_;
    Clock::time_point last_sample_;
};

// Bytes per second from a byte count and a time span, in double precision and truncated toward
// zero; an undefined or negative rate gives 0 and one beyond the 64-bit range the largest value.
std::uint64_t bytes_per_second(std::uint64_t bytes, std::chrono::nanoseconds elapsed);

}  // namespace quarn
