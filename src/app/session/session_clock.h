#pragma once

// The session's sense of time, and its one way of waiting.
//
// The loop decides by time everywhere: when the next tick is due, when the server status, the
// news, the update check and the game-running check are due, how long the status countdown has
// left, when the server was last seen online. It reads every moment from this clock, and it
// waits for its next message through the clock too, so that a test can hand the session a
// clock of its own and run the 2 s, 10 s and 300 s rhythms without sleeping. The program always
// uses system_session_clock().

#include <chrono>
#include <memory>
#include <optional>

#include "app/session/session_msg.h"

namespace quarn {

class SessionClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~SessionClock() = default;

    // The monotonic time.
    virtual TimePoint now() = 0;
    // The wall-clock time, for what the session remembers across runs (the last time the
    // server was seen online).
    virtual std::chrono::system_clock::time_point wall_now() = 0;
    // The next message on the channel, or none once the clock has reached the deadline. It may
    // also return none earlier; the caller looks at the time again and waits anew.
    virtual std::optional<SessionMsg> receive_until(SessionReceiver& receiver,
                                                    TimePoint deadline) = 0;
};

// The steady and system clocks of the standard library, and the channel's own timed wait.
std::shared_ptr<SessionClock> system_session_clock();

}  // namespace quarn
