#include "core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "support/thread_limit.h"

namespace quarn {
namespace {

TEST(StartThread, RunsTheFunctionAndHandsOverTheStopToken) {
    std::atomic<int> ran{0};
    {
        auto plain = start_thread([&ran](int n) { ran += n; }, 2);
        ASSERT_TRUE(plain);
        auto stoppable = start_thread([&ran](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::yield();
            ran += 3;
        });
        ASSERT_TRUE(stoppable);
    }  // both joined here, the second after its stop request
    EXPECT_EQ(ran.load(), 5);
}

// The system's own refusal: a child limited to itself and two more threads starts two, and the
// third start is an error value rather than an exception.
TEST(StartThread, AThreadTheSystemRefusesIsAnErrorValue) {
    const auto code = test::run_with_thread_limit(3, [] {
        // The threads wait for their stop, so that neither has ended (and stopped counting)
        // when the third is started.
        const auto wait_for_stop = [](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait(lock, stop, [] { return false; });
        };
        std::vector<std::jthread> started;
        for (int i = 0; i < 2; ++i) {
            auto t = start_thread(wait_for_stop);
            if (!t) return 10 + i;
            started.push_back(std::move(*t));
        }
        auto refused = start_thread([] {});
        if (refused) return 20;
        if (refused.error().code != std::errc::resource_unavailable_try_again) return 21;
        return 0;
    });
    if (!code) GTEST_SKIP() << test::kNoThreadLimit;
    EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace quarn
