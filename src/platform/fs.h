#pragma once

// What the installation store needs of the operating system's file system, in one place.
//
// Every failure comes back as an IoError that has already been sorted into the few classes that
// the store treats differently (a full disk, a file held by another program, a path that does not
// exist, anything else), with the system's own description and number for the rest. The POSIX
// body lives in fs_posix.cpp; a Windows body will sit beside it in fs_win32.cpp. No
// operating-system type appears here.
//
// Paths are std::filesystem::path. Texts that name files inside the program (manifest paths,
// the user's folder choice) are UTF-8; utf8_path and path_utf8 convert between the two without
// going through the system's narrow code page, which on Windows is not UTF-8.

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
// Removes a folder with everything in it; links inside are removed, never followed. A path where
// nothing stands is success.
Result<void, IoError> remove_tree(const std::filesystem::path& path);
// Deletes a file (or a link); a folder is refused.
Result<void, IoError> remove_file(const std::filesystem::path& path);
// Renames a file, replacing whatever file stands at the destination.
Result<void, IoError> rename_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to);
// Whether a write returns only once the disk has the bytes (for a record that a rename is about
// to put in place of the old one) or as soon as the system holds them.
enum class Durability { cached, synced };

// Puts a new file holding the bytes at the path. Whatever file or link stood there is removed
// first, as a name of its own: nothing it points to, or shares its content with, is touched. A
// folder at the path is refused.
Result<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                 Durability durability = Durability::cached);
// Reads the whole of a regular file.
Result<std::string, IoError> read_file(const std::filesystem::path& path);

// Makes everything written so far to the file system that holds the path reach the disk, so
// that a copy may be relied on before its original is removed.
Result<void, IoError> flush_file_system(const std::filesystem::path& path);

// Files inside a folder of the launcher's own.
//
// The game folder, its ".launcher" and staging folders and a move's target belong to the
// launcher, but the player, or anything else, may leave links in them: a link (symbolic or hard)
// to a file elsewhere where a game file belongs, a link to a folder elsewhere where a game folder
// belongs. Nothing outside the launcher's folders may ever be written, truncated or removed
// through such a link, so the functions below take the folder (`root`) and a path inside it (the
// root joined with plain names: no ".", ".." or empty part), and reach the path one name at a
// time below the root without following a link:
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

// The metadata of the path itself: a link at it is reported as `link`.
Result<FileInfo, IoError> link_info_in(const std::filesystem::path& root,
                                       const std::filesystem::path& path);
// Creates the root (links in its path followed) and every missing folder from it down to the
// path. A link standing where one of these folders belongs is replaced by a real folder; a file
// there is refused ("not a directory"). The path may be the root itself.
Result<void, IoError> create_folders_in(const std::filesystem::path& root,
                                        const std::filesystem::path& path);
// Deletes the file or link at the path; a folder is refused. A path that does not exist, also
// because something on the way is not a folder, is notFound.
Result<void, IoError> remove_file_in(const std::filesystem::path& root,
                                     const std::filesystem::path& path);
// Removes the folder at the path only when it is empty.
Result<void, IoError> remove_empty_folder_in(const std::filesystem::path& root,
                                             const std::filesystem::path& path);
// Removes the path with everything in it: a link at it, or anywhere inside, is removed as itself.
// A path where nothing stands is success. After a failure the removal goes on with the rest and
// the first failure is reported.
Result<void, IoError> remove_tree_in(const std::filesystem::path& root,
                                     const std::filesystem::path& path);
// Renames a file or link inside the root, replacing the file or link at the destination (a
// rename replaces the name, never what it points to).
Result<void, IoError> rename_in(const std::filesystem::path& root,
                                const std::filesystem::path& from, const std::filesystem::path& to);
// write_file for a path inside the root.
Result<void, IoError> write_file_in(const std::filesystem::path& root,
                                    const std::filesystem::path& path, std::string_view bytes,
                                    Durability durability = Durability::cached);
// Reads the whole of the regular file at the path; a link at it is refused.
Result<std::string, IoError> read_file_in(const std::filesystem::path& root,
                                          const std::filesystem::path& path);

enum class Placement {
    // The copy replaces whatever file or link stands at the destination: it is written under a
    // fresh name beside it and renamed into place. A folder at the destination is refused.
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

// The owner of one open file of the system's: closed, ignoring a failure, when the owner goes,
// or closed by close(), which reports the failure. Moving hands the file on. InputFile and
// OutputFile hold one each, and so does every file that the POSIX body opens for a moment.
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

// A file opened for writing at its end, written piece by piece (a download's partial file).
// Every write goes straight to the system; callers that want fewer, larger writes buffer them.
class OutputFile {
public:
    // Creates the file empty. Whatever file or link stood at the path is removed first, as a
    // name of its own: nothing it points to, or shares its content with, is truncated.
    static Result<OutputFile, IoError> create(const std::filesystem::path& path);
    // Creates a new file that its owner alone may read and write (mode 0600). Anything already
    // at the path, a link included, is refused: the file is never written through a link.
    static Result<OutputFile, IoError> create_new(const std::filesystem::path& path);
    // Opens an existing regular file for writing after its last byte; a missing file fails, and
    // so does a link: a symbolic link at the path, or a file that also has another name.
    static Result<OutputFile, IoError> open_to_append(const std::filesystem::path& path);

    // Dropping the object closes the file if it is still open, ignoring a failure.

    // Writes all of the bytes at the end of the file.
    Result<void, IoError> write(const void* data, std::size_t size);
    // Lets the owner run the file as well (mode 0700); others still get nothing.
    Result<void, IoError> make_executable();
    // Closes the file; a write failure that the system reports late shows here. The object
    // cannot be written to afterwards.
    Result<void, IoError> close();

private:
    explicit OutputFile(FileHandle file) : file_(std::move(file)) {}
    FileHandle file_;
};

}  // namespace quarn
