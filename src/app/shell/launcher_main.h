#pragma once

// The launcher's program from its start to its end.
//
// In this order: the single-instance guard (a second start asks the running launcher to bring
// its window forward, present(), and ends with exit code 0 before it has any window), the
// start-at-login entry (it starts the launcher with "--minimized"), the folder picker (the
// window's own), the self-update's settings, and the window with its three hooks:
//
//   setup         keeps the window for the session and starts the start-up task on a shell
//                 thread: the self-update, then, on every road on which the launcher goes on,
//                 the session (start_session), whose handle the way out keeps
//   window event  report_window_shown: resize, minimize, restore and focus changes tell the
//                 session whether the window is shown, once it has registered its state
//   command       dispatch_command: the page's eight commands
//
// The toolkit's main loop then runs on the main thread until the window is gone.
//
// There is one way out. Closing the window (the page's close button or the system's), close on
// play (the session's exitLauncher), a started update and an update whose installer did not
// start while another launcher took the single-instance lock (guard_keeper.h) all close the
// window. As the window goes, the single-instance guard begins to tell later starts that this
// launcher is ending (they wait for it to end and then start, rather than being told "shown" by
// a launcher with no window); the end of the window's run then stops the shell's threads (the
// start-up task honours the stop at once), stops the session and waits for it (a move, an apply
// or an uninstall in flight runs to its end first), releases the single-instance lock and leaves
// through end_program with exit code 0, without running any destructor while a thread of ours
// or of the toolkit may still run.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/command_reply.h"
#include "app/shell/window.h"
#include "app/shell/window_session_shell.h"

namespace quarn {

// What builds for tests and the demo add to the program; a product build leaves all of it as it
// is here.
struct LauncherOptions {
    ShellOptions shell;
    // The file host's address in place of the built-in one (a loopback host of a test).
    std::optional<std::string> file_host;
    // Shorter limits for the self-update than its 6 s per request and 180 s in all.
    std::optional<std::chrono::milliseconds> update_request_limit;
    std::optional<std::chrono::milliseconds> update_deadline;
    // False: no start-up task, so neither self-update nor session; the window and its commands
    // stay as they are before the session registers its state.
    bool start_up = true;
    // Sees every event on its way to the page.
    WindowSessionShell::EventObserver observe_event;
    // Commands that the page's eight leave unhandled.
    std::function<bool(ShellWindow&, std::string_view command, std::string_view args_json,
                       CommandReply&)>
        extra_command;
    // Sees every window event after the session has been told.
    std::function<void(ShellWindow&, WindowEvent)> extra_window_event;
};

// Runs the launcher and ends the process; never returns.
[[noreturn]] void launcher_main(int argc, char** argv, LauncherOptions options);

// The same with the options of this build's command line and environment
// (launcher_options.h): the program's main calls only this, so that no library code is built
// into the program's own object, where it would stand in for the toolkit's copies.
[[noreturn]] void launcher_main(int argc, char** argv);

}  // namespace quarn
