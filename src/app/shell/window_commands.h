#pragma once

// The page's two commands that need nothing but the window: window_minimize and
// window_close. Each asks the window and answers null; what becomes of the request is not
// waited for and its failure is not reported. There is one window and no close handler, so
// window_close ends the window's run and with it the program.

#include <string_view>

#include "app/shell/command_reply.h"
#include "app/shell/window.h"

namespace quarn {

// Runs the command and answers the reply when the command is one of the two (matched exactly);
// otherwise leaves the reply alone and returns false.
bool run_window_command(ShellWindow& window, std::string_view command, CommandReply& reply);

}  // namespace quarn
