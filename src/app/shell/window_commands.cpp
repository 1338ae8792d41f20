/*
 * Handles the two commands that act on the window, answering null; any other command returns false
 * and leaves the reply unanswered.
 */
#include "app/shell/window_commands.h"

namespace quarn {

bool run_window_command(ShellWindow& window, std::string_view command, CommandReply& reply) {
    if (command == "window_minimize") {
        window.minimize();
    } else if (command == "window_close") {
        window.close();
    } else {
        return false;
    }
    reply.answer("null");
    return true;
}

}  // namespace quarn
