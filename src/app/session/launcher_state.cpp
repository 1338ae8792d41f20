/*
 * Implements the snapshot slot, the state's teardown and the path that publishes snapshots. The
 * closure from make_snapshot_publisher owns shares of the shell and the slot and calls
 * publish_snapshot for each snapshot. publish_snapshot renders the JSON, stores the snapshot, then
 * sends the event. Destroying a LauncherState hands its sender to stop_session.
 */
#include "app/session/launcher_state.h"

#include <utility>

namespace quarn {

std::optional<Snapshot> LatestSnapshotSlot::load() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

void LatestSnapshotSlot::store(Snapshot snapshot) {
    // The optional is built before locking, so the move stays out of the critical section. The
    // swap then leaves the replaced snapshot in `old`.
    std::optional<Snapshot> old(std::move(snapshot));
    {
        std::lock_guard lock(mutex_);
        snapshot_.swap(old);
    }
    // The snapshot replaced is released here, outside the lock.
}

LauncherState::LauncherState(SessionSender sender_end,
                             std::shared_ptr<LatestSnapshotSlot> latest_snapshot)
    : sender(std::move(sender_end)), latestSnapshot(std::move(latest_snapshot)) {}

LauncherState::~LauncherState() {
    stop_session(std::move(sender));
}

void publish_snapshot(SessionShell& shell, LatestSnapshotSlot& slot, Snapshot snapshot) {
    // The JSON must be rendered first, because `snapshot` is moved from on the next line.
    const std::string json = snapshot_json_text(snapshot);
    slot.store(std::move(snapshot));
    shell.send_event("snapshot", json);
}

SnapshotPublisher make_snapshot_publisher(std::shared_ptr<SessionShell> shell,
                                          std::shared_ptr<LatestSnapshotSlot> slot) {
    return [shell = std::move(shell), slot = std::move(slot)](Snapshot snapshot) {
        publish_snapshot(*shell, *slot, std::move(snapshot));
    };
}

void stop_session(SessionSender sender) {
    (void)sender.send(Stop{});
}

}  // namespace quarn
