/*
 * Carries out file operations confined to a root folder on Windows. Each operation first resolves
 * the named path inside the root through reach, which holds the folders on the way, then acts
 * through handles opened on what it found. A tree is removed depth first through remove_entry,
 * which lists a folder's names before removing them and deletes each folder through the handle it
 * inspected. A folder or file that is a reparse point is listed or read through open_content
 * rather than through its own handle. The functions without a root split the path into its holder
 * and the rest, then call their rooted forms.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "platform/own_folder.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_ops.h"
#include "platform/win32/handle.h"

namespace quarn {

using win32::clear_name;
using win32::copy_content;
using win32::create_new_file;
using win32::delete_opened;
using win32::finish_written;
using win32::information;
using win32::kIsAFolder;
using win32::kShareNoDelete;
using win32::open_itself;
using win32::open_regular_to_read;
using win32::reach;
using win32::read_all;
using win32::remove_name;
using win32::rename_name;
using win32::Walk;
using win32::write_all;

namespace {

// Wraps the calling thread's last Windows error, so it must be called right after the failing
// call, before another call can change that error.
IoError last_error() {
    return win32::last_windows_error();
}

// Removes the path with everything under it; a link is removed as itself. Goes on past
// failures and reports the first one. The folder is held (without sharing deletion) from the
// moment it was looked at until it is deleted through the same handle.
Result<void, IoError> remove_entry(const std::filesystem::path& path) {
    FileHandle there =
        open_itself(path, DELETE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY, kShareNoDelete);
    if (!there.is_open()) {
        const IoError e = last_error();
        // A path that is already gone counts as removed, so a name that was listed but vanished
        // meanwhile is not a failure.
        if (e.kind == IoErrorClass::notFound) return ok;
        return Err{e};
    }
    auto seen = information(there);
    if (!seen) return Err{seen.error()};
    // Anything that is not a folder is deleted through this same handle, so the name is never
    // opened a second time.
    if (seen->kind() != FileKind::folder) return delete_opened(there);

    // The names are listed first and removed after, so that the listing never sees its own
    // removals. A cloud folder is listed through its filter, which knows its whole content.
    FileHandle content;
    if (seen->is_reparse_point()) {
        auto opened = win32::open_content(path, there, FILE_LIST_DIRECTORY, win32::kShareAll);
        if (!opened) return Err{opened.error()};
        content = std::move(*opened);
    }
    auto names = win32::list_names(content.is_open() ? content : there);
    if (!names) return Err{names.error()};
    // For two children x and y that both fail, x's error is kept and y's is dropped, but y is
    // still tried.
    Result<void, IoError> first = ok;
    for (const std::wstring& name : *names) {
        auto removed = remove_entry(path / name);
        if (!removed && first) first = std::move(removed);
    }
    // The folder itself goes last, after its content. If a child stayed behind, this delete fails
    // too, but the child's error, being earlier, is the one returned.
    if (auto deleted = delete_opened(there); !deleted && first) first = std::move(deleted);
    return first;
}

}  // namespace

Result<void, IoError> remove_tree(const std::filesystem::path& path) {
    // Splits the path into a holder folder and the part inside it, so the rooted form's walk and
    // checks apply.
    return remove_tree_in(win32::holder_of(path), win32::inside_holder(path));
}

Result<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                 Durability durability) {
    return write_file_in(win32::holder_of(path), win32::inside_holder(path), bytes, durability);
}

Result<FileInfo, IoError> link_info_in(const std::filesystem::path& root,
                                       const std::filesystem::path& path) {
    auto in = reach(root, path, Walk::existing);
    if (!in) return Err{in.error()};
    // Opens what stands at the reached name itself and reads its information from that handle.
    FileHandle there = open_itself(in->path(), FILE_READ_ATTRIBUTES);
    if (!there.is_open()) return Err{last_error()};
    auto seen = information(there);
    if (!seen) return Err{seen.error()};
    return win32::info_from(*seen, false);
}

Result<void, IoError> create_folders_in(const std::filesystem::path& root,
                                        const std::filesystem::path& path) {
    // The root itself is made first with create_folders. A path that names_below rejects, such as
    // one outside the root, is reported as an invalid parameter.
    if (auto r = create_folders(root); !r) return r;
    const auto names = win32::names_below(root, path);
    if (!names) return Err{win32::windows_error(ERROR_INVALID_PARAMETER)};
    // No names below the root means the path is the root, which was just made.
    if (names->empty()) return ok;
    auto in = reach(root, path, Walk::creating);
    if (!in) return Err{in.error()};
    // reach takes the folders on the way and step_down takes the last name, both in creating mode.
    // The handle that step_down returns is not kept.
    if (auto last = win32::step_down(in->path(), Walk::creating); !last) {
        return Err{last.error()};
    }
    return ok;
}

Result<void, IoError> remove_file_in(const std::filesystem::path& root,
                                     const std::filesystem::path& path) {
    auto in = reach(root, path, Walk::existing);
    if (!in) return Err{in.error()};
    return remove_name(in->path());
}

Result<void, IoError> remove_empty_folder_in(const std::filesystem::path& root,
                                             const std::filesystem::path& path) {
    auto in = reach(root, path, Walk::existing);
    if (!in) return Err{in.error()};
    return win32::remove_folder(in->path());
}

Result<void, IoError> remove_tree_in(const std::filesystem::path& root,
                                     const std::filesystem::path& path) {
    auto in = reach(root, path, Walk::existing);
    if (!in) {
        // A path that cannot be found means there is nothing to remove, so this succeeds, as
        // remove_entry does for a missing path.
        if (in.error().kind == IoErrorClass::notFound) return ok;
        return Err{in.error()};
    }
    return remove_entry(in->path());
}

Result<std::vector<std::filesystem::path>, IoError> list_names_in(
    const std::filesystem::path& root, const std::filesystem::path& path) {
    const auto names = win32::names_below(root, path);
    if (!names) return Err{win32::windows_error(ERROR_INVALID_PARAMETER)};
    // The folders on the way stay held while the folder is listed, as reach holds them.
    std::vector<FileHandle> held;
    // This is a placeholder error; both branches below replace it.
    Result<FileHandle, IoError> folder = Err{win32::windows_error(ERROR_PATH_NOT_FOUND)};
    if (names->empty()) {
        // When the path names the root itself, the root is listed, as the test's listing of its
        // root shows.
        folder = win32::hold_folder(root, true);
    } else {
        auto in = reach(root, path, Walk::existing);
        if (!in) return Err{in.error()};
        // The handles of the folders on the way move here, so they stay open until the listing is
        // returned.
        held = std::move(in->held);
        folder = win32::step_down(in->path(), Walk::existing);
    }
    if (!folder) return Err{folder.error()};
    auto seen = information(*folder);
    if (!seen) return Err{seen.error()};
    // A cloud folder is listed through its filter, which knows its whole content.
    FileHandle content;
    if (seen->is_reparse_point()) {
        auto opened = win32::open_content(path, *folder, FILE_LIST_DIRECTORY, win32::kShareAll);
        if (!opened) return Err{opened.error()};
        content = std::move(*opened);
    }
    auto listed = win32::list_names(content.is_open() ? content : *folder);
    if (!listed) return Err{listed.error()};
    // Each entry is a single name, not joined to the folder's path.
    return std::vector<std::filesystem::path>(listed->begin(), listed->end());
}

Result<void, IoError> rename_in(const std::filesystem::path& root,
                                const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    auto source = reach(root, from, Walk::existing);
    if (!source) return Err{source.error()};
    // Both ends are reached with Walk::existing before the rename is attempted; a failure at
    // either end returns before anything is renamed.
    auto target = reach(root, to, Walk::existing);
    if (!target) return Err{target.error()};
    return rename_name(source->path(), target->path());
}

Result<void, IoError> write_file_in(const std::filesystem::path& root,
                                    const std::filesystem::path& path, std::string_view bytes,
                                    Durability durability) {
    auto in = reach(root, path, Walk::existing);
    if (!in) return Err{in.error()};
    // Whatever stands at the name goes as a name of its own; a folder refuses.
    if (auto cleared = clear_name(in->path()); !cleared) return cleared;
    auto out = create_new_file(in->path(), GENERIC_WRITE);
    if (!out) return Err{out.error()};
    if (auto w = write_all(*out, bytes.data(), bytes.size()); !w) return w;
    return finish_written(*out, durability);
}

Result<std::string, IoError> read_file_in(const std::filesystem::path& root,
                                          const std::filesystem::path& path) {
    auto in = reach(root, path, Walk::existing);
    if (!in) return Err{in.error()};
    FileHandle file = open_itself(in->path(), GENERIC_READ | FILE_READ_ATTRIBUTES);
    if (!file.is_open()) return Err{last_error()};
    auto seen = information(file);
    if (!seen) return Err{seen.error()};
    // Only a regular file is read. A folder, a link or anything else is refused with its own error
    // before any byte is read.
    switch (seen->kind()) {
        case FileKind::regular:
            break;
        case FileKind::folder:
            return Err{win32::windows_error(kIsAFolder)};
        case FileKind::link:
        case FileKind::other:
            return Err{win32::windows_error(win32::kStoppedOnLink)};
    }
    // A file that a filter serves (a cloud or a deduplicated file) is read through it.
    if (!seen->is_reparse_point()) return read_all(file);
    // The reparse-point file is opened a second time through its filter, while the first handle
    // stays open.
    auto content = win32::open_content(in->path(), file, GENERIC_READ, win32::kShareAll);
    if (!content) return Err{content.error()};
    return read_all(*content);
}

Result<void, IoError> copy_file_in(const std::filesystem::path& from,
                                   const std::filesystem::path& root,
                                   const std::filesystem::path& to, Placement placement,
                                   Durability durability) {
    // The source is opened by its plain path, outside the root walk, before the target is reached.
    auto source = open_regular_to_read(from);
    if (!source) return Err{source.error()};
    auto in = reach(root, to, Walk::existing);
    if (!in) return Err{in.error()};

    std::filesystem::path written_at = in->path();
    // This starts as a file-exists error so that the loop below runs its first attempt; with
    // createNew it is replaced at once.
    Result<FileHandle, IoError> out = Err{win32::windows_error(ERROR_FILE_EXISTS)};
    if (placement == Placement::createNew) {
        out = create_new_file(written_at, GENERIC_WRITE | DELETE);
    } else {
        // A fresh name that happens to be taken is simply another name to try.
        for (int attempt = 0; attempt < 16 && !out && out.error().code == ERROR_FILE_EXISTS;
             ++attempt) {
            written_at = in->folder / utf8_path(fresh_name(::GetCurrentProcessId()));
            out = create_new_file(written_at, GENERIC_WRITE | DELETE);
        }
    }
    if (!out) return Err{out.error()};

    Result<void, IoError> written = copy_content(*source, *out);
    // A flush is made only when the durability asks for writing through. A failed flush counts as
    // a failed copy.
    if (written && win32::flushes_as_written(durability) &&
        !::FlushFileBuffers(win32::handle_of(*out))) {
        written = Err{last_error()};
    }
    // The file was made here a moment ago; if it could not become the copy it goes again.
    if (!written) {
        (void)delete_opened(*out);
        return written;
    }
    if (auto closed = out->close(); !closed) {
        (void)clear_name(written_at);
        return closed;
    }
    if (placement == Placement::replace) {
        // With replace, the finished copy takes the target's name in one rename; until then the
        // target keeps its old content.
        if (auto renamed = rename_name(written_at, in->path()); !renamed) {
            (void)clear_name(written_at);
            return renamed;
        }
    }
    return ok;
}

}  // namespace quarn
