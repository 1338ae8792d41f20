/*
 * Checks ShellThreads. Each body runs on its own thread, and a throwing body is contained. A
 * failing starter drops the body unrun. stop's token ends bodies that honour it, while a body that
 * ignores it is counted, left running and joined only by the destructor.
 */
#include "app/shell/shell_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace quarn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ShellThreads, RunsEachBodyOnAThreadOfItsOwnAndJoinsTheFinishedOnes) {
    ShellThreads threads;
    std::atomic<int> ran{0};
    std::promise<std::thread::id> where;
    ASSERT_TRUE(threads.spawn([&](std::stop_token) {
        where.set_value(std::this_thread::get_id());
        ++ran;
    }));
    // The body saw a thread id different from the test's, so spawn did not run it inline.
    EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
    // A body that throws ends its thread and nothing else.
    ASSERT_TRUE(threads.spawn([&](std::stop_token) {
        ++ran;
        throw std::runtime_error("a body's fault");
    }));
    // The long deadline lets both bodies end. Zero left running means both were joined and reaped.
    EXPECT_EQ(threads.stop(Clock::now() + 60s), 0u);
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(threads.size(), 0u);
}

TEST(ShellThreads, AThreadThatCannotBeCreatedIsRefusedAndItsBodyReleasedUnrun) {
    ShellThreads threads(
        [](std::function<void()>) -> std::optional<std::jthread> { return std::nullopt; });
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    bool ran = false;
    EXPECT_FALSE(threads.spawn([&ran, held = std::move(held)](std::stop_token) { ran = true; }));
    EXPECT_FALSE(ran);
    // What the body held (a command's reply, say) is let go at once.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(threads.size(), 0u);
}

TEST(ShellThreads, StopFiresTheTokenAndJoinsTheBodiesThatHonourIt) {
    ShellThreads threads;
    std::promise<void> waiting;
    ASSERT_TRUE(threads.spawn([&](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        waiting.set_value();
        // This wait returns once stop is requested, even though the predicate never becomes true.
        never.wait(lock, stop, [] { return false; });
    }));
    waiting.get_future().wait();
    EXPECT_EQ(threads.stop(Clock::now() + 60s), 0u);
    EXPECT_EQ(threads.size(), 0u);
}

TEST(ShellThreads, ABodyThatOutlastsTheDeadlineIsLeftRunningAndNothingStartsAfterwards) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        ShellThreads threads;
        ASSERT_TRUE(threads.spawn([released](std::stop_token) { released.wait(); }));
        // The stop is not honoured by the first body: it is counted and left as it is.
        EXPECT_EQ(threads.stop(Clock::now() + 50ms), 1u);
        EXPECT_EQ(threads.size(), 1u);
        bool ran = false;
        EXPECT_FALSE(threads.spawn([&](std::stop_token) { ran = true; }));
        EXPECT_FALSE(ran);
        // Releasing before the scope ends lets ~ShellThreads, whose wait has no deadline, join the
        // body.
        release.set_value();
        // The owner's end waits for it.
    }
}

}  // namespace
}  // namespace quarn
