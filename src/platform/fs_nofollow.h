#pragma once

// Files in the launcher's own folders (staging, the game folder, its ".launcher") that something
// else may have taken the place of.
//
// A link found where a file of ours belongs is a file of its own: it is removed or replaced,
// never followed to write, truncate or remove what it points to, which may lie anywhere. The
// calls here never follow a link in the last part of a path (lstat, O_NOFOLLOW), new content
// always goes into a file that the call itself created (O_CREAT|O_EXCL), and an existing file is
// written only when it is a regular file with no other name: a hard link shares its content
// with a name elsewhere, and writing it would change that file too.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn {

// What stands at a path, the path itself looked at: a link is reported as `link`, whatever it
// points to.
struct PathEntry {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
    std::uint64_t names = 0;  // how many names the content has (hard links), 1 for most files

    // A regular file whose content has no other name: writing it changes nothing else.
    bool is_own_file() const { return kind == FileKind::regular && names == 1; }
};

// The entry at the path; notFound when nothing stands there.
Result<PathEntry, IoError> path_entry(const std::filesystem::path& path);

// Removes whatever stands at the path without following a link: a file or a link is deleted
// (for a hard-linked file only this name goes), a folder with everything in it (links inside
// are removed, not followed). A path where nothing stands is success.
Result<void, IoError> clear_path(const std::filesystem::path& path);

// A file of our own, opened so that no link is followed: read from its first byte, written at
// its end. Dropping the object closes the file, ignoring a failure.
class OwnFile {
public:
    // Creates the file, empty. Fails (EEXIST) when anything stands at the path, a link that
    // points nowhere included: what stands there must be cleared first.
    static Result<OwnFile, IoError> create_new(const std::filesystem::path& path);
    enum class Access { read, readAndAppend };

    // Opens the regular file with no other name that stands at the path, for reading only or
    // for appending too. None when something else stands there, or nothing: a link, a folder, a
    // hard-linked file, a device or a pipe, none of which may be written or read as ours.
    static Result<std::optional<OwnFile>, IoError> open_existing(const std::filesystem::path& path,
                                                                 Access access);

    // Reads up to `size` bytes; 0 at the end of the file.
    Result<std::size_t, IoError> read(void* buffer, std::size_t size);
    // Writes all of the bytes at the end of the file.
    Result<void, IoError> write(const void* data, std::size_t size);
    // How many bytes the file holds now: after a failed write, the bytes that reached it.
    Result<std::uint64_t, IoError> size() const;
    // Closes the file; a write failure that the system reports late shows here.
    Result<void, IoError> close();

private:
    explicit OwnFile(FileHandle file) : file_(std::move(file)) {}
    FileHandle file_;
};

}  // namespace quarn
