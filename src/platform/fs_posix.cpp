/*
 * Implements the common file layer on POSIX. The posix helpers map errno to IoError classes, open
 * every descriptor close-on-exec, read and write in loops that retry EINTR, and turn stat results
 * into FileInfo. The path-level functions below call these helpers, so each errno failure passes
 * through errno_error. read_file and InputFile check after opening that they hold a regular file.
 * FileHandle owns one descriptor, negative when it holds none, and closes it on destruction, on
 * assignment or through close().
 */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/posix/fs_calls.h"

namespace quarn {

namespace posix {

// Sorts errno values into the classes that callers act on: ENOSPC and EDQUOT become diskFull,
// ENOENT and ENOTDIR become notFound, and unlisted codes become other.
IoError errno_error(int code) {
    IoError e;
    e.code = code;
    switch (code) {
        case ENOSPC:
        case EDQUOT:
            e.kind = IoErrorClass::diskFull;
            break;
        // A running program cannot be opened for writing (ETXTBSY), a mount point cannot be
        // removed or replaced (EBUSY), and refused access is what another program's lock looks
        // like to the store: all of them are "in use" to the user.
        case ETXTBSY:
        case EBUSY:
        case EACCES:
        case EPERM:
            e.kind = IoErrorClass::inUse;
            break;
        case ENOENT:
        case ENOTDIR:
            e.kind = IoErrorClass::notFound;
            break;
        default:
            e.kind = IoErrorClass::other;
    }
    // The message is the system's text followed by "(os error N)", so the raw number is still
    // visible.
    e.message = std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
    return e;
}

IoError last_error() {
    return errno_error(errno);
}

Result<FileHandle, IoError> open_at(int folder, const char* name, int flags, mode_t mode) {
    // O_CLOEXEC is always added, so a program started through exec does not inherit the
    // descriptor.
    const int fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
    if (fd < 0) return Err{last_error()};
    return FileHandle(fd);
}

FileInfo info_from_stat(const struct stat& st) {
    FileInfo info;
    if (S_ISREG(st.st_mode)) {
        info.kind = FileKind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = FileKind::folder;
    } else if (S_ISLNK(st.st_mode)) {
        info.kind = FileKind::link;
    } else {
        info.kind = FileKind::other;
    }
    // A negative size is clamped to 0. The link count becomes names, as is_own_file needs.
    info.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    info.names = static_cast<std::uint64_t>(st.st_nlink);
    // The seconds and the non-negative nanoseconds give the floor in milliseconds; a time
    // before 1970 with a fraction left over is moved up by one, so that it rounds toward zero
    // like a time after 1970 does (-0.5 ms is 0, not -1).
    const std::int64_t sec = st.st_mtim.tv_sec;
    const std::int64_t nsec = st.st_mtim.tv_nsec;
    // Example: sec -1 and nsec 999'500'000 is -0.5 ms. The floor gives -1000 + 999 = -1, and the
    // leftover 500'000 ns moves it up to 0.
    info.modified_ms = sec * 1000 + nsec / 1'000'000;
    if (sec < 0 && nsec % 1'000'000 != 0) info.modified_ms += 1;
    return info;
}

Result<void, IoError> write_all(int fd, const char* data, std::size_t size) {
    // A short write advances data and shrinks size until none is left; EINTR retries the same
    // call.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{last_error()};
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return ok;
}

Result<std::size_t, IoError> read_some(int fd, void* buffer, std::size_t size) {
    for (;;) {
        // A signal before any byte is read is retried; 0 means end of file.
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Err{last_error()};
    }
}

Result<FileHandle, IoError> open_regular_at(int folder, const char* name, int flags) {
    // O_NONBLOCK keeps the open from waiting on a named pipe, which the fstat check then rejects.
    // A folder gives EISDIR and any other non-regular entry gives EINVAL; the descriptor closes
    // when file is dropped.
    auto file = open_at(folder, name, flags | O_NONBLOCK | O_NOCTTY);
    if (!file) return file;
    struct stat st {};
    if (::fstat(fd_of(*file), &st) != 0) return Err{last_error()};
    if (!S_ISREG(st.st_mode)) return Err{errno_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
    return file;
}

Result<std::string, IoError> read_all(const FileHandle& file) {
    std::string out;
    // 64 KiB on the stack per read; the loop ends at the first read that returns 0.
    char buf[1 << 16];
    for (;;) {
        auto n = read_some(fd_of(file), buf, sizeof buf);
        if (!n) return Err{n.error()};
        if (*n == 0) return out;
        out.append(buf, *n);
    }
}

Result<FileHandle, IoError> create_new_at(int folder, const char* name) {
    // O_CREAT|O_EXCL fails when any name, a link included, already stands there; open_at adds
    // O_CLOEXEC.
    return open_at(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0666);
}

Result<void, IoError> finish_written(FileHandle& file, Durability durability) {
    // fsync only for Durability::synced; any other value just closes the file.
    if (durability == Durability::synced && ::fsync(fd_of(file)) != 0) return Err{last_error()};
    // close can report a late write failure, so its result is returned.
    return file.close();
}

Result<std::vector<std::string>, IoError> list_names(const FileHandle& folder) {
    // The stream reads through a descriptor of its own, which it owns from the moment it is
    // made: the caller's stays open and keeps its place.
    auto own = open_at(fd_of(folder), ".", O_RDONLY | O_DIRECTORY);
    if (!own) return Err{own.error()};
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(fd_of(*own)), &::closedir);
    if (!stream) return Err{last_error()};
    (void)own->release();  // the stream closes it now
    std::vector<std::string> names;
    for (;;) {
        errno = 0;  // readdir tells the end from a failure only by errno
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) break;
        const std::string_view n = entry->d_name;
        // The entries "." and ".." are skipped; the names keep the order that readdir gives.
        if (n != "." && n != "..") names.emplace_back(n);
    }
    // errno still 0 means readdir reached the end; any other value means it failed.
    if (errno != 0) return Err{last_error()};
    return names;
}

}  // namespace posix

using posix::errno_error;
using posix::fd_of;
using posix::info_from_stat;
using posix::last_error;
using posix::open_at;
using posix::open_regular_at;

IoError io_error_from(std::error_code ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        // Generic and system codes are both errno values on POSIX, so both are sorted by
        // errno_error.
        return errno_error(ec.value());
    }
    // Other categories keep IoError's default kind.
    IoError e;
    e.code = ec.value();
    e.message = ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return e;
}

std::filesystem::path utf8_path(std::string_view utf8) {
    // The bytes are copied as char8_t, so the path holds the UTF-8 text unchanged.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

bool is_absolute_path(const std::filesystem::path& path) {
    // Only a leading slash counts; an empty path is not absolute.
    return !path.native().empty() && path.native().front() == '/';
}

Result<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path) {
    // realpath with a null buffer allocates the result, which std::free releases. It resolves
    // every link and fails if any part is missing.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return Err{last_error()};
    return std::filesystem::path(resolved.get());
}

std::optional<std::filesystem::path> current_program_path() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        // readlink adds no terminator and cuts a long result to the buffer size. A result that
        // fills the buffer may be cut, so the buffer doubles and the read repeats until the result
        // is shorter.
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size())
            return std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(n)));
        buf.resize(buf.size() * 2);
    }
}

Result<FileInfo, IoError> file_info(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows a link to what it points to; link_info below uses lstat to see the link itself.
    if (::stat(path.c_str(), &st) != 0) return Err{last_error()};
    return info_from_stat(st);
}

Result<FileInfo, IoError> link_info(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Err{last_error()};
    return info_from_stat(st);
}

Result<std::uint64_t, IoError> free_space_for_user(const std::filesystem::path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return Err{last_error()};
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000 bytes.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

bool is_file_in_use(const std::filesystem::path& path) {
    // No O_CREAT and no O_TRUNC: the file is only probed, never changed. O_NONBLOCK keeps a
    // named pipe from blocking the caller.
    const auto probe = open_at(AT_FDCWD, path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    // Only ETXTBSY counts as in use; a missing file or refused access gives false.
    return !probe && probe.error().code == ETXTBSY;
}

Result<void, IoError> create_folders(const std::filesystem::path& path) {
    std::error_code ec;
    // create_directories treats folders that already exist as success.
    std::filesystem::create_directories(path, ec);
    if (ec) return Err{io_error_from(ec)};
    return ok;
}

Result<void, IoError> create_private_folder(const std::filesystem::path& path) {
    // mkdir fails on any existing name, a link included, so the folder is always new.
    if (::mkdir(path.c_str(), 0700) != 0) return Err{last_error()};
    // The mode mask may have taken bits away from 0700; the folder just made is opened without
    // following a link and given exactly the owner's bits.
    auto folder = open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder) return Err{folder.error()};
    if (::fchmod(fd_of(*folder), 0700) != 0) return Err{last_error()};
    return ok;
}

Result<void, IoError> remove_empty_folder(const std::filesystem::path& path) {
    // rmdir fails unless the folder is empty.
    if (::rmdir(path.c_str()) != 0) return Err{last_error()};
    return ok;
}

Result<void, IoError> remove_file(const std::filesystem::path& path) {
    // unlink removes only this name; a link's target is untouched.
    if (::unlink(path.c_str()) != 0) return Err{last_error()};
    return ok;
}

Result<void, IoError> rename_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    // rename replaces an existing file at the destination in one step, and fails with EXDEV across
    // file systems.
    if (::rename(from.c_str(), to.c_str()) != 0) return Err{last_error()};
    return ok;
}

Result<std::string, IoError> read_file(const std::filesystem::path& path) {
    // open_regular_at refuses folders, devices and pipes; a link at the path is followed.
    auto in = open_regular_at(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!in) return Err{in.error()};
    return posix::read_all(*in);
}

Result<void, IoError> flush_file_system(const std::filesystem::path& path) {
    auto file = open_at(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!file) return Err{file.error()};
    // syncfs flushes the whole file system that holds the path, not only this file.
    if (::syncfs(fd_of(*file)) != 0) return Err{last_error()};
    return ok;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        // The descriptor already held is closed before taking the other's, and the source is left
        // at -1 so its destructor does nothing. Self-assignment is skipped, because closing and
        // then keeping the same descriptor would leave it dangling.
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FileHandle::~FileHandle() {
    // A close failure is dropped here; close() is the way to see it.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<void, IoError> FileHandle::close() {
    if (handle_ < 0) return ok;
    // The handle is marked closed before ::close, so a failed close is never retried on a number
    // that may have been reused.
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    // After EINTR the descriptor is closed on Linux; only other failures are real.
    if (::close(fd) != 0 && errno != EINTR) return Err{last_error()};
    return ok;
}

Result<InputFile, IoError> InputFile::open(const std::filesystem::path& path) {
    // The same checks as read_file: the path must reach a regular file, and links are followed.
    auto file = open_regular_at(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!file) return Err{file.error()};
    return InputFile(std::move(*file));
}

Result<std::size_t, IoError> InputFile::read(void* buffer, std::size_t size) {
    return posix::read_some(fd_of(file_), buffer, size);
}

}  // namespace quarn
