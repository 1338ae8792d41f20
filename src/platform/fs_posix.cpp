#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/fs.h"

namespace quarn {

namespace {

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
    e.message = std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
    return e;
}

IoError last_error() {
    return errno_error(errno);
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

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
    info.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    // The seconds and the non-negative nanoseconds give the floor in milliseconds; a time
    // before 1970 with a fraction left over is moved up by one, so that it rounds toward zero
    // like a time after 1970 does (-0.5 ms is 0, not -1).
    const std::int64_t sec = st.st_mtim.tv_sec;
    const std::int64_t nsec = st.st_mtim.tv_nsec;
    info.modified_ms = sec * 1000 + nsec / 1'000'000;
    if (sec < 0 && nsec % 1'000'000 != 0) info.modified_ms += 1;
    return info;
}

// Writes all of the bytes, going on after a short write; a full device shows on the next call.
Result<void, IoError> write_all(int fd, const char* data, std::size_t size) {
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

// Opens a file for writing. O_NONBLOCK keeps a named pipe in the file's place from stopping
// the job forever; it changes nothing for a regular file.
Result<int, IoError> open_for_writing(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return Err{last_error()};
    return fd;
}

// Opens a file with the given flags and keeps it only when it is a regular file: a named pipe
// or a device standing where a game file should be is refused before a read or write can block
// on it.
Result<int, IoError> open_regular(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Err{last_error()};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const IoError e = last_error();
        ::close(fd);
        return Err{e};
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Err{errno_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
    }
    return fd;
}

Result<int, IoError> open_regular_for_reading(const std::filesystem::path& path) {
    return open_regular(path, O_RDONLY);
}

// Closes a written file; a delayed write failure (a full network disk) shows only here.
Result<void, IoError> close_written(int fd) {
    if (::close(fd) != 0 && errno != EINTR) return Err{last_error()};
    return ok;
}

}  // namespace

IoError io_error_from(std::error_code ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return errno_error(ec.value());
    }
    IoError e;
    e.code = ec.value();
    e.message = ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return e;
}

std::filesystem::path utf8_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

bool is_absolute_path(const std::filesystem::path& path) {
    return !path.native().empty() && path.native().front() == '/';
}

Result<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return Err{last_error()};
    return std::filesystem::path(resolved.get());
}

std::optional<std::filesystem::path> current_program_path() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size())
            return std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(n)));
        buf.resize(buf.size() * 2);
    }
}

Result<FileInfo, IoError> file_info(const std::filesystem::path& path) {
    struct stat st {};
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
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

bool is_file_in_use(const std::filesystem::path& path) {
    // No O_CREAT and no O_TRUNC: the file is only probed, never changed. O_NONBLOCK keeps a
    // named pipe from blocking the caller.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ETXTBSY;
}

Result<void, IoError> create_folders(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return Err{io_error_from(ec)};
    return ok;
}

Result<void, IoError> create_private_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return Err{last_error()};
    // The mode mask may have taken bits away from 0700; the folder just made is opened without
    // following a link and given exactly the owner's bits.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Err{last_error()};
    Fd folder(fd);
    if (::fchmod(folder.fd, 0700) != 0) return Err{last_error()};
    return ok;
}

Result<void, IoError> remove_empty_folder(const std::filesystem::path& path) {
    if (::rmdir(path.c_str()) != 0) return Err{last_error()};
    return ok;
}

Result<void, IoError> remove_tree(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return Err{io_error_from(ec)};
    return ok;
}

Result<void, IoError> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return Err{last_error()};
    return ok;
}

Result<void, IoError> rename_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return Err{last_error()};
    return ok;
}

Result<void, IoError> copy_file_onto(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
    auto in = open_regular_for_reading(from);
    if (!in) return Err{in.error()};
    Fd src(*in);
    auto out = open_for_writing(to);
    if (!out) return Err{out.error()};
    Fd dst(*out);
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(src.fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{last_error()};
        }
        if (n == 0) break;
        if (auto w = write_all(dst.fd, buf.data(), static_cast<std::size_t>(n)); !w) return w;
    }
    const int fd = dst.fd;
    dst.fd = -1;
    return close_written(fd);
}

Result<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                 Durability durability) {
    auto out = open_for_writing(path);
    if (!out) return Err{out.error()};
    Fd dst(*out);
    if (auto w = write_all(dst.fd, bytes.data(), bytes.size()); !w) return w;
    if (durability == Durability::synced && ::fsync(dst.fd) != 0) return Err{last_error()};
    const int fd = dst.fd;
    dst.fd = -1;
    return close_written(fd);
}

Result<std::string, IoError> read_file(const std::filesystem::path& path) {
    auto in = open_regular_for_reading(path);
    if (!in) return Err{in.error()};
    Fd src(*in);
    std::string out;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(src.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{last_error()};
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<InputFile, IoError> InputFile::open(const std::filesystem::path& path) {
    auto fd = open_regular_for_reading(path);
    if (!fd) return Err{fd.error()};
    return InputFile(*fd);
}

Result<std::size_t, IoError> InputFile::read(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(file_.get()), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Err{last_error()};
    }
}

Result<OutputFile, IoError> OutputFile::create(const std::filesystem::path& path) {
    auto fd = open_for_writing(path);
    if (!fd) return Err{fd.error()};
    return OutputFile(*fd);
}

Result<OutputFile, IoError> OutputFile::create_new(const std::filesystem::path& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return Err{last_error()};
    OutputFile file(fd);
    // The mode mask may have taken bits away; the file gets exactly the owner's two.
    if (::fchmod(fd, 0600) != 0) return Err{last_error()};
    return file;
}

Result<OutputFile, IoError> OutputFile::open_to_append(const std::filesystem::path& path) {
    // No O_CREAT: a partial file that vanished must not come back empty and be taken for a
    // resumable one.
    auto fd = open_regular(path, O_WRONLY | O_APPEND);
    if (!fd) return Err{fd.error()};
    return OutputFile(*fd);
}

Result<void, IoError> OutputFile::write(const void* data, std::size_t size) {
    if (!file_.is_open()) return Err{errno_error(EBADF)};
    return write_all(static_cast<int>(file_.get()), static_cast<const char*>(data), size);
}

Result<void, IoError> OutputFile::make_executable() {
    if (!file_.is_open()) return Err{errno_error(EBADF)};
    if (::fchmod(static_cast<int>(file_.get()), 0700) != 0) return Err{last_error()};
    return ok;
}

Result<void, IoError> OutputFile::close() {
    if (!file_.is_open()) return ok;
    return close_written(static_cast<int>(file_.release()));
}

}  // namespace quarn
