/*
 * Implements the no-follow file layer on POSIX. path_entry looks at a path with lstat, clear_path
 * removes what it finds with unlink or remove_tree, and OwnFile opens files with O_NOFOLLOW.
 * create_new makes the file itself with O_CREAT|O_EXCL, so any name already standing there, a
 * dangling link included, makes it fail. open_existing judges the path with lstat, opens it, then
 * judges again through the descriptor with fstat. It returns none rather than an error whenever
 * the entry is not a regular file with one name. Reads retry on EINTR, and writes loop until every
 * byte is written.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/fs_nofollow.h"

namespace quarn {

namespace {

// Wraps errno in the generic category, so io_error_from classifies it like any other errno value:
// ENOENT and ENOTDIR become notFound.
IoError last_error() {
    return io_error_from(std::error_code(errno, std::generic_category()));
}

// Devices, pipes and sockets all fall to other, which is_own_file rejects.
FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::folder;
    if (S_ISLNK(mode)) return FileKind::link;
    return FileKind::other;
}

// A negative st_size is clamped to 0. st_nlink becomes names, so a file with a second hard link
// has names 2 and is_own_file is false.
PathEntry entry_from(const struct stat& st) {
    return PathEntry{kind_of(st.st_mode),
                     st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::uint64_t>(st.st_nlink)};
}

int fd_of(const FileHandle& file) {
    return static_cast<int>(file.get());
}

}  // namespace

Result<PathEntry, IoError> path_entry(const std::filesystem::path& path) {
    struct stat st {};
    // lstat, not stat: a link at the path is reported as a link, never as what it points to.
    if (::lstat(path.c_str(), &st) != 0) return Err{last_error()};
    return entry_from(st);
}

Result<void, IoError> clear_path(const std::filesystem::path& path) {
    auto entry = path_entry(path);
    if (!entry) {
        // Nothing at the path, or a parent that is not a folder (ENOTDIR, also notFound), counts
        // as already cleared.
        if (entry.error().kind == IoErrorClass::notFound) return ok;
        return Err{entry.error()};
    }
    // remove_tree never follows a link inside the folder; the folder itself was looked at
    // without following one.
    if (entry->kind == FileKind::folder) return remove_tree(path);
    // unlink removes a link itself, never its target, and for a hard-linked file only this name.
    // ENOENT here means the entry vanished after lstat, which is still success.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err{last_error()};
    return ok;
}

Result<OwnFile, IoError> OwnFile::create_new(const std::filesystem::path& path) {
    // O_APPEND puts every write at the current end, and O_CREAT|O_EXCL refuses any existing name,
    // a link included. The 0666 mode is reduced by the umask.
    const int fd =
        ::open(path.c_str(),
               O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return Err{last_error()};
    return OwnFile(FileHandle(fd));
}

Result<std::optional<OwnFile>, IoError> OwnFile::open_existing(const std::filesystem::path& path,
                                                               Access access) {
    // Looked at before it is opened, so that a device standing there is never opened at all;
    // looked at again through the descriptor, so that what was opened is what was judged.
    auto entry = path_entry(path);
    if (!entry) {
        if (entry.error().kind == IoErrorClass::notFound) return std::optional<OwnFile>();
        return Err{entry.error()};
    }
    // A link, folder, device, pipe or hard-linked file yields none before any open, so a device is
    // never opened.
    if (!entry->is_own_file()) return std::optional<OwnFile>();
    // readAndAppend opens read-write with O_APPEND, so writes can only add at the end.
    const int mode = access == Access::read ? O_RDONLY : O_RDWR | O_APPEND;
    // O_NONBLOCK keeps the open from waiting if a pipe was put there after lstat; the fstat below
    // then rejects it.
    const int fd = ::open(path.c_str(), mode | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A link (ELOOP) or a folder (EISDIR) put there since, or nothing any more.
        if (errno == ELOOP || errno == EISDIR || errno == ENOENT) return std::optional<OwnFile>();
        return Err{last_error()};
    }
    // Wrapped at once, so every return below closes the descriptor.
    FileHandle file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Err{last_error()};
    // The second judgement, made on what was actually opened, catches a file swapped in after
    // lstat or given a second name since.
    if (!entry_from(st).is_own_file()) return std::optional<OwnFile>();
    return std::optional<OwnFile>(OwnFile(std::move(file)));
}

Result<std::size_t, IoError> OwnFile::read(void* buffer, std::size_t size) {
    for (;;) {
        // A read interrupted by a signal is retried; any other failure is returned.
        const ssize_t n = ::read(fd_of(file_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Err{last_error()};
    }
}

Result<void, IoError> OwnFile::write(const void* data, std::size_t size) {
    // After close() the handle is no longer open; a bad-descriptor error is returned instead of
    // calling write.
    if (!file_.is_open())
        return Err{io_error_from(std::make_error_code(std::errc::bad_file_descriptor))};
    const char* at = static_cast<const char*>(data);
    // write may take fewer bytes than asked. The loop moves past what was written and asks again:
    // 10 of 25 bytes written leaves 15 for the next call.
    while (size > 0) {
        const ssize_t n = ::write(fd_of(file_), at, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{last_error()};
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return ok;
}

Result<std::uint64_t, IoError> OwnFile::size() const {
    struct stat st {};
    // fstat on the descriptor, not the path, so the size is that of this file even if its name now
    // leads elsewhere.
    if (::fstat(fd_of(file_), &st) != 0) return Err{last_error()};
    return entry_from(st).size;
}

Result<void, IoError> OwnFile::close() {
    return file_.close();
}

}  // namespace quarn
