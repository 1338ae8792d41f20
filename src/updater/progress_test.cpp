/*
 * Checks how ProgressReporter paces reports, samples speed and clamps `done`, and how
 * bytes_per_second truncates and saturates. Each fixture reporter sends into the `sent` vector,
 * and each test passes its own instants to report_progress, so the 100 ms and 500 ms thresholds
 * are hit exactly and nothing sleeps.
 */
#include "updater/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

namespace quarn {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressReporter::Clock;

// A reporter whose reports land in a vector, started at a fixed made-up instant.
struct ReporterFixture : ::testing::Test {
    // Starting a thousand seconds into the steady clock leaves room for the instant one second
    // before start used by the backwards-clock test.
    const Clock::time_point start = Clock::time_point(1000s);
    std::vector<ProgressReport> sent;

    // Returned by value despite the deleted copy constructor, which C++17's guaranteed elision
    // allows; job id 7 shows up in expected reports.
    ProgressReporter make(std::uint64_t total, std::uint64_t done = 0) {
        return ProgressReporter([this](const ProgressReport& r) { sent.push_back(r); }, 7, total,
                                done, start);
    }
};

TEST_F(ReporterFixture, SendsNoUnforcedReportWithinTheFirst100Milliseconds) {
    auto reporter = make(1000);
    reporter.add_written(10);
    reporter.report_progress(false, start);
    reporter.report_progress(false, start + 99ms);
    EXPECT_TRUE(sent.empty());
    reporter.report_progress(false, start + 100ms);
    ASSERT_EQ(sent.size(), 1u);
    // Speed is 0 because only 100 ms have passed, short of the 500 ms sample interval.
    EXPECT_EQ(sent[0], (ProgressReport{7, 10, 1000, 0}));
}

struct PacingCase {
    Clock::duration gap;
    int pieces;
    std::size_t reports;
};

TEST_F(ReporterFixture, ReportsAtMostEvery100Milliseconds) {
    // With 99 ms gaps, reports go out at 198, 396, 594, 792 and 990 ms, since each odd piece is
    // only 99 ms after the last report; 1000 one-millisecond pieces report once per 100 ms, ten
    // times.
    const PacingCase cases[] = {
        {50ms, 10, 5},    // every second piece
        {100ms, 10, 10},  // exactly 100 ms is enough
        {99ms, 10, 5},
        {1ms, 1000, 10},
    };
    for (const auto& c : cases) {
        sent.clear();
        auto reporter = make(1'000'000);
        for (int i = 1; i <= c.pieces; ++i) {
            reporter.add_written(1);
            reporter.report_progress(false, start + i * c.gap);
        }
        EXPECT_EQ(sent.size(), c.reports) << "gap " << c.gap.count() << " ns";
    }
}

TEST_F(ReporterFixture, ForcedReportGoesOutRightAfterAnother) {
    auto reporter = make(100);
    reporter.report_progress(false, start + 100ms);
    // Only 10 ms after the previous report, yet force lets it through.
    reporter.report_progress(true, start + 110ms);
    EXPECT_EQ(sent.size(), 2u);
    // The forced report counts as the last one: an unforced report 50 ms later waits.
    reporter.report_progress(false, start + 160ms);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(ReporterFixture, SamplesTheSpeedEveryHalfSecondAndRepeatsItInBetween) {
    auto reporter = make(10'000'000);
    reporter.add_written(250'000);
    reporter.report_progress(false, start + 400ms);
    reporter.add_written(250'000);
    reporter.report_progress(false, start + 500ms);  // first sample: 500,000 B in 0.5 s
    reporter.add_written(300'000);
    reporter.report_progress(false, start + 700ms);  // too soon to resample
    reporter.add_written(100'000);
    reporter.report_progress(true, start + 1000ms);  // forced, and 0.5 s since the sample
    reporter.report_progress(true, start + 1100ms);
    // Sample at 500 ms: 500,000 B / 0.5 s. At 1000 ms: (900,000 - 500,000) B / 0.5 s gives
    // 800,000; the 1100 ms report is 100 ms past that sample, so it repeats it.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].bytesPerS, 0u);
    EXPECT_EQ(sent[1].bytesPerS, 1'000'000u);
    EXPECT_EQ(sent[2].bytesPerS, 1'000'000u);
    EXPECT_EQ(sent[3].bytesPerS, 800'000u);
    EXPECT_EQ(sent[4].bytesPerS, 800'000u);
}

TEST_F(ReporterFixture, TakingCreditBackLowersDoneButTheSpeedStillCountsTheBytes) {
    // done goes 300 + 200 = 500, then 0 after take_back, while received keeps 200, giving 200 B /
    // 0.5 s = 400.
    auto reporter = make(1000, 300);
    reporter.add_written(200);
    reporter.take_back(500);  // the file is thrown away with everything credited to it
    EXPECT_EQ(reporter.done(), 0u);
    EXPECT_EQ(reporter.received(), 200u);
    reporter.report_progress(false, start + 500ms);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].done, 0u);
    EXPECT_EQ(sent[0].bytesPerS, 400u);
}

TEST_F(ReporterFixture, DoneIsNeverReportedAboveTotal) {
    auto reporter = make(100, 80);
    reporter.add_written(50);
    reporter.report_progress(true, start);
    ASSERT_EQ(sent.size(), 1u);
    // Only the report is clamped; the counter itself keeps 80 + 50 = 130.
    EXPECT_EQ(sent[0].done, 100u);
    EXPECT_EQ(reporter.done(), 130u);
}

TEST_F(ReporterFixture, AClockRunningBackwardsNeitherReportsEarlyNorInventsASpeed) {
    auto reporter = make(100);
    reporter.add_written(50);
    reporter.report_progress(false, start - 1s);
    EXPECT_TRUE(sent.empty());
    // Elapsed time is taken as zero, under the sample interval, so the speed stays at its starting
    // 0.
    reporter.report_progress(true, start - 1s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytesPerS, 0u);
}

TEST(BytesPerSecondTest, TruncatesAndSaturates) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t bytes;
        std::chrono::nanoseconds elapsed;
        std::uint64_t expected;
    } const cases[] = {
        {1000, 1s, 1000}, {1000, 3s, 333},   {1, 2s, 0}, {0, 0s, 0},  // 0 / 0 is undefined
        {5, 0s, kMax},    {kMax, 1ns, kMax},
    };
    // 1000 / 3 s truncates to 333; 5 B in zero time is infinite and saturates, as does the maximum
    // count in 1 ns; 0 / 0 is NaN and gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(bytes_per_second(c.bytes, c.elapsed), c.expected)
            << c.bytes << " in " << c.elapsed.count() << " ns";
}

}  // namespace
}  // namespace quarn
