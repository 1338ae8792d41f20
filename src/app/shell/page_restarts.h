#pragma once

// When the window loads its page again after the page's web process has ended (it crashed, or
// the system ended it for its memory): at once the first time, so that the player sees a blank
// window for no longer than a load, but not in a tight loop when the process dies again and
// again (a page that crashes WebKit as it loads, a machine out of memory). Each crash that
// comes within kSteady of the reload before it doubles the wait before the next reload, from
// kFirstWait up to kLongestWait; a page that ran for kSteady since its last reload counts as
// well again, and its next crash is answered at once.
//
// The window never gives up: a blank window for good is what this is here to prevent, and a
// reload a minute costs nothing worth saving. The time comes in as an argument, so that the
// rule is tested without a clock.

#include <chrono>
#include <optional>

namespace quarn {

class PageRestarts {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirstWait{1000};
    static constexpr std::chrono::milliseconds kLongestWait{60000};
    static constexpr std::chrono::milliseconds kSteady{60000};

    // The web process ended at `now`: how long to wait before the page is loaded again.
    std::chrono::milliseconds wait_after_crash(Clock::time_point now);

private:
    // When the last reload was due, and the wait that came before it.
    std::optional<Clock::time_point> last_reload_;
    std::chrono::milliseconds last_wait_{0};
};

}  // namespace quarn
