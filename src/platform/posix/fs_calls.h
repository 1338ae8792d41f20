#pragma once

// The system calls that the POSIX bodies of the file facilities share (fs.h, own_folder.h,
// own_file.h, record_file.h): how an error number becomes an IoError, how bytes are written and
// read whole, how a file is opened and kept only when it is a regular file, and how a path
// inside a folder of the launcher's own is reached one name at a time without following a link.
// Every descriptor opened here is close-on-exec and owned by a FileHandle from the moment it
// exists.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/fs.h"
#include "platform/own_folder.h"

namespace quarn::posix {

// Sorts a system error number into the classes of IoError.
IoError errno_error(int code);
// errno_error of the current errno.
IoError last_error();

inline int fd_of(const FileHandle& file) {
    return static_cast<int>(file.get());
}

FileInfo info_from_stat(const struct stat& st);

// Opens a name relative to a folder (or AT_FDCWD), close-on-exec.
Result<FileHandle, IoError> open_at(int folder, const char* name, int flags, mode_t mode = 0);
// Opens a file with the given flags and keeps it only when it is a regular file: a named pipe
// or a device standing where a file of ours should be is refused before a read or write can
// block on it (O_NONBLOCK keeps the open itself from blocking on a pipe).
Result<FileHandle, IoError> open_regular_at(int folder, const char* name, int flags);
// Creates a file that did not exist, for writing. O_EXCL with O_NOFOLLOW refuses any name that
// is already taken, a link included, so the write can only ever go into a new file.
Result<FileHandle, IoError> create_new_at(int folder, const char* name);

// Writes all of the bytes, going on after a short write; a full device shows on the next call.
Result<void, IoError> write_all(int fd, const char* data, std::size_t size);
// Reads up to `size` bytes, going on after an interruption; 0 means the end of the file.
Result<std::size_t, IoError> read_some(int fd, void* buffer, std::size_t size);
// Reads the rest of the file.
Result<std::string, IoError> read_all(const FileHandle& file);
// Finishes a file written through `file`: synced when asked, then closed, each failure reported.
Result<void, IoError> finish_written(FileHandle& file, Durability durability);

// The names in an open folder, "." and ".." left out, in no particular order.
Result<std::vector<std::string>, IoError> list_names(const FileHandle& folder);

enum class Walk { existing, creating };

// The folder that holds the last name of a path inside the root, reached without following a
// link below the root, and that last name. With Walk::creating, missing folders on the way are
// made and a link standing where one belongs is replaced by a real folder.
struct Inside {
    FileHandle folder;
    std::string name;
};
Result<Inside, IoError> reach(const std::filesystem::path& root, const std::filesystem::path& path,
                              Walk walk);

// A path given on its own lies inside the folder that holds it: holder_of gives that folder
// (the working folder for a bare name), inside_holder the path as reach expects it below it.
std::filesystem::path holder_of(const std::filesystem::path& path);
std::filesystem::path inside_holder(const std::filesystem::path& path);

}  // namespace quarn::posix
