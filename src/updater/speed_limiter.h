#pragma once

// The speed limit of one download job, shared by all of its file downloads.
//
// Every body piece books the time that its bytes take at the limit, starting where the last
// booking of the job ended, or now when the limiter has been idle: bookings queue one after
// another across the parallel downloads, so the job as a whole stays at the limit, and idle
// time is never saved up for a later burst. The download that booked a piece reads its next
// piece only when its booking is over. The piece itself is already written and counted, so
// the limit delays what follows it.
//
// `book` is the pure arithmetic and takes the time from its caller; `throttle` books with the
// real clock and then sleeps, waking at once when the job's stop token fires.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace quarn {

class SpeedLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // `limit` is in bytes per second and must not be 0 (a job without a limit has no limiter).
    // `start` is the job's start time, the first free time.
    SpeedLimiter(std::uint64_t limit, Clock::time_point start);

    SpeedLimiter(const SpeedLimiter&) = delete;
    SpeedLimiter& operator=(const SpeedLimiter&) = delete;

    std::uint64_t limit() const { return limit_; }

    // Books n bytes at `now` and returns the instant at which the booking is over.
    Clock::time_point book(std::uint64_t n, Clock::time_point now);

    // Books n bytes and waits until the booking is over. Returns false when the stop token
    // fired first (or had fired already); the booking stays made either way.
    bool throttle(std::uint64_t n, std::stop_token stop);

private:
    const std::uint64_t limit_;
    std::mutex mutex_;  // guards next_free_; never held while sleeping
    Clock::time_point next_free_;
};

// How long n bytes take at `limit` bytes per second, in double precision rounded to the
// nearest nanosecond (and capped far beyond any real piece, so the conversion stays defined).
std::chrono::nanoseconds transfer_time(std::uint64_t n, std::uint64_t limit);

// Sleeps until `deadline` unless the stop token fires first; returns false when it did.
bool sleep_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop);

}  // namespace quarn
