#include "app/session/launcher_state.h"

#include <utility>

namespace quarn {

std::optional<Snapshot> LatestSnapshotSlot::load() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

void LatestSnapshotSlot::store(Snapshot snapshot) {
    std::optional<Snapshot> old(std::move(snapshot));
    {
        std::lock_guard lock(mutex_);
        snapshot_.swap(old);
    }
    // The snapshot replaced is released here, outside the lock.
}

std::optional<PictureCache::Picture> PictureCache::lookup(const std::string& address) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(address);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void PictureCache::store(const std::string& address, Picture picture) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_.insert_or_assign(address, std::move(picture));
}

std::size_t PictureCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

LauncherState::LauncherState(SessionSender sender_end,
                             std::shared_ptr<LatestSnapshotSlot> latest_snapshot)
    : sender(std::move(sender_end)), latestSnapshot(std::move(latest_snapshot)) {}

LauncherState::~LauncherState() {
    stop_session(std::move(sender));
}

void publish_snapshot(SessionShell& shell, LatestSnapshotSlot& slot, Snapshot snapshot) {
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
