/*
 * Exercises the channel. It checks per-sender order, deadline and stop handling in the receive
 * calls, and that nothing is lost with many threads sending. It also checks that sending fails
 * once the receiver is gone, and that the receiver wakes when the last sender leaves.
 */
#include "core/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quarn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ChannelTest, DeliversMessagesInTheOrderOneSenderSentThem) {
    auto [tx, rx] = make_channel<int>();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(tx.send(i));
    // Comparing the optional with an int checks both that a message came and its value.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rx.try_receive(), i);
    EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST(ChannelTest, ReceiveUntilReturnsNothingWhenTheDeadlinePasses) {
    auto [tx, rx] = make_channel<int>();
    const auto start = Clock::now();
    EXPECT_EQ(rx.receive_until(start + 20ms), std::nullopt);
    EXPECT_GE(Clock::now() - start, 20ms);
}

TEST(ChannelTest, ReceiveUntilWakesForAMessageFromAnotherThread) {
    auto [tx, rx] = make_channel<std::string>();
    // The lambda holds a copy of the sender, so the channel has two senders while the thread runs.
    std::jthread t([tx = tx] {
        std::this_thread::sleep_for(10ms);
        tx.send("hello");
    });
    // The deadline is far away: only the message can end this wait in time for the test.
    EXPECT_EQ(rx.receive_until(Clock::now() + 60s), "hello");
}

TEST(ChannelTest, ManySendersOnManyThreadsLoseNothing) {
    auto [tx, rx] = make_channel<int>();
    constexpr int kThreads = 8;
    constexpr int kEach = 1000;
    {
        // The jthreads join when this block ends, so every send has finished before the loop below
        // runs. That lets `try_receive` stand in for a waiting receive.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([tx = tx, t] {
                for (int i = 0; i < kEach; ++i) tx.send(t * kEach + i);
            });
        }
    }
    std::vector<int> last(kThreads, -1);
    int count = 0;
    while (auto m = rx.try_receive()) {
        // Each message is t × kEach + i, so dividing by kEach recovers its thread: 3005 / 1000 =
        // 3.
        const int t = *m / kEach;
        EXPECT_GT(*m, last[t]) << "one sender's messages arrive in its order";
        last[t] = *m;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kEach);
}

TEST(ChannelTest, SendToAClosedChannelFailsQuietly) {
    auto [tx, rx] = make_channel<std::unique_ptr<int>>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(std::make_unique<int>(1)));
    // A sender copied after the close shares the closed state and fails the same way.
    Sender<std::unique_ptr<int>> copy = tx;
    EXPECT_FALSE(copy.send(std::make_unique<int>(2)));
}

TEST(ChannelTest, ReceiverLearnsThatNoSenderIsLeft) {
    auto [tx, rx] = make_channel<int>();
    tx.send(7);
    // The thread takes the only sender and drops it after 10 ms. The count of senders falls to
    // zero, which wakes the waiting receiver.
    std::jthread t([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(10ms);
        auto dropped = std::move(tx);
    });
    EXPECT_EQ(rx.receive_until(Clock::now() + 60s), 7) << "queued messages outlive their senders";
    const auto start = Clock::now();
    EXPECT_EQ(rx.receive_until(start + 60s), std::nullopt);
    // Returning well before the 60 s deadline shows that the wait ended because no sender was
    // left.
    EXPECT_LT(Clock::now() - start, 30s);
}

TEST(ChannelTest, ReceiveStopsWhenAStopIsRequested) {
    auto [tx, rx] = make_channel<int>();
    std::stop_source stop;
    std::jthread t([&stop] {
        std::this_thread::sleep_for(10ms);
        stop.request_stop();
    });
    // No message is queued, so only the stop request can end this wait.
    EXPECT_EQ(rx.receive(stop.get_token()), std::nullopt);
    tx.send(3);
    // A default stop token can never be stopped, and the message is already queued, so this
    // returns at once.
    EXPECT_EQ(rx.receive(std::stop_token{}), 3);
}

}  // namespace
}  // namespace quarn
