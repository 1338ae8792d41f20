#pragma once

// The page command open_game_folder: shows the game folder in the desktop's file manager.
//
// The folder is the one the latest snapshot's settings name, created with its parents when it
// does not exist yet, and handed as the only argument to the desktop's opener ("explorer.exe"
// on Windows, "xdg-open" on Linux: show_folder of platform/process.h), which is started without
// a shell and never waited for. Every failure is silent: the command answers null whatever
// becomes of it.
//
// The snapshot carries the folder as display text, in which every byte sequence of the real
// path that is not valid UTF-8 has become U+FFFD. Such a text names a different folder, one
// that creating would bring into being beside the real one, so a text holding U+FFFD is not
// opened at all; nor is one holding a NUL byte, which no path on the system can contain.

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/commands/latest_snapshot.h"

namespace quarn {

// What open_game_folder did; the page learns none of it.
enum class GameFolderOpening {
    noSnapshot,   // nothing has been published yet
    notAbsolute,  // the folder is not a full path
    notRealPath,  // the text cannot be the real folder: it holds U+FFFD or a NUL byte
    notCreated,   // the folder was missing and could not be created
    notStarted,   // the opener could not be started
    started,      // the opener runs with the folder
};

// The folder that the display text names when it can be taken as the real game folder, or none
// (see above).
std::optional<std::filesystem::path> game_folder_to_open(std::string_view display_text);

// Opens the game folder of the latest snapshot as described above.
GameFolderOpening open_game_folder(const LatestSnapshot& latest);

}  // namespace quarn
