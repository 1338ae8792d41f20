#pragma once

// The session loop: the launcher session itself.
//
// It owns the session record on the thread "session", waits for the next message on the
// session channel or the next tick of a 250 ms timer, acts on it, then lets the session take
// its automatic step (job_control.h) and publishes a snapshot when what the page sees has
// changed. Commands are handled in commands.h; everything else that arrives is handled here.
//
// The timer's first tick comes at once. A tick served more than 5 ms after its scheduled moment
// skips the ticks missed meanwhile (a long wait for a cancelled download, a slow game-running
// check): the next one is scheduled at the first whole period after now, counted from the late
// tick's schedule, so the loop never serves a burst of stale ticks. When a message and a tick
// are both ready, which one is looked at first is chosen at random in every iteration, so that
// neither can starve the other.
//
// The settings are saved only where a step may have changed them, and only when it did: the
// loop copies them before the step and compares afterwards (change_settings).
//
// A server status that names a build other than the installed one, while no update is known
// and no check runs, starts an ordinary update check at once, once for each build text: the
// file host has most likely just published that build, and the periodic check could be minutes
// away.
//
// A check report whose build is older (a lower sequence) than the highest one the settings
// record is dropped whole, but for the end of the play request it may carry: it comes from a
// check that started before the one that brought the newer build, and taking it would cancel
// that build's download and delete what it staged.
//
// Files found damaged (by a repair check, or changed on disk at the start) that the
// installed-state record cannot be made to mark, its save having failed, are not taken for
// whole: the bar shows the failure's text and the paths are kept until retry marks them.
//
// The loop ends on Stop: the running download is cancelled and awaited, a running move, apply
// or uninstall is awaited too and what its final report must leave behind is kept (the new game
// folder of a move), and then the loop returns without a further snapshot. Whoever runs the
// loop then shuts the runtime down (run_session), whose stop ends a repair check within one
// read, its findings dropped, and keeps a game start from starting anything.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/session/session.h"
#include "app/settings/settings.h"

namespace quarn {

// How late a tick may be served before the ticks missed meanwhile are skipped.
inline constexpr std::chrono::milliseconds kLateTick{5};

// When the loop's timer ticks next.
class TickSchedule {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    // The first tick is due at `first`.
    TickSchedule(TimePoint first, Duration period);

    TimePoint next() const { return next_; }

    // The tick due at next() has been served at `now`: the next one is one period after its
    // schedule, or, when it was served more than kLateTick late, the first moment after now that
    // lies a whole number of periods after its schedule.
    void served(TimePoint now);

private:
    TimePoint next_;
    Duration period_;
};

// Runs a step that may change the settings, and saves them when it did. A failed save is not
// reported; the record keeps the new values and the next save writes them.
template <class Step>
void change_settings(Session& session, Step&& step) {
    const Settings before = clone_settings(session.settings);
    std::forward<Step>(step)(session.settings);
    if (!settings_equal(before, session.settings)) {
        save_settings(session.settingsPath, session.settings);
    }
}

// The start steps, before the first wait: the installed-state record is read, files changed on
// disk since they were stamped are marked for repair (not while an apply is unfinished), the
// game-running check runs and the first update check starts.
void session_start(Session& session);

// Marks the installed files whose stamps no longer match the disk for repair, and reads the
// record again when it marked any (mark_damaged_files).
void mark_changed_files(Session& session);

// Marks the paths for repair in the game folder's record, together with those that an earlier
// marking could not save (`unmarkedRepairs`). When the record cannot be saved (a full disk),
// the bar shows the failure's text and every path is kept, so that retry marks them again; a
// marking that succeeds forgets them. Nothing is marked while nothing is installed. The caller
// reads the record again.
void mark_damaged_files(Session& session, std::vector<std::string> paths);

// The timer's duties at `now`: the game-running check every gameCheckPeriod, the periodic
// update check, and, once the settings hold a configuration with a usable backend address, the
// status and news requests.
void on_tick(Session& session, std::chrono::steady_clock::time_point now);

// Acts on one message; Stop is not handled here (finish_session).
void handle_message(Session& session, SessionMsg message);

// The end of the session, on Stop: cancels the download, and when a move, an apply or an
// uninstall runs, waits for its thread and handles its final report as far as what it must
// leave behind; every other message still queued is dropped. A repair check and a game start
// are not waited for: the runtime's stop ends them.
void finish_session(Session& session, SessionReceiver& receiver);

// The end of every iteration but the last: the follow-up step, then the snapshot, handed to the
// publisher only when it differs from the last one published.
void end_iteration(Session& session);

// The loop, one iteration at a time. A test drives it with its own clock in the record and its
// own choice between a ready message and a due tick.
class SessionLoop {
public:
    // `channel_first` says, when a message and a tick are both ready, whether the message is
    // taken; none: a fair coin.
    SessionLoop(Session& session, SessionReceiver& receiver,
                std::function<bool()> channel_first = {});

    // The start steps; the timer's first tick is due at once.
    void start();
    // Waits for a message or the tick, acts on it and ends the iteration (reaping the threads
    // that have ended). False once Stop has ended the session.
    bool iterate();
    // start(), then iterate() until Stop.
    void run();

private:
    Session& session_;
    SessionReceiver& receiver_;
    std::function<bool()> channel_first_;
    TickSchedule ticks_;
};

// The session loop until Stop.
void session_loop(Session& session, SessionReceiver& receiver,
                  std::function<bool()> channel_first = {});

}  // namespace quarn
