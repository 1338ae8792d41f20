#pragma once

// The launcher's one window, as the rest of the program sees it: the built-in page in a
// frameless 720 by 420 window, the page's commands coming in, events going out.
//
// Nothing here names the toolkit. The window itself is GTK and WebKitGTK (window_gtk.cpp) and
// lives on the main thread, where every toolkit call happens; this interface may be used from
// any thread, and each request is carried to the main thread and done there in the order the
// requests were made. Requests made after the window has closed do nothing.
//
//   ShellHooks hooks;
//   hooks.on_setup = [](ShellWindow& window) { start_the_session(window); };
//   hooks.on_command = [](ShellWindow& window, std::string_view name, std::string_view args,
//                         CommandReply reply) { dispatch(window, name, args, std::move(reply)); };
//   auto ran = run_window(argc, argv, {}, std::move(hooks));  // returns when the window closed
//
// Events reach the page's listeners through window.__SHELL__.listen. An event sent before the
// page has a listener for its name is kept (the newest 64 of each name) and handed to the first
// listener of that name, so that an early event is never lost to a page still loading. When the
// page's web process dies, the window loads the page again, and the new document is handed the
// newest event of each name that the old one had (pending_events.h): an event may so reach the
// page twice, once for each document.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/command_reply.h"
#include "core/result.h"

namespace quarn {

class ShellWindow {
public:
    virtual ~ShellWindow() = default;

    // Sends the event to the page: `payload_json` is the JSON text of its payload.
    virtual void post_event(std::string name, std::string payload_json) = 0;
    virtual void minimize() = 0;
    // Leaves the minimized state, shows the window and gives it the keyboard focus, in this
    // order, each step whatever became of the one before.
    virtual void present() = 0;
    // Closes the window as the system's close would; with it the window's run ends.
    virtual void close() = 0;
    // Whether the window is minimized now (false before it was first shown).
    virtual bool is_minimized() const = 0;

    // The folder that the player chose, as UTF-8 text, or none.
    using FolderAnswer = std::function<void(std::optional<std::string>)>;
    // Opens the folder picker, modal and owned by this window, on `start_folder` (none: where
    // the toolkit's side opens it by default), and returns at once; `answer` is called once, on
    // the main thread, when the player has answered: with the chosen folder's path, or with none
    // when they cancelled or the choice is no local folder with a UTF-8 name (folder_picker.h),
    // or when the window is gone by the time the picker would open.
    virtual void choose_folder(std::optional<std::string> start_folder, FolderAnswer answer) = 0;
};

// What happened to the window. Moves are not reported.
enum class WindowEvent {
    resized,    // its size changed
    minimized,  // it became minimized
    restored,   // it left the minimized state
    focused,    // it gained the keyboard focus
    unfocused,  // it lost the keyboard focus
};

struct ShellHooks {
    // Run once on the main thread after the window exists, before the page's first command.
    std::function<void(ShellWindow&)> on_setup;
    // Every command of the page, on the main thread; the reply may be answered later from any
    // thread. Without a handler every command is refused.
    std::function<void(ShellWindow&, std::string_view command, std::string_view args_json,
                       CommandReply)>
        on_command;
    // Every window event of WindowEvent's kinds, on the main thread. It must not block.
    std::function<void(ShellWindow&, WindowEvent)> on_window_event;
    // Run once on the main thread as the window is destroyed, before its run ends: from then on
    // the window shows nothing, whatever is asked of it. It must not block for long.
    std::function<void()> on_gone;
};

// How the window runs. `automation` lets WebKit's WebDriver drive the window; it is honoured
// only by a build made for the window tests (CMake option QUARN_AUTOMATION), where the extra
// fields also serve the tests.
struct ShellOptions {
    bool automation = false;
    // Events sent as soon as the window exists, before its page has loaded: name, JSON.
    std::vector<std::pair<std::string, std::string>> early_events;
};

// Whether this build honours ShellOptions::automation.
bool automation_built_in();

// Starts the toolkit (which takes its own arguments out of argc and argv), creates the window,
// runs on_setup, loads the page and runs the main loop until the window is closed. Fails with
// the toolkit's description when it cannot start (no display, for one).
Result<void, std::string> run_window(int& argc, char**& argv, const ShellOptions& options,
                                     ShellHooks hooks);

}  // namespace quarn
