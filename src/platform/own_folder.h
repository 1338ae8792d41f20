#pragma once

// Files inside a folder of the launcher's own.
//
// The game folder, its ".launcher" and staging folders, a move's target and the launcher's data
// folder belong to the launcher, but the player, or anything else, may leave links in them: a
// link (symbolic or hard) to a file elsewhere where a game file belongs, a link to a folder
// elsewhere where a game folder belongs. Nothing outside the launcher's folders may ever be
// written, truncated or removed through such a link, so the functions below take the folder
// (`root`) and a path inside it (the root joined with plain names: no ".", ".." or empty part),
// and reach the path one name at a time below the root without following a link:
//
// - The root itself is reached as given, links in its own path followed: it is the player's
//   choice of folder.
// - A link, or anything but a folder, standing where a folder on the way should be is a file of
//   its own: the path below it does not exist (notFound). Only create_folders_in replaces such a
//   link by a real folder.
// - A link at the path itself is a file of its own: it is reported, replaced or removed as
//   itself, never followed.
// - Content is never written into an existing file, so a hard link at the path keeps the content
//   it shares with a file elsewhere: content only goes into a file created under a name that was
//   free (O_CREAT|O_EXCL|O_NOFOLLOW on POSIX), either the path itself once whatever stood there
//   is removed, or a fresh name beside it that is then renamed into place.
//
// A path that is not inside the root is refused with the system's "invalid argument".
//
// remove_tree and write_file take a path on its own: the folder that holds it is their root.
// A record put in place whole (written beside, synced, renamed) is record_file.h's; a file that
// is written piece by piece is an OwnFile (own_file.h).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn {

// The metadata of the path itself: a link at it is reported as `link`.
Result<FileInfo, IoError> link_info_in(const std::filesystem::path& root,
                                       const std::filesystem::path& path);
// Creates the root (links in its path followed) and every missing folder from it down to the
// path. A link standing where one of these folders belongs is replaced by a real folder; a file
// there is refused ("not a directory"). The path may be the root itself.
Result<void, IoError> create_folders_in(const std::filesystem::path& root,
                                        const std::filesystem::path& path);
// Deletes the file or link at the path; a folder is refused: a folder at a file's path is not
// that file. A path that does not exist, also because something on the way is not a folder, is
// notFound.
Result<void, IoError> remove_file_in(const std::filesystem::path& root,
                                     const std::filesystem::path& path);
// Removes the folder at the path only when it is empty.
Result<void, IoError> remove_empty_folder_in(const std::filesystem::path& root,
                                             const std::filesystem::path& path);
// Removes whatever stands at the path, as itself: a file or a link (for a hard-linked file only
// this name goes), or a folder with everything in it, a link anywhere inside removed as itself.
// A path where nothing stands is success. After a failure the removal goes on with the rest and
// the first failure is reported.
Result<void, IoError> remove_tree_in(const std::filesystem::path& root,
                                     const std::filesystem::path& path);
// remove_tree_in for a path given on its own.
Result<void, IoError> remove_tree(const std::filesystem::path& path);
// The names in the folder at the path ("." and ".." left out, in no particular order); the path
// may be the root itself. A link at the path is not a folder, and is refused like a file.
Result<std::vector<std::filesystem::path>, IoError> list_names_in(
    const std::filesystem::path& root, const std::filesystem::path& path);
// Renames a file or link inside the root, replacing the file or link at the destination (a
// rename replaces the name, never what it points to).
Result<void, IoError> rename_in(const std::filesystem::path& root,
                                const std::filesystem::path& from, const std::filesystem::path& to);

// Whether a write returns only once the disk has the bytes or as soon as the system holds them.
enum class Durability {
    cached,
    synced,
    // The bytes reach the disk no later than flush_file_system (fs.h) of their file system
    // returns, for a copy of many files that must be on the disk before its original goes. On
    // POSIX the write is cached and that flush syncs the whole file system at once; on Windows,
    // where only an administrator may flush a volume, each file is flushed as it is written.
    byFileSystemFlush,
};

// Puts a new file holding the bytes at the path. Whatever file or link stood there is removed
// first, as a name of its own: nothing it points to, or shares its content with, is touched. A
// folder at the path is refused.
Result<void, IoError> write_file_in(const std::filesystem::path& root,
                                    const std::filesystem::path& path, std::string_view bytes,
                                    Durability durability = Durability::cached);
// write_file_in for a path given on its own.
Result<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                 Durability durability = Durability::cached);
// Reads the whole of the regular file at the path; a link at it is refused.
Result<std::string, IoError> read_file_in(const std::filesystem::path& root,
                                          const std::filesystem::path& path);

// The temporary name of a copy that is put in place by a rename: ".quarn-new-" followed by 16
// lower-case hexadecimal digits, a mix of the process, the time and a counter, so that it is
// unlikely to be taken; the copy is created there exclusively and another name is tried when it
// is. A launcher killed between the create and the rename leaves the file behind, and nothing
// but its name tells it for the launcher's: the jobs that later work in such a folder remove
// every file or link whose name is_fresh_name accepts, and nothing else.
std::string fresh_name(std::uint64_t process_id);
// Whether the name is exactly of that form. One that merely looks like it (fewer or more digits,
// upper-case ones, anything before or after) may be a player's, and is not.
bool is_fresh_name(std::string_view name);

enum class Placement {
    // The copy replaces whatever file or link stands at the destination: it is written under a
    // fresh name (fresh_name) beside it and renamed into place. A folder at the destination is
    // refused.
    replace,
    // The copy is made at the destination itself, which must not exist; a copy that fails is
    // removed again.
    createNew,
};

// Copies a regular file's content (the source is read with links followed: reading changes
// nothing) to a destination inside the root.
Result<void, IoError> copy_file_in(const std::filesystem::path& from,
                                   const std::filesystem::path& root,
                                   const std::filesystem::path& to, Placement placement,
                                   Durability durability = Durability::cached);

}  // namespace quarn
