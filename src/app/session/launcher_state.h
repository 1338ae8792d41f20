#pragma once

// Where the session meets the shell: the shell as the session sees it, the state that the shell
// keeps for the page's commands, and the publisher through which every snapshot reaches the
// page.
//
// The session knows no window. It reaches the shell only through SessionShell (send an event,
// minimize the window, register the launcher state), which the window code implements and the
// tests stand in for, so the whole session runs headless.
//
// LauncherState holds what the page's commands need: the session channel's sending end, the
// latest snapshot and the cache of post pictures. The slot and the cache each have a lock of
// their own; no code holds both, and neither is held while anything is sent or fetched.
//
// A snapshot is put into the slot before the event "snapshot" goes out. The page subscribes to
// the event and then asks for the snapshot; were the event sent first, an answer taken from the
// slot just before it changed could reach the page after the event it had already drawn, and
// the page, which hears nothing more until the next change, would keep showing the older state.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/session/picture_cache.h"
#include "app/session/session_msg.h"
#include "app/session/snapshot.h"

namespace quarn {

struct LauncherState;

// The shell's side of the meeting. Each call returns at once: the window code hands the work to
// its main thread.
class SessionShell {
public:
    virtual ~SessionShell() = default;

    // Sends the event with the JSON text as its payload to the page and every listener.
    // Failures are ignored. Called on the thread "session".
    virtual void send_event(std::string_view name, std::string_view json) = 0;

    // Minimizes the window "main" when there is one; failures are ignored.
    virtual void minimize_main_window() = 0;

    // Keeps the state for the page's commands from now on. False when a state is kept already:
    // the shell then keeps nothing of this one.
    virtual bool register_state(std::shared_ptr<LauncherState> state) = 0;
};

// The latest snapshot published; none until the first.
class LatestSnapshotSlot {
public:
    // A copy of what the slot holds; the snapshot's lists are shared, not copied.
    std::optional<Snapshot> load() const;
    // Puts the snapshot in place of the one held.
    void store(Snapshot snapshot);

private:
    mutable std::mutex mutex_;  // guards snapshot_
    std::optional<Snapshot> snapshot_;
};

// What the shell keeps for the page's commands, from its registration on. Dropping it stops the
// session (one Stop on the channel).
struct LauncherState {
    LauncherState(SessionSender sender, std::shared_ptr<LatestSnapshotSlot> latest_snapshot);
    ~LauncherState();
    LauncherState(const LauncherState&) = delete;
    LauncherState& operator=(const LauncherState&) = delete;

    SessionSender sender;
    std::shared_ptr<LatestSnapshotSlot> latestSnapshot;  // never null
    PictureCache pictures;
};

// Puts the snapshot into the slot, then sends the event "snapshot" with its JSON form.
void publish_snapshot(SessionShell& shell, LatestSnapshotSlot& slot, Snapshot snapshot);

// The session's publisher: publish_snapshot with shares of the shell and the slot.
SnapshotPublisher make_snapshot_publisher(std::shared_ptr<SessionShell> shell,
                                          std::shared_ptr<LatestSnapshotSlot> slot);

// Sends Stop on the channel, ignoring a session that has ended, and releases the sending end.
void stop_session(SessionSender sender);

}  // namespace quarn
