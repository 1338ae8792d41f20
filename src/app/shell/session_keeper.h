#pragma once

// Where the shell keeps the running session's thread for the program's way out.
//
// The start-up task starts the session on a thread of the shell, while the way out may begin on
// the main thread at any moment (the window closed during the self-update, say). Whichever comes
// second does the stopping: stop() stops the session kept so far and marks the keeper stopped,
// and a session handed in after that is stopped on the spot instead of being kept, so no
// session outlives the way out unnoticed.
//
// Stopping a session waits until it has ended, its file job included (session_start.h). Never
// call stop() on the thread "session": close on play reaches the way out through the window.

#include <mutex>
#include <optional>

#include "app/session/session_start.h"

namespace quarn {

class SessionKeeper {
public:
    // Keeps the session, or stops it at once when stop() has run. Any thread.
    void keep(SessionThread session);

    // Stops the session kept, if any, and every one handed in later. Returns when the kept one
    // has ended. Any thread but "session".
    void stop();

private:
    std::mutex mutex_;  // guards session_ and stopped_; never held while a session stops
    std::optional<SessionThread> session_;
    bool stopped_ = false;
};

}  // namespace quarn
