#include <windows.h>

#include <optional>

#include "platform/own_file.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_ops.h"
#include "platform/win32/handle.h"

namespace quarn {

namespace {

// Whether what stands at the path, looked at as itself, is a regular file with no other name;
// none when nothing stands there.
Result<bool, IoError> is_own_file_at(const std::filesystem::path& path) {
    FileHandle there = win32::open_itself(path, FILE_READ_ATTRIBUTES);
    if (!there.is_open()) {
        const IoError e = win32::last_windows_error();
        if (e.kind == IoErrorClass::notFound) return false;
        return Err{e};
    }
    auto seen = win32::information(there);
    if (!seen) return Err{seen.error()};
    return win32::info_from(*seen, false).is_own_file();
}

}  // namespace

Result<OwnFile, IoError> OwnFile::create_new(const std::filesystem::path& path, Sharing sharing) {
    // A usual file gets what its folder passes on; a file for its owner alone gets a descriptor
    // of its own that grants nothing to anyone else, whatever the folder says.
    std::optional<win32::OwnerOnly> owner_only;
    SECURITY_ATTRIBUTES* security = nullptr;
    if (sharing == Sharing::ownerOnly) {
        owner_only.emplace(win32::OwnerOnly::Kind::file);
        auto made = owner_only->attributes();
        if (!made) return Err{made.error()};
        security = *made;
    }
    auto file = win32::create_new_file(path, GENERIC_READ | FILE_APPEND_DATA, security);
    if (!file) return Err{file.error()};
    return OwnFile(std::move(*file));
}

Result<std::optional<OwnFile>, IoError> OwnFile::open_existing(const std::filesystem::path& path,
                                                               Access access) {
    // Looked at before it is opened, so that a folder or a link is never opened for writing;
    // looked at again through the handle, so that what was opened is what was judged.
    auto own = is_own_file_at(path);
    if (!own) return Err{own.error()};
    if (!*own) return std::optional<OwnFile>();
    // OPEN_EXISTING: a partial file that vanished must not come back empty and be taken for a
    // resumable one. Append access alone makes every write go to the end. Held without sharing
    // deletion, the file cannot be renamed away or replaced while it is open.
    const DWORD rights = access == Access::read ? GENERIC_READ : GENERIC_READ | FILE_APPEND_DATA;
    FileHandle file =
        win32::open_itself(path, rights | FILE_READ_ATTRIBUTES, win32::kShareNoDelete);
    if (!file.is_open()) {
        const IoError e = win32::last_windows_error();
        if (e.kind == IoErrorClass::notFound) return std::optional<OwnFile>();
        return Err{e};
    }
    auto seen = win32::information(file);
    if (!seen) return Err{seen.error()};
    if (!win32::info_from(*seen, false).is_own_file()) return std::optional<OwnFile>();
    // A file that a filter serves (a cloud, deduplicated or compressed file) is read and written
    // through it, never through the reparse point opened as itself.
    if (seen->is_reparse_point()) {
        auto content = win32::open_content(path, file, rights, win32::kShareNoDelete);
        if (!content) return Err{content.error()};
        file = std::move(*content);
    }
    return std::optional<OwnFile>(OwnFile(std::move(file)));
}

Result<std::size_t, IoError> OwnFile::read(void* buffer, std::size_t size) {
    if (!file_.is_open()) return Err{win32::windows_error(ERROR_INVALID_HANDLE)};
    return win32::read_some(file_, buffer, size);
}

Result<void, IoError> OwnFile::write(const void* data, std::size_t size) {
    if (!file_.is_open()) return Err{win32::windows_error(ERROR_INVALID_HANDLE)};
    return win32::write_all(file_, static_cast<const char*>(data), size);
}

Result<std::uint64_t, IoError> OwnFile::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(win32::handle_of(file_), &size)) return Err{win32::last_windows_error()};
    return static_cast<std::uint64_t>(size.QuadPart);
}

Result<void, IoError> OwnFile::make_executable() {
    // Windows runs a program by its name and its content, not by a mark on the file; whoever
    // may read it may run it, and a file for its owner alone is read by its owner alone.
    if (!file_.is_open()) return Err{win32::windows_error(ERROR_INVALID_HANDLE)};
    return ok;
}

Result<void, IoError> OwnFile::close() {
    return file_.close();
}

}  // namespace quarn
