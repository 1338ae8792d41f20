#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/own_folder.h"
#include "platform/posix/fs_calls.h"

namespace quarn {

using posix::create_new_at;
using posix::errno_error;
using posix::fd_of;
using posix::finish_written;
using posix::holder_of;
using posix::info_from_stat;
using posix::inside_holder;
using posix::last_error;
using posix::list_names;
using posix::open_at;
using posix::open_regular_at;
using posix::reach;
using posix::read_all;
using posix::read_some;
using posix::Walk;
using posix::write_all;

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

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

namespace posix {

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

std::filesystem::path holder_of(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// The path joined onto "." when it is relative, so that it lies inside the root holder_of gives.
std::filesystem::path inside_holder(const std::filesystem::path& path) {
    return path.parent_path().empty() ? std::filesystem::path(".") / path : path;
}

}  // namespace posix

Result<void, IoError> remove_tree(const std::filesystem::path& path) {
    return remove_tree_in(holder_of(path), inside_holder(path));
}

Result<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                 Durability durability) {
    return write_file_in(holder_of(path), inside_holder(path), bytes, durability);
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

Result<std::vector<std::filesystem::path>, IoError> list_names_in(
    const std::filesystem::path& root, const std::filesystem::path& path) {
    const auto names = names_below(root, path);
    if (!names) return Err{errno_error(EINVAL)};
    Result<FileHandle, IoError> folder = Err{errno_error(ENOENT)};
    if (names->empty()) {
        folder = open_at(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY);
    } else {
        auto in = reach(root, path, Walk::existing);
        if (!in) return Err{in.error()};
        folder = step_down(in->folder, in->name, Walk::existing);
    }
    if (!folder) return Err{folder.error()};
    auto listed = list_names(*folder);
    if (!listed) return Err{listed.error()};
    return std::vector<std::filesystem::path>(listed->begin(), listed->end());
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
    auto source = open_regular_at(AT_FDCWD, from.c_str(), O_RDONLY);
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
            name = fresh_name(static_cast<std::uint64_t>(::getpid()));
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

}  // namespace quarn
