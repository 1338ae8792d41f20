#pragma once

// The session's seven fixed durations. The loop reads them from its record; none comes from the
// settings. They are a record rather than constants so that a test can run the session's timer
// duties at its own pace; the program always uses the defaults.

#include <chrono>

namespace quarn {

struct SessionTimings {
    using Duration = std::chrono::steady_clock::duration;

    // Period of the loop's timer.
    Duration tickInterval = std::chrono::milliseconds(250);
    // From one server-status request to the next while the window is shown, and while it is
    // minimized.
    Duration statusPeriodShown = std::chrono::seconds(10);
    Duration statusPeriodHidden = std::chrono::seconds(60);
    // From one news request to the next.
    Duration newsPeriod = std::chrono::seconds(300);
    // From the start of one update check to the next periodic one; the first periodic check is
    // due this long after the session's start.
    Duration checkPeriod = std::chrono::seconds(300);
    // From one game-running check to the next.
    Duration gameCheckPeriod = std::chrono::seconds(2);
    // The time limit over the whole of the update check that play forces.
    Duration playCheckLimit = std::chrono::seconds(4);

    friend bool operator==(const SessionTimings&, const SessionTimings&) = default;
};

}  // namespace quarn
