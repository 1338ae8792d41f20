#pragma once

// Whether a folder can take the game, and removing an installation.
//
// Before the launcher downloads into a game folder or moves the game to another one, the
// session asks whether the folder is a full path, lies outside the launcher's own folder, can be
// written, and has room. The check leaves the disk as it found it: the write-test file, and any
// folder it had to create for the test, are removed again whatever the outcome.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>

#include "core/result.h"
#include "updater/install_error.h"
#include "updater/installed.h"

namespace quarn {

enum class FolderCheckKind {
    fit,
    notWritable,     // the folder cannot be created, or a file cannot be written in it
    notEnoughSpace,  // less free space for this user than needed
    insideLauncher,  // the launcher's own folder, or a folder inside it
    notAbsolute,     // not a full path
};

struct FolderCheck {
    FolderCheckKind kind = FolderCheckKind::fit;
    std::uint64_t needed = 0;  // with notEnoughSpace only
    std::uint64_t free = 0;    // with notEnoughSpace only

    friend bool operator==(const FolderCheck&, const FolderCheck&) = default;
};

// For test failures and debugging only.
std::ostream& operator<<(std::ostream& out, const FolderCheck& check);

// The name of the file that the write test creates and removes again in the checked folder.
inline constexpr const char* kWriteTestName = ".quarn-write-test";

// Checks the folder against the running launcher's own folder.
FolderCheck check_game_folder(const std::filesystem::path& folder, std::uint64_t needed);
// The same, with the launcher's program file given (none: unknown, and that test passes).
FolderCheck check_game_folder(const std::filesystem::path& folder, std::uint64_t needed,
                              const std::optional<std::filesystem::path>& launcher_program);

// Whether the folder, which need not exist yet, is the existing folder `outer` or lies below
// it, with links resolved in both.
bool folder_lies_within(const std::filesystem::path& folder, const std::filesystem::path& outer);

// The path itself when it is an existing folder, else its nearest ancestor that is one (links
// followed); none when there is no such ancestor.
std::optional<std::filesystem::path> nearest_existing_ancestor(const std::filesystem::path& path);

// Removes every file of the record's installed and applying builds, the folders this empties,
// ".launcher" with everything in it, and the game folder itself when nothing else is left.
// Files that no manifest names are never touched, but for the launcher's own leftovers of copies
// cut short (remove_leftover_copies), which go first. Stops at the first file that cannot be
// removed, leaving everything after it (and the record) in place.
Result<void, InstallError> uninstall_game(const std::filesystem::path& folder,
                                          const Installed& record);

}  // namespace quarn
