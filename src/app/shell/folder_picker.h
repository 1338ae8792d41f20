#pragma once

// The page command choose_folder: the player picks a folder (the game folder's new place) in
// the desktop's folder picker, and the page receives its path as text, or null.
//
// The picker is modal and owned by the launcher's window, titled "Choose the game folder"
// (folder_picker_gtk.h opens it). The command does not wait for the player: it returns at once
// and the answer follows when the picker closes, so the window and the page's other commands
// go on meanwhile. The folder is not checked here; the page sends it on as a move, and the
// session checks it then.
//
// The picker opens on the folder that holds the game folder, where the player most likely keeps
// the game's new place too (next to it, or the same drive): the parent of the latest snapshot's
// game folder, when that parent is an existing folder. Otherwise (no snapshot yet, a game
// folder that is not a full path or has no parent, a parent that is gone) it opens where the
// toolkit's side opens by default.
//
// A folder's name on this system is bytes, and the page's text is UTF-8. A name that is not
// valid UTF-8 is answered like a cancelled choice: writing it with U+FFFD in place of the bad
// bytes would name another folder, and the game would be moved into a folder that the player
// did not choose. So is a choice that is no local path (a remote place the picker may offer).

#include <optional>
#include <string>
#include <string_view>

#include "app/session/snapshot.h"
#include "app/shell/command_reply.h"
#include "app/shell/window.h"

namespace quarn {

inline constexpr std::string_view kFolderPickerTitle = "Choose the game folder";

// The answer for the picker's choice: the local path's text when it is valid UTF-8, else none.
// `local_path` is none when the player cancelled or the choice has no local path.
std::optional<std::string> chosen_folder_text(std::optional<std::string_view> local_path);

// The folder that holds the game folder, by the path's text alone: the full path without its
// last component (and without separators at its end, or "." and ".." components that the text
// spells out), or none for a path that is not a full one or that is the root itself.
std::optional<std::string> folder_holding(std::string_view game_folder);

// Where the picker opens: the folder that holds the latest snapshot's game folder when it is an
// existing folder now, else none (the toolkit's side then chooses).
std::optional<std::string> picker_start_folder(const std::optional<Snapshot>& latest);

// Runs the command: opens the window's folder picker on `start_folder` (none: where the toolkit
// opens it) and, once the player has answered, answers the reply with the path as a JSON text,
// or with null.
void choose_folder(ShellWindow& window, std::optional<std::string> start_folder,
                   CommandReply reply);

}  // namespace quarn
