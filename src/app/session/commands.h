#pragma once

// The session's commands: what each Cmd does to the session record, behind its guards.
//
// A command whose guard fails is dropped without a word, and the page learns the outcome of
// every command only from the next snapshot. Most commands only set flags and let the
// follow-up step that ends the same iteration do the work (install and resume start the
// download that way); pause, repair, move, uninstall and setLimit first stop a running download
// and wait for it. Where a guard asks whether the game runs, it asks the host afresh.

#include <filesystem>

#include "app/session/cmd.h"
#include "app/session/session.h"

namespace quarn {

// Acts on one command inside a loop iteration.
void handle_command(Session& session, Cmd cmd);

// The folder a move goes to when the user chose `chosen`: the chosen folder joined with "Quarn"
// when it can be listed, holds at least one entry and holds no installed game (a file
// ".launcher/installed.json"); otherwise the chosen folder itself (empty, missing, unreadable,
// or the place of a game, which the move job then refuses).
std::filesystem::path move_target(const std::filesystem::path& chosen);

// The name of the folder a move creates inside a chosen folder that holds other things.
inline constexpr const char* kMoveSubfolder = "Quarn";

}  // namespace quarn
