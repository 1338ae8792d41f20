/*
 * Exercises TaskSet with real threads, and once with a starter that always refuses. A body runs
 * off the calling thread, reap removes only ended tasks, shutdown stops and joins waiting bodies,
 * a refused start leaves no task, and a throwing body still ends normally.
 */
#include "app/session/task_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

namespace quarn {
namespace {

using namespace std::chrono_literals;

TEST(TaskSet, RunsEachBodyOnAThreadOfItsOwnAndWaitsForAChosenOne) {
    TaskSet tasks;
    std::promise<std::thread::id> seen;
    const auto id =
        tasks.spawn([&](std::stop_token) { seen.set_value(std::this_thread::get_id()); });
    ASSERT_TRUE(id);
    tasks.wait(*id);
    EXPECT_NE(seen.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(tasks.size(), 0u);
}

TEST(TaskSet, ReapsOnlyTheTasksThatHaveEnded) {
    TaskSet tasks;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> quick_done{false};
    // This body ignores its stop token, so the release at the end of the test is what lets the
    // destructor's shutdown join it.
    ASSERT_TRUE(tasks.spawn([released](std::stop_token) { released.wait(); }));
    const auto quick = tasks.spawn([&](std::stop_token) { quick_done = true; });
    ASSERT_TRUE(quick);
    while (!quick_done) std::this_thread::yield();
    // The quick task's flag is set just before its wrapper marks it ended; reap until it goes.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The deadline bounds the loop if reap never removes the quick task.
    while (tasks.size() == 2 && std::chrono::steady_clock::now() < deadline) {
        tasks.reap();
        std::this_thread::yield();
    }
    EXPECT_EQ(tasks.size(), 1u);  // the waiting one is still there, never joined by reap
    release.set_value();
}

TEST(TaskSet, ShutdownStopsWaitingTasksAndJoinsThemAll) {
    auto tasks = std::make_unique<TaskSet>();
    std::atomic<int> stopped{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(tasks->spawn([&](std::stop_token token) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            // The predicate is always false, so only a stop request ends this wait. shutdown must
            // fire the token before joining, or the join would never return.
            cv.wait(lock, token, [] { return false; });
            ++stopped;
        }));
    }
    tasks->shutdown();
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_EQ(tasks->size(), 0u);
    EXPECT_TRUE(tasks->stop_token().stop_requested());
}

TEST(TaskSet, AThreadThatCannotBeCreatedIsAnErrorAndTheBodyNeverRuns) {
    TaskSet tasks(
        [](std::function<void()>) -> std::optional<std::jthread> { return std::nullopt; });
    bool ran = false;
    EXPECT_FALSE(tasks.spawn([&](std::stop_token) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(tasks.size(), 0u);
}

TEST(TaskSet, ABodyThatThrowsEndsItsThreadQuietly) {
    TaskSet tasks;
    // The exception is caught inside spawn's wrapper, so wait joins normally and the task is
    // forgotten.
    const auto id = tasks.spawn([](std::stop_token) { throw std::runtime_error("boom"); });
    ASSERT_TRUE(id);
    tasks.wait(*id);
    EXPECT_EQ(tasks.size(), 0u);
}

}  // namespace
}  // namespace quarn
