#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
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

constexpr std::size_t kCopyChunk = 1 << 20;

int fd_of(const FileHandle& file) {
    return static_cast<int>(file.get());
}

// Opens a name relative to a folder (or the working folder), close-on-exec.
Result<FileHandle, IoError> open_at(int folder, const char* name, int flags, mode_t mode = 0) {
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

// Reads up to `size` bytes, going on after an interruption; 0 means the end of the file.
Result<std::size_t, IoError> read_some(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Err{last_error()};
    }
}

// Opens a file with the given flags and keeps it only when it is a regular file: a named pipe
// or a device standing where a game file should be is refused before a read or write can block
// on it (O_NONBLOCK keeps the open itself from blocking on a pipe).
Result<FileHandle, IoError> open_regular_at(int folder, const char* name, int flags) {
    auto file = open_at(folder, name, flags | O_NONBLOCK | O_NOCTTY);
    if (!file) return file;
    struct stat st {};
    if (::fstat(fd_of(*file), &st) != 0) return Err{last_error()};
    if (!S_ISREG(st.st_mode)) return Err{errno_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
    return file;
}

Result<FileHandle, IoError> open_regular(const std::filesystem::path& path, int flags) {
    return open_regular_at(AT_FDCWD, path.c_str(), flags);
}

Result<std::string, IoError> read_all(const FileHandle& file) {
    std::string out;
    char buf[1 << 16];
    for (;;) {
        auto n = read_some(fd_of(file), buf, sizeof buf);
        if (!n) return Err{n.error()};
        if (*n == 0) return out;
        out.append(buf, *n);
    }
}

// Creates a file that did not exist, for writing. O_EXCL with O_NOFOLLOW refuses any name that
// is already taken, a link included, so the write can only ever go into a new file.
Result<FileHandle, IoError> create_new_at(int folder, const char* name) {
    return open_at(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0666);
}

// Finishes a file written through `file`: synced when asked, then closed, each failure reported.
Result<void, IoError> finish_written(FileHandle& file, Durability durability) {
    if (durability == Durability::synced && ::fsync(fd_of(file)) != 0) return Err{last_error()};
    return file.close();
}

// --- Reaching a path inside a folder of the launcher's own, one name at a time.

// The names of `path` below `root`, when the path is the root joined with plain names.
std::optional<std::vector<std::string>> names_below(const std::filesystem::path& root,
                                                    const std::filesystem::path& path) {
    std::vector<std::filesystem::path> whole;
    for (const auto& part : path) {
        if (!part.empty()) whole.push_back(part);
    }
    std::size_t i = 0;
    for (const auto& part : root) {
        if (part.empty()) continue;
        if (i == whole.size() || whole[i] != part) return std::nullopt;
        ++i;
    }
    std::vector<std::string> names;
    for (; i < whole.size(); ++i) {
        const std::string& name = whole[i].native();
        if (name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
        names.push_back(name);
    }
    return names;
}

enum class Walk { existing, creating };

// One step down from an open folder to the folder `name` in it, never through a link. When
// creating, a missing folder is made, and a link standing in its place is removed (as itself)
// and replaced by one; anything else in the way is "not a directory". A few rounds allow for a
// name that changes under the walk.
Result<FileHandle, IoError> step_down(const FileHandle& folder, const std::string& name,
                                      Walk walk) {
    const int at = fd_of(folder);
    for (int round = 0; round < 4; ++round) {
        auto next = open_at(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next) return next;
        // A link refused by O_NOFOLLOW is ELOOP: to the caller it is a file on the way.
        const int code = next.error().code == ELOOP ? ENOTDIR : next.error().code;
        if (walk == Walk::existing) return Err{errno_error(code)};
        if (code == ENOENT) {
            if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return Err{last_error()};
            continue;
        }
        if (code != ENOTDIR) return Err{errno_error(code)};
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return Err{last_error()};
        }
        if (!S_ISLNK(st.st_mode)) return Err{errno_error(ENOTDIR)};
        if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) return Err{last_error()};
    }
    return Err{errno_error(ENOTDIR)};
}

// The folder that holds the last name of a path inside the root, reached without following a
// link below the root, and that last name.
struct Inside {
    FileHandle folder;
    std::string name;
};

Result<Inside, IoError> reach(const std::filesystem::path& root, const std::filesystem::path& path,
                              Walk walk) {
    const auto names = names_below(root, path);
    if (!names || names->empty()) return Err{errno_error(EINVAL)};
    auto folder = open_at(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY);
    if (!folder) return Err{folder.error()};
    for (std::size_t i = 0; i + 1 < names->size(); ++i) {
        auto next = step_down(*folder, (*names)[i], walk);
        if (!next) return Err{next.error()};
        folder = std::move(next);
    }
    return Inside{std::move(*folder), names->back()};
}

// The names in an open folder, "." and ".." left out. The listing reads through a descriptor of
// its own, which the directory stream owns from the moment it is made.
Result<std::vector<std::string>, IoError> list_names(const FileHandle& folder) {
    const int own = ::openat(fd_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return Err{last_error()};
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(own), &::closedir);
    if (!stream) {
        const IoError e = last_error();
        ::close(own);  // not taken over
        return Err{e};
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;  // readdir tells the end from a failure only by errno
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) break;
        const std::string_view n = entry->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    if (errno != 0) return Err{last_error()};
    return names;
}

// Removes the name from the open folder with everything under it; a link is removed as itself.
// Goes on past failures and reports the first one.
Result<void, IoError> remove_entry(const FileHandle& folder, const std::string& name) {
    const int at = fd_of(folder);
    if (::unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT) return ok;
    // Linux answers EISDIR for a folder; POSIX allows EPERM, which is also a real refusal.
    const IoError refused = last_error();
    if (refused.code != EISDIR && refused.code != EPERM) return Err{refused};
    auto sub = open_at(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!sub) {
        const int code = sub.error().code;
        return Err{code == ENOTDIR || code == ELOOP ? refused : sub.error()};
    }

    // The names are listed first and removed after, so that the listing never sees its own
    // removals.
    auto names = list_names(*sub);
    if (!names) return Err{names.error()};
    Result<void, IoError> first = ok;
    for (const std::string& n : *names) {
        auto r = remove_entry(*sub, n);
        if (!r && first) first = std::move(r);
    }
    if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first)
        first = Err{last_error()};
    return first;
}

// A name for a new file beside another, unlikely to be taken; O_EXCL makes sure it was not.
std::string fresh_name() {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t mixed =
        (static_cast<std::uint64_t>(::getpid()) << 40) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (counter.fetch_add(1) * 0x9e3779b97f4a7c15ull);
    char buf[40];
    std::snprintf(buf, sizeof buf, ".quarn-new-%016llx", static_cast<unsigned long long>(mixed));
    return buf;
}

Result<void, IoError> copy_content(const FileHandle& from, const FileHandle& to) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyChunk);
    for (;;) {
        auto n = read_some(fd_of(from), buffer.get(), kCopyChunk);
        if (!n) return Err{n.error()};
        if (*n == 0) return ok;
        if (auto w = write_all(fd_of(to), buffer.get(), *n); !w) return w;
    }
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
    const auto probe = open_at(AT_FDCWD, path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    return !probe && probe.error().code == ETXTBSY;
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
    FileHandle folder(fd);
    if (::fchmod(fd, 0700) != 0) return Err{last_error()};
    return ok;
}

Result<void, IoError> remove_empty_folder(const std::filesystem::path& path) {
    if (::rmdir(path.c_str()) != 0) return Err{last_error()};
    return ok;
}

namespace {

// The folder that holds a path given on its own, as the root that the path lies in.
std::filesystem::path holder_of(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// The path joined onto "." when it is relative, so that it lies inside the root holder_of gives.
std::filesystem::path inside_holder(const std::filesystem::path& path) {
    return path.parent_path().empty() ? std::filesystem::path(".") / path : path;
}

}  // namespace

Result<void, IoError> remove_tree(const std::filesystem::path& path) {
    return remove_tree_in(holder_of(path), inside_holder(path));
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

Result<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                 Durability durability) {
    return write_file_in(holder_of(path), inside_holder(path), bytes, durability);
}

Result<std::string, IoError> read_file(const std::filesystem::path& path) {
    auto in = open_regular(path, O_RDONLY);
    if (!in) return Err{in.error()};
    return read_all(*in);
}

Result<void, IoError> flush_file_system(const std::filesystem::path& path) {
    auto file = open_at(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!file) return Err{file.error()};
    if (::syncfs(fd_of(*file)) != 0) return Err{last_error()};
    return ok;
}

Result<FileInfo, IoError> link_info_in(const std::filesystem::path& root,
                                       const std::filesystem::path& path) {
    auto in = reach(root, path, Walk::existing);
    if (!in) return Err{in.error()};
    struct stat st {};
    if (::fstatat(fd_of(in->folder), in->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Err{last_error()};
    return info_from_stat(st);
}

Result<void, IoError> create_folders_in(const std::filesystem::path& root,
                                        const std::filesystem::path& path) {
    if (auto r = create_folders(root); !r) return r;
    const auto names = names_below(root, path);
    if (!names) return Err{errno_error(EINVAL)};
    if (names->empty()) return ok;
    auto in = reach(root, path, Walk::creating);
    if (!in) return Err{in.error()};
    if (auto last = step_down(in->folder, in->name, Walk::creating); !last)
        return Err{last.error()};
    return ok;
}

Result<void, IoError> remove_file_in(const std::filesystem::path& root,
                                     const std::filesystem::path& path) {
    auto in = reach(root, path, Walk::existing);
    if (!in) return Err{in.error()};
    if (::unlinkat(fd_of(in->folder), in->name.c_str(), 0) != 0) return Err{last_error()};
    return ok;
}

Result<void, IoError> remove_empty_folder_in(const std::filesystem::path& root,
                                             const std::filesystem::path& path) {
    auto in = reach(root, path, Walk::existing);
    if (!in) return Err{in.error()};
    if (::unlinkat(fd_of(in->folder), in->name.c_str(), AT_REMOVEDIR) != 0)
        return Err{last_error()};
    return ok;
}

Result<void, IoError> remove_tree_in(const std::filesystem::path& root,
                                     const std::filesystem::path& path) {
    auto in = reach(root, path, Walk::existing);
    if (!in) {
        if (in.error().kind == IoErrorClass::notFound) return ok;
        return Err{in.error()};
    }
    return remove_entry(in->folder, in->name);
}

Result<void, IoError> rename_in(const std::filesystem::path& root,
                                const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    auto source = reach(root, from, Walk::existing);
    if (!source) return Err{source.error()};
    auto target = reach(root, to, Walk::existing);
    if (!target) return Err{target.error()};
    if (::renameat(fd_of(source->folder), source->name.c_str(), fd_of(target->folder),
                   target->name.c_str()) != 0) {
        return Err{last_error()};
    }
    return ok;
}

Result<void, IoError> write_file_in(const std::filesystem::path& root,
                                    const std::filesystem::path& path, std::string_view bytes,
                                    Durability durability) {
    auto in = reach(root, path, Walk::existing);
    if (!in) return Err{in.error()};
    const int at = fd_of(in->folder);
    // Whatever stands at the name goes as a name of its own; a folder refuses (EISDIR).
    if (::unlinkat(at, in->name.c_str(), 0) != 0 && errno != ENOENT) return Err{last_error()};
    auto out = create_new_at(at, in->name.c_str());
    if (!out) return Err{out.error()};
    if (auto w = write_all(fd_of(*out), bytes.data(), bytes.size()); !w) return w;
    return finish_written(*out, durability);
}

Result<std::string, IoError> read_file_in(const std::filesystem::path& root,
                                          const std::filesystem::path& path) {
    auto in = reach(root, path, Walk::existing);
    if (!in) return Err{in.error()};
    auto file = open_regular_at(fd_of(in->folder), in->name.c_str(), O_RDONLY | O_NOFOLLOW);
    if (!file) return Err{file.error()};
    return read_all(*file);
}

Result<void, IoError> copy_file_in(const std::filesystem::path& from,
                                   const std::filesystem::path& root,
                                   const std::filesystem::path& to, Placement placement,
                                   Durability durability) {
    auto source = open_regular(from, O_RDONLY);
    if (!source) return Err{source.error()};
    auto in = reach(root, to, Walk::existing);
    if (!in) return Err{in.error()};
    const int at = fd_of(in->folder);

    std::string name = in->name;
    Result<FileHandle, IoError> out = Err{errno_error(EEXIST)};
    if (placement == Placement::createNew) {
        out = create_new_at(at, name.c_str());
    } else {
        // A fresh name that happens to be taken is simply another name to try.
        for (int attempt = 0; attempt < 16 && !out && out.error().code == EEXIST; ++attempt) {
            name = fresh_name();
            out = create_new_at(at, name.c_str());
        }
    }
    if (!out) return Err{out.error()};

    Result<void, IoError> written = copy_content(*source, *out);
    if (written) written = finish_written(*out, durability);
    if (written && placement == Placement::replace &&
        ::renameat(at, name.c_str(), at, in->name.c_str()) != 0) {
        written = Err{last_error()};
    }
    // The file was made here a moment ago; if it could not become the copy it goes again.
    if (!written) (void)::unlinkat(at, name.c_str(), 0);
    return written;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<void, IoError> FileHandle::close() {
    if (handle_ < 0) return ok;
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    // After EINTR the descriptor is closed on Linux; only other failures are real.
    if (::close(fd) != 0 && errno != EINTR) return Err{last_error()};
    return ok;
}

Result<InputFile, IoError> InputFile::open(const std::filesystem::path& path) {
    auto file = open_regular(path, O_RDONLY);
    if (!file) return Err{file.error()};
    return InputFile(std::move(*file));
}

Result<std::size_t, IoError> InputFile::read(void* buffer, std::size_t size) {
    return read_some(fd_of(file_), buffer, size);
}

Result<OutputFile, IoError> OutputFile::create(const std::filesystem::path& path) {
    // Whatever stands at the name goes as a name of its own; a folder refuses (EISDIR).
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err{last_error()};
    auto file = create_new_at(AT_FDCWD, path.c_str());
    if (!file) return Err{file.error()};
    return OutputFile(std::move(*file));
}

Result<OutputFile, IoError> OutputFile::create_new(const std::filesystem::path& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return Err{last_error()};
    OutputFile file{FileHandle(fd)};
    // The mode mask may have taken bits away; the file gets exactly the owner's two.
    if (::fchmod(fd, 0600) != 0) return Err{last_error()};
    return file;
}

Result<OutputFile, IoError> OutputFile::open_to_append(const std::filesystem::path& path) {
    // No O_CREAT: a partial file that vanished must not come back empty and be taken for a
    // resumable one. No link either: a symbolic link is refused by O_NOFOLLOW (ELOOP), and a
    // file that has another name too (a hard link) is someone else's file as well (EMLINK).
    auto file = open_regular(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (!file) return Err{file.error()};
    struct stat st {};
    if (::fstat(fd_of(*file), &st) != 0) return Err{last_error()};
    if (st.st_nlink != 1) return Err{errno_error(EMLINK)};
    return OutputFile(std::move(*file));
}

Result<void, IoError> OutputFile::write(const void* data, std::size_t size) {
    if (!file_.is_open()) return Err{errno_error(EBADF)};
    return write_all(fd_of(file_), static_cast<const char*>(data), size);
}

Result<void, IoError> OutputFile::make_executable() {
    if (!file_.is_open()) return Err{errno_error(EBADF)};
    if (::fchmod(static_cast<int>(file_.get()), 0700) != 0) return Err{last_error()};
    return ok;
}

Result<void, IoError> OutputFile::close() {
    return file_.close();
}

}  // namespace quarn
