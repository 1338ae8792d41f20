#include "updater/speed_limiter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <condition_variable>
#include <utility>

namespace quarn {

std::chrono::nanoseconds transfer_time(std::uint64_t n, std::uint64_t limit) {
    const double seconds = static_cast<double>(n) / static_cast<double>(limit);
    // A year per piece is already absurd; the cap only keeps the conversion below defined.
    constexpr double kMaxNanoseconds = 365.0 * 24 * 3600 * 1e9;
    const double ns = std::min(std::round(seconds * 1e9), kMaxNanoseconds);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

bool sleep_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing but the stop token ever wakes this wait before its deadline.
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

SpeedLimiter::SpeedLimiter(std::uint64_t limit, Clock::time_point start)
    : limit_(limit), next_free_(start) {
    assert(limit != 0);
}

SpeedLimiter::Clock::time_point SpeedLimiter::book(std::uint64_t n, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const Clock::time_point start = std::max(next_free_, now);
    next_free_ = start + std::chrono::duration_cast<Clock::duration>(transfer_time(n, limit_));
    return next_free_;
}

bool SpeedLimiter::throttle(std::uint64_t n, std::stop_token stop) {
    return sleep_until(book(n, Clock::now()), std::move(stop));
}

}  // namespace quarn
