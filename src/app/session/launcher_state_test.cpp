/*
 * Tests three things: that a snapshot is published in the right order, that the slot lets go of
 * snapshots it replaces, and that a dropped LauncherState sends one Stop. RecordingShell captures
 * the events, and a bare channel shows the messages.
 */
#include "app/session/launcher_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/session/session_run_test_util.h"

namespace quarn {
namespace {

// Builds a snapshot whose bar and installed build carry the given build text; the news is none
// unless given.
Snapshot snapshot_of_build(const std::string& build, SharedPosts news = nullptr) {
    Snapshot snapshot;
    snapshot.bar = bar::Ready{build};
    snapshot.installedBuild = build;
    snapshot.news = std::move(news);
    return snapshot;
}

TEST(PublishSnapshot, TheSlotHoldsTheSnapshotBeforeItsEventIsSent) {
    auto shell = std::make_shared<test::RecordingShell>();
    auto slot = std::make_shared<LatestSnapshotSlot>();
    // A page that asks for the snapshot as soon as it hears of one.
    std::vector<std::string> answered;
    // The hook reads the slot while the event is being sent, so each entry in `answered` is what a
    // page asking at that moment would get. "null" marks an empty slot.
    shell->onEvent = [&](std::string_view, std::string_view) {
        const auto held = slot->load();
        answered.push_back(held ? snapshot_json_text(*held) : "null");
    };
    EXPECT_FALSE(slot->load());

    const SnapshotPublisher publish = make_snapshot_publisher(shell, slot);
    publish(snapshot_of_build("1.0.0"));
    publish(snapshot_of_build("1.1.0"));

    const auto events = shell->events();
    ASSERT_EQ(events.size(), 2u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "snapshot");
        // Each answer can equal its own event's JSON only if the slot was filled before send_event
        // ran.
        EXPECT_EQ(answered[i], events[i].json);
    }
    EXPECT_NE(events[0].json, events[1].json);
    EXPECT_EQ(slot->load(), snapshot_of_build("1.1.0"));
}

TEST(PublishSnapshot, TheSlotLetsGoOfTheSnapshotItReplaces) {
    test::RecordingShell shell;
    LatestSnapshotSlot slot;
    auto news = std::make_shared<const std::vector<Post>>(
        std::vector<Post>{Post{"1", "Sea", "Body", "Event", "2026-11-14", std::nullopt}});
    publish_snapshot(shell, slot, snapshot_of_build("1.0.0", news));
    // There are two owners: the local `news` and the snapshot held in the slot. The second publish
    // replaces that snapshot, which leaves one owner.
    EXPECT_EQ(news.use_count(), 2);
    publish_snapshot(shell, slot, snapshot_of_build("1.1.0"));
    EXPECT_EQ(news.use_count(), 1);
}

TEST(LauncherState, DroppingItSendsExactlyOneStop) {
    auto [sender, receiver] = make_channel<SessionMsg>();
    {
        // The state gets a copy of `sender`, and nothing is sent while the state lives.
        LauncherState state(sender, std::make_shared<LatestSnapshotSlot>());
        EXPECT_FALSE(receiver.try_receive());
    }
    const auto message = receiver.try_receive();
    ASSERT_TRUE(message);
    EXPECT_EQ(session_msg_kind(*message), SessionMsgKind::stop);
    EXPECT_FALSE(receiver.try_receive());
}

}  // namespace
}  // namespace quarn
