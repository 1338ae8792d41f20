/*
 * Computes each crash's wait from the due time and the wait of the reload before it.
 */
#include "app/shell/page_restarts.h"

#include <algorithm>

namespace quarn {

std::chrono::milliseconds PageRestarts::wait_after_crash(Clock::time_point now) {
    // Reload due at 2 s, crash at 3 s: that is within kSteady, so the wait doubles from 1 s to 2
    // s.
    const bool soon_again = last_reload_ && now - *last_reload_ < kSteady;
    std::chrono::milliseconds wait{0};
    if (soon_again) {
        wait = last_wait_ == std::chrono::milliseconds{0} ? kFirstWait
                                                          : std::min(last_wait_ * 2, kLongestWait);
    }
    last_wait_ = wait;
    last_reload_ = now + wait;
    return wait;
}

}  // namespace quarn
