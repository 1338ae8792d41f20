#pragma once

// A file of the launcher's own that it writes piece by piece: a download's partial file, the
// self-update's installer.
//
// Such a file stands in a folder of the launcher's (staging, a private work folder), where
// something else may have taken its place. A link found there is a file of its own, never
// followed to write, truncate or read what it points to, which may lie anywhere. So an OwnFile
// is only ever one of two things: a file that the call itself created under a name that was
// free (O_CREAT|O_EXCL|O_NOFOLLOW), or an existing regular file with no other name, opened
// without following a link (a hard link shares its content with a name elsewhere, and writing
// it would change that file too). Whatever else stands at the path is removed with remove_tree
// (own_folder.h) before a new file is made there. Every write goes straight to the system;
// callers that want fewer, larger writes buffer them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn {

class OwnFile {
public:
    // Who may use a new file.
    enum class Sharing {
        usual,      // as the process's file mode mask allows (0666 masked)
        ownerOnly,  // its owner alone may read and write it (0600, whatever the mask says)
    };
    // Creates the file, empty, for reading and appending. Fails (EEXIST) when anything stands
    // at the path, a link that points nowhere included.
    static Result<OwnFile, IoError> create_new(const std::filesystem::path& path,
                                               Sharing sharing = Sharing::usual);

    enum class Access { read, readAndAppend };
    // Opens the regular file with no other name that stands at the path, for reading from its
    // first byte only or for appending after its last byte too. None when something else stands
    // there, or nothing: a link, a folder, a hard-linked file, a device or a pipe, none of which
    // may be written or read as ours; nothing is ever created. A system refusal (a running
    // program cannot be opened for writing: inUse) is an error.
    static Result<std::optional<OwnFile>, IoError> open_existing(const std::filesystem::path& path,
                                                                 Access access);

    // Dropping the object closes the file if it is still open, ignoring a failure.

    // Reads up to `size` bytes; 0 at the end of the file.
    Result<std::size_t, IoError> read(void* buffer, std::size_t size);
    // Writes all of the bytes at the end of the file.
    Result<void, IoError> write(const void* data, std::size_t size);
    // How many bytes the file holds now: after a failed write, the bytes that reached it.
    Result<std::uint64_t, IoError> size() const;
    // Lets the owner run the file as well (mode 0700); others get nothing.
    Result<void, IoError> make_executable();
    // Closes the file; a write failure that the system reports late shows here. The object
    // cannot be used afterwards.
    Result<void, IoError> close();

private:
    explicit OwnFile(FileHandle file) : file_(std::move(file)) {}
    FileHandle file_;
};

}  // namespace quarn
