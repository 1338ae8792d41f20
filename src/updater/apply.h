#pragma once

// Applying a build to the game folder from the staging folder.
//
// The download engine leaves each changed file in ".launcher/staging", named by its content
// hash; one staged file serves every entry with that hash. The apply records the new build as
// `applying` before it touches any file, moves the staged files into place (copying for all but
// the last entry that needs a staged file, renaming for the last), removes the files that the
// new build no longer has with the folders this empties, writes the new record with fresh
// stamps, and removes the staging folder. It never rolls back: a failure leaves `applying` set,
// the files already moved in place and the rest still staged, and the job that finishes an
// interrupted apply picks it up from there.
//
// Files are put in place by a rename, or, where a staged file serves more than one entry, by a
// copy written under a fresh name beside the destination and renamed over it: an existing game
// file is never opened for writing, so a game file that is a link to a file elsewhere is replaced
// as a name of its own and the file elsewhere keeps its content. A link where a game folder
// belongs is replaced by a real folder, never written through.
//
// A build may turn a file into a folder (data becomes data/a.pak) or a folder into a file. Since
// new files are placed before old ones are removed, the old files of the plan's remove list that
// stand in a new file's way (a file at a folder on the way to it, or the files under a folder at
// its path) are removed just before it is placed; and a folder found where an old file is to be
// removed is not that file.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "manifest/documents.h"
#include "updater/install_error.h"
#include "updater/installed.h"
#include "updater/staging.h"

namespace quarn {

// Whether the file at the path (links followed) is a regular file with the entry's size and
// content.
bool file_matches_entry(const std::filesystem::path& path, const FileEntry& entry);

// Where the file of a changed entry is to be found: staged under its hash, already correct at
// its path in the game folder (an apply that was cut short had moved it there), or nowhere.
enum class ChangedFile { staged, inPlace, missing };
ChangedFile locate_changed_file(const std::filesystem::path& folder, const FileEntry& entry);

// Checks that every changed file is staged (or refuses with `stagedFileMissing` before anything
// is written), records the new build as being applied, then applies it. This is the body of the
// session's host operation that the apply job calls.
Result<void, InstallError> install_from_staging(const std::filesystem::path& folder,
                                                const Manifest& manifest);

// The host operation's form: the game folder and the new manifest in, the result out.
using InstallFromStaging =
    std::function<Result<void, InstallError>(const std::filesystem::path&, const Manifest&)>;

// Applies the new manifest over the loaded record, which it takes over; the plan is worked out
// again from the record. A changed file that is not staged is accepted when the game folder
// already holds it correctly.
Result<void, InstallError> apply_update(const std::filesystem::path& folder, Installed record,
                                        const Manifest& manifest);

// Deletes one game file, or a link standing at its path (never what the link points to); a file
// that is already gone is success, and so is a folder at the path, which is not that file.
Result<void, InstallError> remove_game_file(const std::filesystem::path& folder,
                                            std::string_view manifest_path);

// Removes the folders that removing these files may have left empty, deepest first, so that a
// chain of emptied folders disappears while any folder that still holds something stays.
// Failures are ignored.
void remove_emptied_folders(const std::filesystem::path& folder,
                            const std::vector<std::string>& paths);

// Removes what copies cut short have left beside game files: a copy is written under a fresh
// name (own_folder.h) beside its destination and renamed into place, so a launcher killed
// part-way leaves a file of that name, which nothing else would ever remove and which would keep
// its folder, and the game folder, from being removed with the game. The game folder and every
// folder that holds a file of the record's builds (installed and being applied) or of `also`
// are listed once each, and every file or link there whose name is exactly a fresh name goes, as
// itself. Nothing else is touched: not a player's file that only looks like one, not a folder of
// that name, not what a link points to. Failures are ignored. The apply, the job that finishes
// an interrupted apply and the removal of the game call it before they work in those folders.
void remove_leftover_copies(const std::filesystem::path& folder, const Installed& record,
                            const Manifest* also = nullptr);

}  // namespace quarn
