/*
 * Checks that reports given to a report sink come out of the session channel in the order they
 * were sent, each as the message of its own type.
 */
#include "app/session/session_msg.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quarn {
namespace {

TEST(SessionMsg, AReportReachesTheChannelAsTheMessageOfTheSameName) {
    auto [tx, rx] = make_channel<SessionMsg>();
    const ReportSink sink = report_sink(tx);
    sink(JobProgress{42});
    sink(DownloadFinished{DownloadResult{}, 7});
    sink(MoveFinished{InstallResult{}, "/games/Quarn"});

    // With a deadline of now, each receive can only take what the sink has already queued.
    const auto deadline = std::chrono::steady_clock::now();
    auto first = rx.receive_until(deadline);
    ASSERT_TRUE(first);
    EXPECT_EQ(session_msg_kind(*first), SessionMsgKind::jobProgress);
    EXPECT_EQ(std::get<JobProgress>(*first).percent, 42);
    auto second = rx.receive_until(deadline);
    ASSERT_TRUE(second);
    EXPECT_EQ(session_msg_kind(*second), SessionMsgKind::downloadFinished);
    // The 7 is the second field given to DownloadFinished above.
    EXPECT_EQ(std::get<DownloadFinished>(*second).jobId, 7u);
    auto third = rx.receive_until(deadline);
    ASSERT_TRUE(third);
    EXPECT_EQ(std::get<MoveFinished>(*third).folder, std::filesystem::path("/games/Quarn"));
}

}  // namespace
}  // namespace quarn
