#pragma once

// The page's eight commands, and the window-event hook that tells the session whether the
// window is shown.
//
//   snapshot           the latest snapshot as JSON, or null (also before the session runs)
//   send               {cmd}: the command to the session (cmd_wire.h); null
//   choose_folder      the folder picker (folder_picker.h); the path or null, answered later
//   set_setting        {name, value}: set_setting.h; null, or refused with its text
//   open_game_folder   open_game_folder.h; null
//   window_minimize    window_commands.h; null
//   window_close       window_commands.h; null, and the program ends
//   post_picture       {id}: post_picture.h, on a shell thread; a data address or null, later
//
// Names are matched exactly, on their length and bytes. A call whose name or arguments' text
// holds the character NUL is refused here, whatever the name: a C string made of either on the
// way would end at the NUL and say something else than the page did. A command takes its
// arguments first, in the order listed, and is refused with the argument's text when one is
// missing or of the wrong type, or is a text that holds NUL (command_arguments.h); then a
// command that needs the launcher state (send, set_setting, open_game_folder, post_picture) is
// refused with the shell's own text while the session has not registered one.
//
// Every command but two is done before dispatch_command returns. The folder picker runs on the
// main loop as a modal dialog that answers when the player has chosen, and a picture is fetched
// on a thread of the shell's own (shell_threads.h); both answer their reply later, from there.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/session/launcher_state.h"
#include "app/shell/command_reply.h"
#include "app/shell/shell_threads.h"
#include "app/shell/window.h"
#include "platform/autostart.h"

namespace quarn {

// What the commands use besides the window and the call.
struct CommandServices {
    // The launcher state that the session registered, or null before.
    std::function<std::shared_ptr<LauncherState>()> launcher;
    // The start-at-login entry that set_setting "startWithWindows" writes or removes.
    const Autostart& autostart;
    // Where the commands that answer later run.
    ShellThreads& threads;
};

// The shell's refusal of a command that needs the launcher state before the session runs.
std::string not_available_refusal(std::string_view command);
// The shell's refusal of a name that is none of the page's commands.
std::string unknown_command_refusal(std::string_view command);
// The refusals of a call whose name, or whose arguments' text, holds the character NUL.
std::string nul_in_name_refusal();
std::string nul_in_arguments_refusal(std::string_view command);

// Runs the command when its name is one of the eight and returns true; the reply is then
// answered, now or later. A call with a NUL in its name or its arguments' text is refused, and
// true returned, too. Otherwise leaves the reply alone and returns false.
bool dispatch_command(ShellWindow& window, std::string_view command, std::string_view args_json,
                      CommandReply& reply, const CommandServices& services);

// The window-event hook's work: once the session has registered its state, tells it whether the
// window is shown (not minimized). A session that has ended is not told; nothing fails.
void report_window_shown(ShellWindow& window, const std::shared_ptr<LauncherState>& launcher);

}  // namespace quarn
