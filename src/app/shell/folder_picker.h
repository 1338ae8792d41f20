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
// A folder's name on this system is bytes, and the page's text is UTF-8. A name that is not
// valid UTF-8 is answered like a cancelled choice: writing it with U+FFFD in place of the bad
// bytes would name another folder, and the game would be moved into a folder that the player
// did not choose. So is a choice that is no local path (a remote place the picker may offer).

#include <optional>
#include <string>
#include <string_view>

#include "app/shell/command_reply.h"
#include "app/shell/window.h"

namespace quarn {

inline constexpr std::string_view kFolderPickerTitle = "Choose the game folder";

// The answer for the picker's choice: the local path's text when it is valid UTF-8, else none.
// `local_path` is none when the player cancelled or the choice has no local path.
std::optional<std::string> chosen_folder_text(std::optional<std::string_view> local_path);

// Runs the command: opens the window's folder picker and, once the player has answered,
// answers the reply with the path as a JSON text, or with null.
void choose_folder(ShellWindow& window, CommandReply reply);

}  // namespace quarn
