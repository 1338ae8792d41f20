/*
 * Gives the session real time: the steady clock for deadlines, the system clock for wall time, and
 * the channel's own blocking receive up to a deadline.
 */
#include "app/session/session_clock.h"

namespace quarn {
namespace {

class SystemSessionClock final : public SessionClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() override {
        return std::chrono::system_clock::now();
    }
    std::optional<SessionMsg> receive_until(SessionReceiver& receiver,
                                            TimePoint deadline) override {
        return receiver.receive_until(deadline);
    }
};

}  // namespace

std::shared_ptr<SessionClock> system_session_clock() {
    return std::make_shared<SystemSessionClock>();
}

}  // namespace quarn
