#pragma once

// What the launcher needs of the operating system's file system: errors, paths, metadata,
// folders, and the owner of an open file.
//
// Every failure comes back as an IoError that has already been sorted into the few classes that
// the store treats differently (a full disk, a file held by another program, a path that does not
// exist, anything else), with the system's own description and number for the rest. The POSIX
// body lives in fs_posix.cpp, the Windows body beside it in fs_win32.cpp (error numbers of
// Windows, file times since 1601, drive and share paths, reparse points that name another path
// taken as links). No operating-system type appears here.
//
// Paths are std::filesystem::path. Texts that name files inside the program (manifest paths,
// the user's folder choice) are UTF-8; utf8_path and path_utf8 convert between the two without
// going through the system's narrow code page, which on Windows is not UTF-8.
//
// Paths inside the launcher's own folders, where a link may stand in place of a file of ours,
// are reached through own_folder.h; a file of ours that is written piece by piece is an OwnFile
// (own_file.h), and a small file put in place whole goes through record_file.h.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/result.h"

namespace quarn {

enum class IoErrorClass {
    diskFull,  // the device or the user's quota is full
    inUse,     // another program holds the file, or access was refused
    notFound,  // the path, or a folder on the way to it, does not exist
    other,
};

struct IoError {
    IoErrorClass kind = IoErrorClass::other;
    int code = 0;         // the system's error number
    std::string message;  // the system's description followed by " (os error N)"

    friend bool operator==(const IoError&, const IoError&) = default;
};

// Sorts an error that std::filesystem or the system reported.
IoError io_error_from(std::error_code ec);

std::filesystem::path utf8_path(std::string_view utf8);
std::string path_utf8(const std::filesystem::path& path);

// True when the path is a full path (on POSIX: it starts with '/').
bool is_absolute_path(const std::filesystem::path& path);

// The path with every link resolved and nothing but real names left; the path must exist.
Result<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path);

// The full path of the running program's file, when the system can tell.
std::optional<std::filesystem::path> current_program_path();

enum class FileKind { regular, folder, link, other };

struct FileInfo {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
    // Last-write time in milliseconds since 1970-01-01 00:00 UTC, rounded toward zero.
    std::int64_t modified_ms = 0;
    // How many names the content has (hard links): 1 for most files.
    std::uint64_t names = 1;

    // A regular file whose content has no other name: replacing or writing it changes nothing
    // elsewhere.
    bool is_own_file() const { return kind == FileKind::regular && names == 1; }
};

// The metadata of a path, links followed (kind is never `link`).
Result<FileInfo, IoError> file_info(const std::filesystem::path& path);
// The metadata of the path itself: a link is reported as `link`, whatever it points to.
Result<FileInfo, IoError> link_info(const std::filesystem::path& path);

// Bytes free on the path's volume that the calling user may use.
Result<std::uint64_t, IoError> free_space_for_user(const std::filesystem::path& path);

// Opens an existing file for writing and closes it again at once; true exactly when the system
// refuses because the file is in use (a running program on POSIX). Never creates or truncates.
bool is_file_in_use(const std::filesystem::path& path);

Result<void, IoError> create_folders(const std::filesystem::path& path);
// Creates one folder afresh that its owner alone may enter, read and write (mode 0700, whatever
// the process's file mode mask says). Anything already at the path, a link or a folder included,
// is refused, so the folder is always new and never reached through a link. The folder above it
// must exist.
Result<void, IoError> create_private_folder(const std::filesystem::path& path);
// Removes a folder only when it is empty.
Result<void, IoError> remove_empty_folder(const std::filesystem::path& path);
// Deletes a file (or a link, as itself); a folder is refused.
Result<void, IoError> remove_file(const std::filesystem::path& path);
// Renames a file, replacing whatever file stands at the destination.
Result<void, IoError> rename_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to);
// Reads the whole of a regular file.
Result<std::string, IoError> read_file(const std::filesystem::path& path);

// Makes what was written to the file system that holds the path reach the disk, so that a copy
// may be relied on before its original is removed. A link at the path itself is followed; the
// path must exist. On POSIX everything written to that file system so far is synced. On Windows,
// where only an administrator may flush a whole volume, the volume is flushed when the launcher
// may, and what must reach the disk is written with Durability::byFileSystemFlush (own_folder.h),
// which flushes each file there as it is written.
Result<void, IoError> flush_file_system(const std::filesystem::path& path);

// The owner of one open file of the system's: closed, ignoring a failure, when the owner goes,
// or closed by close(), which reports the failure. Moving hands the file on. InputFile and
// OwnFile (own_file.h) hold one each, and so does every descriptor that the POSIX bodies of the
// platform layer open, a socket or a pipe included.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(std::intptr_t handle) : handle_(handle) {}
    FileHandle(FileHandle&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    bool is_open() const { return handle_ >= 0; }
    std::intptr_t get() const { return handle_; }
    // Closes the file; a write failure that the system reports late (a full network disk) shows
    // here. The handle is closed afterwards whatever the answer; closing a closed one is success.
    Result<void, IoError> close();
    // Hands the file to an owner that closes it itself (a directory stream made on it) and
    // forgets it.
    [[nodiscard]] std::intptr_t release() { return std::exchange(handle_, -1); }

private:
    std::intptr_t handle_ = -1;
};

// A file opened for reading, read piece by piece (for hashing large files through one buffer).
class InputFile {
public:
    static Result<InputFile, IoError> open(const std::filesystem::path& path);

    // Reads up to `size` bytes; 0 means the end of the file.
    Result<std::size_t, IoError> read(void* buffer, std::size_t size);

private:
    explicit InputFile(FileHandle file) : file_(std::move(file)) {}
    FileHandle file_;
};

}  // namespace quarn
