#include "app/shell/page_restarts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace quarn {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Crashes at the given times after a start; the waits before each reload.
std::vector<milliseconds> waits(const std::vector<milliseconds>& crashes) {
    PageRestarts restarts;
    const PageRestarts::Clock::time_point start{};
    std::vector<milliseconds> result;
    for (const milliseconds at : crashes) result.push_back(restarts.wait_after_crash(start + at));
    return result;
}

TEST(PageRestarts, ReloadsAtOnceAndBacksOffOnlyWhileThePageKeepsDyingSoonAfterItsReload) {
    struct Case {
        const char* what;
        std::vector<milliseconds> crashes;
        std::vector<milliseconds> waits;
    };
    const std::vector<Case> cases = {
        {"one crash", {5s}, {0s}},
        {"crashes far apart", {5s, 70s, 200s}, {0s, 0s, 0s}},
        // Each crash comes as soon as the page is back.
        {"a page that dies as it loads",
         {0s, 100ms, 1100ms, 3100ms, 7100ms, 15100ms, 31100ms, 63100ms, 123100ms, 183100ms},
         {0s, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}},
        // Counted from the reload, not from the crash: a minute of running makes it well.
        // The reloads were due at 0, 2, 5 and 68 s: a minute is counted from the reload.
        {"well again after a minute of running", {0s, 1s, 3s, 64s, 128s}, {0s, 1s, 2s, 4s, 0s}},
        {"well again, then dying again", {0s, 1s, 70s, 70500ms, 71600ms}, {0s, 1s, 0s, 1s, 2s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(waits(c.crashes), c.waits);
    }
}

}  // namespace
}  // namespace quarn
