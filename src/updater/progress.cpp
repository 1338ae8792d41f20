#include "updater/progress.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quarn {

std::uint64_t bytes_per_second(std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = static_cast<double>(bytes) / seconds;
    // NaN fails both comparisons and lands here too.
    if (!(rate > 0.0)) return 0;
    // 2^64 is exactly representable; anything at or beyond it saturates instead of being
    // converted, which would be undefined.
    if (rate >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rate);
}

ProgressReporter::ProgressReporter(Send send, std::uint64_t job_id, std::uint64_t total,
                                   std::uint64_t done, Clock::time_point start)
    : send_(std::move(send)),
      job_id_(job_id),
      total_(total),
      done_(done),
      last_report_(start),
      last_sample_(start) {}

void ProgressReporter::report_progress(bool force, Clock::time_point now) {
    std::uint64_t speed = 0;
    {
        std::lock_guard lock(mutex_);
        // A clock that seems to run backwards never lets an unforced report through early.
        if (!force && (now < last_report_ || now - last_report_ < kReportInterval)) return;
        last_report_ = now;
        const auto elapsed = now < last_sample_ ? Clock::duration::zero() : now - last_sample_;
        if (elapsed >= kSampleInterval) {
            const std::uint64_t received = received_.load(std::memory_order_relaxed);
            bytes_per_s_ = bytes_per_second(received - received_at_sample_, elapsed);
            last_sample_ = now;
            received_at_sample_ = received;
        }
        speed = bytes_per_s_;
    }
    const std::uint64_t done = std::min(done_.load(std::memory_order_relaxed), total_);
    send_(ProgressReport{job_id_, done, total_, speed});
}

}  // namespace quarn
