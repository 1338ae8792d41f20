#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/own_file.h"
#include "platform/posix/fs_calls.h"

namespace quarn {

using posix::errno_error;
using posix::fd_of;
using posix::last_error;

Result<OwnFile, IoError> OwnFile::create_new(const std::filesystem::path& path, Sharing sharing) {
    const mode_t mode = sharing == Sharing::ownerOnly ? 0600 : 0666;
    auto file = posix::open_at(AT_FDCWD, path.c_str(),
                               O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, mode);
    if (!file) return Err{file.error()};
    // The mode mask may have taken bits away; a file for its owner alone gets exactly the
    // owner's two.
    if (sharing == Sharing::ownerOnly && ::fchmod(fd_of(*file), 0600) != 0)
        return Err{last_error()};
    return OwnFile(std::move(*file));
}

Result<std::optional<OwnFile>, IoError> OwnFile::open_existing(const std::filesystem::path& path,
                                                               Access access) {
    // Looked at before it is opened, so that a device standing there is never opened at all;
    // looked at again through the descriptor, so that what was opened is what was judged.
    auto entry = link_info(path);
    if (!entry) {
        if (entry.error().kind == IoErrorClass::notFound) return std::optional<OwnFile>();
        return Err{entry.error()};
    }
    if (!entry->is_own_file()) return std::optional<OwnFile>();
    // No O_CREAT: a partial file that vanished must not come back empty and be taken for a
    // resumable one.
    const int mode = access == Access::read ? O_RDONLY : O_RDWR | O_APPEND;
    auto file = posix::open_at(AT_FDCWD, path.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!file) {
        // A link (ELOOP) or a folder (EISDIR) put there since, or nothing any more.
        const int code = file.error().code;
        if (code == ELOOP || code == EISDIR || code == ENOENT) return std::optional<OwnFile>();
        return Err{file.error()};
    }
    struct stat st {};
    if (::fstat(fd_of(*file), &st) != 0) return Err{last_error()};
    if (!posix::info_from_stat(st).is_own_file()) return std::optional<OwnFile>();
    return std::optional<OwnFile>(OwnFile(std::move(*file)));
}

Result<std::size_t, IoError> OwnFile::read(void* buffer, std::size_t size) {
    return posix::read_some(fd_of(file_), buffer, size);
}

Result<void, IoError> OwnFile::write(const void* data, std::size_t size) {
    if (!file_.is_open()) return Err{errno_error(EBADF)};
    return posix::write_all(fd_of(file_), static_cast<const char*>(data), size);
}

Result<std::uint64_t, IoError> OwnFile::size() const {
    struct stat st {};
    if (::fstat(fd_of(file_), &st) != 0) return Err{last_error()};
    return posix::info_from_stat(st).size;
}

Result<void, IoError> OwnFile::make_executable() {
    if (!file_.is_open()) return Err{errno_error(EBADF)};
    if (::fchmod(fd_of(file_), 0700) != 0) return Err{last_error()};
    return ok;
}

Result<void, IoError> OwnFile::close() {
    return file_.close();
}

}  // namespace quarn
