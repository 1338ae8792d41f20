#include "app/shell/session_keeper.h"

#include <utility>

namespace quarn {

void SessionKeeper::keep(SessionThread session) {
    std::optional<SessionThread> to_stop;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            to_stop.emplace(std::move(session));
        } else {
            // One session runs at a time; should another be handed in, the one before stops.
            to_stop = std::exchange(session_, std::move(session));
        }
    }
    if (to_stop) to_stop->stop();
}

void SessionKeeper::stop() {
    std::optional<SessionThread> session;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        session.swap(session_);
    }
    if (session) session->stop();
}

}  // namespace quarn
