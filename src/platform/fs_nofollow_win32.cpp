/*
 * Implements the no-follow layer on Windows through helpers in the win32 namespace. A path is
 * opened as itself with win32::open_itself and judged through the handle with win32::information,
 * so a link is read as a link. path_entry builds a PathEntry from the handle's attributes, size
 * and link count. clear_path removes a folder tree or hands anything else to win32::clear_name.
 * OwnFile::open_existing judges the very handle it returns, yielding none for anything but a
 * regular file with one name.
 */
#include <windows.h>

#include "platform/fs_nofollow.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_ops.h"
#include "platform/win32/handle.h"

namespace quarn {

namespace {

// The size arrives as two 32-bit halves: high 1 and low 5 give 4294967301 bytes. nNumberOfLinks
// becomes names, so a hard-linked file is not treated as own.
PathEntry entry_from(const BY_HANDLE_FILE_INFORMATION& data) {
    return PathEntry{win32::kind_from_attributes(data.dwFileAttributes),
                     (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                     data.nNumberOfLinks};
}

}  // namespace

Result<PathEntry, IoError> path_entry(const std::filesystem::path& path) {
    // FILE_READ_ATTRIBUTES only: enough for the information call, with no right to the content.
    FileHandle file = win32::open_itself(path, FILE_READ_ATTRIBUTES);
    if (!file.is_open()) return Err{win32::last_windows_error()};
    auto data = win32::information(file);
    if (!data) return Err{data.error()};
    return entry_from(*data);
}

Result<void, IoError> clear_path(const std::filesystem::path& path) {
    auto entry = path_entry(path);
    if (!entry) {
        // Nothing standing there means it is already cleared.
        if (entry.error().kind == IoErrorClass::notFound) return ok;
        return Err{entry.error()};
    }
    // remove_tree never follows a link inside the folder; the folder itself was looked at
    // without following one.
    if (entry->kind == FileKind::folder) return remove_tree(path);
    // Everything that is not a folder goes to clear_name.
    return win32::clear_name(path);
}

Result<OwnFile, IoError> OwnFile::create_new(const std::filesystem::path& path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: writes can only add at the end, as O_APPEND does
    // on POSIX.
    auto file = win32::create_new_file(path, GENERIC_READ | FILE_APPEND_DATA);
    if (!file) return Err{file.error()};
    return OwnFile(std::move(*file));
}

Result<std::optional<OwnFile>, IoError> OwnFile::open_existing(const std::filesystem::path& path,
                                                               Access access) {
    // Opened as itself and judged through the handle, so that what was opened is what was
    // judged: a link, a folder or a file with another name is not ours to read or write.
    const DWORD rights = access == Access::read ? GENERIC_READ : GENERIC_READ | FILE_APPEND_DATA;
    // FILE_READ_ATTRIBUTES is added so that the information call below works whichever access was
    // asked for.
    FileHandle file =
        win32::open_itself(path, rights | FILE_READ_ATTRIBUTES, win32::kShareNoDelete);
    if (!file.is_open()) {
        const IoError e = win32::last_windows_error();
        // Only notFound becomes none; any other failure to open is returned as an error.
        if (e.kind == IoErrorClass::notFound) return std::optional<OwnFile>();
        return Err{e};
    }
    auto data = win32::information(file);
    if (!data) return Err{data.error()};
    // Judged on the handle that is returned, so nothing can be swapped in between the check and
    // the use.
    if (!entry_from(*data).is_own_file()) return std::optional<OwnFile>();
    return std::optional<OwnFile>(OwnFile(std::move(file)));
}

Result<std::size_t, IoError> OwnFile::read(void* buffer, std::size_t size) {
    return win32::read_some(file_, buffer, size);
}

Result<void, IoError> OwnFile::write(const void* data, std::size_t size) {
    // A closed file reports an invalid handle instead of writing.
    if (!file_.is_open()) return Err{win32::windows_error(ERROR_INVALID_HANDLE)};
    return win32::write_all(file_, static_cast<const char*>(data), size);
}

Result<std::uint64_t, IoError> OwnFile::size() const {
    LARGE_INTEGER size{};
    // Asked of the open handle, so the size is that of the file opened, whatever its name leads to
    // now.
    if (!::GetFileSizeEx(win32::handle_of(file_), &size)) return Err{win32::last_windows_error()};
    return static_cast<std::uint64_t>(size.QuadPart);
}

Result<void, IoError> OwnFile::close() {
    return file_.close();
}

}  // namespace quarn
