/*
 * Checks SessionKeeper with sessions whose thread ends only on a Stop message. stop waits for the
 * kept session to end, a session kept after stop ends at once, and keeping a second session stops
 * the first.
 */
#include "app/shell/session_keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace quarn {
namespace {

// A stand-in session: its thread waits for Stop and then marks its end.
struct FakeSession {
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

    SessionThread start() {
        auto [sender, receiver] = make_channel<SessionMsg>();
        std::jthread thread([receiver = std::move(receiver), ended = ended]() mutable {
            // A default-constructed stop_token can never be stopped. Only a Stop message or the
            // end of receiving leaves this loop.
            while (auto message = receiver.receive(std::stop_token{})) {
                if (std::holds_alternative<Stop>(*message)) break;
            }
            ended->store(true);
        });
        return SessionThread(std::move(thread), std::move(sender));
    }
};

TEST(SessionKeeper, StopEndsTheKeptSessionBeforeItReturns) {
    SessionKeeper keeper;
    FakeSession session;
    keeper.keep(session.start());
    EXPECT_FALSE(session.ended->load());
    keeper.stop();
    EXPECT_TRUE(session.ended->load());
    // stop swapped the session out, so this second call has nothing to stop.
    keeper.stop();  // nothing left to do
}

TEST(SessionKeeper, ASessionHandedInAfterTheStopIsStoppedOnTheSpot) {
    SessionKeeper keeper;
    keeper.stop();
    FakeSession late;
    keeper.keep(late.start());
    EXPECT_TRUE(late.ended->load());
}

TEST(SessionKeeper, ASecondSessionTakesThePlaceOfTheFirstWhichStops) {
    SessionKeeper keeper;
    FakeSession first;
    FakeSession second;
    keeper.keep(first.start());
    keeper.keep(second.start());
    EXPECT_TRUE(first.ended->load());
    EXPECT_FALSE(second.ended->load());
    keeper.stop();
    EXPECT_TRUE(second.ended->load());
}

}  // namespace
}  // namespace quarn
