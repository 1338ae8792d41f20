#include "updater/speed_limiter.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

namespace quarn {
namespace {

using namespace std::chrono_literals;
using Clock = SpeedLimiter::Clock;

TEST(TransferTimeTest, RoundsToTheNearestNanosecond) {
    struct Case {
        std::uint64_t n, limit;
        std::chrono::nanoseconds expected;
    } const cases[] = {
        {16'384, 1'000'000, 16'384'000ns},
        {1, 3, 333'333'333ns},
        {2, 3, 666'666'667ns},
        {0, 10, 0ns},
        {10, 10, 1s},
        {~0ull, 1, 365 * 24h},  // capped long before the conversion could overflow
    };
    for (const auto& c : cases)
        EXPECT_EQ(transfer_time(c.n, c.limit), c.expected) << c.n << " at " << c.limit;
}

TEST(SpeedLimiterTest, BookingsQueueBehindEachOther) {
    const auto start = Clock::time_point(100s);
    SpeedLimiter limiter(1'000'000, start);
    EXPECT_EQ(limiter.book(16'384, start), start + 16'384us);
    // A second download books at the same moment and waits behind the first.
    EXPECT_EQ(limiter.book(16'384, start), start + 32'768us);
    EXPECT_EQ(limiter.book(16'384, start + 20ms), start + 49'152us);
}

TEST(SpeedLimiterTest, IdleTimeIsNotSavedUp) {
    const auto start = Clock::time_point(100s);
    SpeedLimiter limiter(1'000'000, start);
    (void)limiter.book(16'384, start);
    const auto later = start + 10s;
    EXPECT_EQ(limiter.book(16'384, later), later + 16'384us);
}

// Two downloads that each read their next piece when their booking is over, simulated over
// ten seconds: together they get the limit, not twice the limit.
TEST(SpeedLimiterTest, ParallelDownloadsTogetherStayAtTheLimit) {
    constexpr std::uint64_t kLimit = 1'000'000;
    constexpr std::uint64_t kPiece = 16'384;
    const auto start = Clock::time_point(100s);
    const auto end = start + 10s;
    SpeedLimiter limiter(kLimit, start);
    std::array<Clock::time_point, 2> ready{start, start};
    std::array<std::uint64_t, 2> bytes{0, 0};
    for (;;) {
        const std::size_t next = ready[0] <= ready[1] ? 0 : 1;
        if (ready[next] >= end) break;
        bytes[next] += kPiece;
        ready[next] = limiter.book(kPiece, ready[next]);
    }
    const std::uint64_t total = bytes[0] + bytes[1];
    EXPECT_NEAR(static_cast<double>(total), 10.0 * kLimit, 2.0 * kPiece);
    // They took turns rather than one starving the other.
    EXPECT_NEAR(static_cast<double>(bytes[0]), static_cast<double>(bytes[1]), kPiece);
}

TEST(SpeedLimiterTest, ThrottleCompletesWhenItsBookingIsOver) {
    SpeedLimiter limiter(1'000'000'000, Clock::now());
    std::stop_source stop;
    EXPECT_TRUE(limiter.throttle(1000, stop.get_token()));
}

TEST(SpeedLimiterTest, ThrottleGivesUpAtOnceWhenStopped) {
    // Each booking below is five seconds long; a throttle that ignored the token would return
    // true after sleeping it out.
    SpeedLimiter limiter(1, Clock::now());
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(limiter.throttle(5, stopped.get_token()));

    std::stop_source stop;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    EXPECT_FALSE(limiter.throttle(5, stop.get_token()));
}

}  // namespace
}  // namespace quarn
