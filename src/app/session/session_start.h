#pragma once

// Starting the session, its thread, and its end.
//
// start_session turns the settings file and the built-in pieces into a running session: it
// loads the settings, builds the file host record, the host operations and the session channel,
// starts the thread "session", minimizes the window when the launcher was started with
// "--minimized", and last registers the LauncherState with the shell, from which moment the
// page's commands reach the session.
//
// The thread "session" is never detached. start_session hands its owner a SessionThread, and
// the program's one exit path calls stop() on it: Stop goes on the channel, the session ends
// (waiting for a running move, apply or uninstall and keeping what it reports), its runtime
// stops and joins every thread it started, and only then does stop() return, so the process
// never ends under a session that is half-way through writing its settings or a record. The
// runtime's stop ends everything else within moments: the requests on the network, the
// download, a repair check (inside a large file too) and a game start, which then starts
// nothing and no longer waits for the prerequisite installer.
//
// Ending the launcher after the game has started (close on play) happens on the session thread,
// which must not wait for its own end. The host operation exitLauncher is therefore a callable
// given by the shell that only asks the exit path to run and returns at once; the session goes on
// until the exit path's Stop arrives. Such a callable must never wait for the session.
//
// run_session is the body of the thread: it builds the session record from a SessionBundle,
// runs the loop until Stop and shuts the runtime down. Tests and the end-to-end suite call it
// directly with a bundle of their own (a test file host, short timings, a recording publisher).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/session/host_ops.h"
#include "app/session/launcher_state.h"
#include "app/session/session_clock.h"
#include "app/session/session_msg.h"
#include "app/session/snapshot.h"
#include "app/session/task_set.h"
#include "app/session/timings.h"
#include "app/settings/settings.h"
#include "core/result.h"
#include "manifest/file_host.h"

namespace quarn {

// Everything the session thread is given. Dropped without being run, it releases all of it.
struct SessionBundle {
    Settings settings;
    std::filesystem::path settingsPath;
    std::shared_ptr<const FileHost> fileHost;
    HostOps hostOps;
    SessionTimings timings;
    // The channel's receiving end, and a sending end for the session's own tasks.
    SessionReceiver receiver;
    SessionSender sender;
    SnapshotPublisher publisher;
    // Seams for tests; each left empty means the real thing: the system's clocks, real threads,
    // and a fair coin between a ready message and a due tick.
    std::shared_ptr<SessionClock> clock{};
    TaskSet::Starter starter{};
    std::function<bool()> channelFirst{};
};

// Runs the session until Stop: builds the record (the news and last-online time from the
// settings, the window shown, the status, news and game-running check due at once, the first
// periodic check one checkPeriod later), runs the loop, then fires the runtime's stop source and
// joins every thread it started. Blocks the calling thread throughout.
void run_session(SessionBundle bundle);

// The handle of the thread "session".
class SessionThread {
public:
    SessionThread() = default;
    SessionThread(std::jthread thread, SessionSender sender);
    SessionThread(SessionThread&&) noexcept = default;
    SessionThread& operator=(SessionThread&& other) noexcept;
    SessionThread(const SessionThread&) = delete;
    SessionThread& operator=(const SessionThread&) = delete;
    // Stops the session as stop() does.
    ~SessionThread();

    // Sends Stop and waits until the session and every thread it started have ended. Does
    // nothing the second time. Never call it on the thread "session" itself.
    void stop();

    bool joinable() const { return thread_.joinable(); }

private:
    std::jthread thread_;
    std::optional<SessionSender> sender_;
};

// What start_session needs from the shell.
struct SessionStart {
    std::shared_ptr<SessionShell> shell;
    // The program's command line, its own path first.
    std::vector<std::string> arguments;
    // Asks the program's exit path to run and returns at once (see above).
    std::function<void()> exitLauncher;
    // The body of the thread; run_session unless a test stands in for the session.
    std::function<void(SessionBundle)> body{};
    // How the thread is started; real threads unless a test wants creation to fail.
    TaskSet::Starter starter{};
    // The file host record; the built-in one (builtin_file_host) unless a test build names a
    // loopback host of its own.
    std::shared_ptr<const FileHost> fileHost{};
};

// The text with which start_session fails when the thread cannot be created.
inline constexpr const char* kSessionThreadStarts = "the session thread starts";

// Starts the session. Fails with kSessionThreadStarts, having registered nothing and released
// everything, when the thread cannot be created. When the shell keeps a state already, the new
// one is dropped at once, which stops the session just started; the handle is still returned.
// Built-in file host values that are unusable throw BuiltinValueError (manifest/file_host.h)
// before anything has started, as builtin_file_host does for the start-up task.
Result<SessionThread, std::string> start_session(SessionStart start);

// The switch that the start-at-login entry gives the launcher: the window starts minimized.
inline constexpr std::string_view kMinimizedSwitch = "--minimized";

// True when one of the arguments is exactly "--minimized" (the program's own path included).
bool has_minimized_switch(const std::vector<std::string>& arguments);

}  // namespace quarn
