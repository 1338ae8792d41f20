#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_ops.h"
#include "platform/win32/file_time.h"
#include "platform/win32/handle.h"
#include "platform/win32/path_forms.h"
#include "platform/win32/wide.h"

namespace quarn {

namespace {

using win32::kShareAll;

IoError last_error() {
    return win32::last_windows_error();
}

// Opens a path only to read what it is; folders too. With `follow` false a link at the path is
// opened itself, not what it points to.
FileHandle open_for_attributes(const std::filesystem::path& path, bool follow) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return win32::own_handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                           OPEN_EXISTING, flags, nullptr));
}

Result<FileInfo, IoError> info_of(const FileHandle& file, bool follow) {
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(win32::handle_of(file), &data)) return Err{last_error()};
    FileInfo info;
    DWORD attributes = data.dwFileAttributes;
    // What a followed link leads to is what counts; a reparse point that the system opened as
    // itself all the same (one it does not follow) is still told apart by its folder bit.
    if (follow) attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
    info.kind = win32::kind_from_attributes(attributes);
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.modified_ms =
        win32::modified_ms_from_file_time(win32::file_time_value(data.ftLastWriteTime));
    return info;
}

Result<FileInfo, IoError> path_info(const std::filesystem::path& path, bool follow) {
    FileHandle file = open_for_attributes(path, follow);
    if (!file.is_open()) return Err{last_error()};
    return info_of(file, follow);
}

// The final path that Windows gives for an open file, without the verbatim prefix that it
// always carries ("\\?\C:\..." becomes "C:\...", "\\?\UNC\server\share" becomes
// "\\server\share").
Result<std::wstring, IoError> final_path(const FileHandle& file) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(win32::handle_of(file), buffer.data(),
                                                    static_cast<DWORD>(buffer.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return Err{last_error()};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(n);
    }
    constexpr std::wstring_view kVerbatimShare = L"\\\\?\\UNC\\";
    constexpr std::wstring_view kVerbatim = L"\\\\?\\";
    if (buffer.starts_with(kVerbatimShare)) return L"\\\\" + buffer.substr(kVerbatimShare.size());
    if (buffer.starts_with(kVerbatim)) return buffer.substr(kVerbatim.size());
    return buffer;
}

}  // namespace

IoError io_error_from(std::error_code ec) {
    if (ec.category() == std::system_category()) {
        return win32::windows_error(static_cast<std::uint32_t>(ec.value()));
    }
    if (ec.category() == std::generic_category()) return win32::c_runtime_error(ec.value());
    IoError e;
    e.code = ec.value();
    e.message = ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return e;
}

std::filesystem::path utf8_path(std::string_view utf8) {
    return std::filesystem::path(win32::utf8_to_wide(utf8));
}

std::string path_utf8(const std::filesystem::path& path) {
    return win32::wide_to_utf8(path.native());
}

bool is_absolute_path(const std::filesystem::path& path) {
    return win32::is_full_windows_path(path.native());
}

Result<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path) {
    FileHandle file = open_for_attributes(path, true);
    if (!file.is_open()) return Err{last_error()};
    auto text = final_path(file);
    if (!text) return Err{text.error()};
    return std::filesystem::path(*text);
}

std::optional<std::filesystem::path> current_program_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

Result<FileInfo, IoError> file_info(const std::filesystem::path& path) {
    return path_info(path, true);
}

Result<FileInfo, IoError> link_info(const std::filesystem::path& path) {
    return path_info(path, false);
}

Result<std::uint64_t, IoError> free_space_for_user(const std::filesystem::path& path) {
    // The volume's root first, then the bytes free on it for this user (quotas included), then
    // the volume's cluster figures, whose values are not used: the space counts as known only
    // when all three answer.
    wchar_t root[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1)) return Err{last_error()};
    ULARGE_INTEGER free_for_user{};
    if (!::GetDiskFreeSpaceExW(root, &free_for_user, nullptr, nullptr)) return Err{last_error()};
    DWORD sectors_per_cluster = 0;
    DWORD bytes_per_sector = 0;
    DWORD free_clusters = 0;
    DWORD clusters = 0;
    if (!::GetDiskFreeSpaceW(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                             &clusters)) {
        return Err{last_error()};
    }
    return static_cast<std::uint64_t>(free_for_user.QuadPart);
}

bool is_file_in_use(const std::filesystem::path& path) {
    // Write access alone on an existing file, sharing read, write and delete with everyone:
    // the open fails with a sharing violation exactly when another program holds the file
    // without sharing writing, as Windows does for a running program. Nothing is created or
    // truncated.
    FileHandle probe =
        win32::own_handle(::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !probe.is_open() && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

namespace {

using win32::clear_name;
using win32::copy_content;
using win32::create_new_file;
using win32::delete_opened;
using win32::finish_written;
using win32::information;
using win32::is_real_folder;
using win32::is_reparse;
using win32::kIsAFolder;
using win32::kShareNoDelete;
using win32::open_itself;
using win32::open_regular_to_read;
using win32::read_all;
using win32::remove_name;
using win32::write_all;

// --- Reaching a path inside a folder of the launcher's own, one name at a time.
//
// Windows has no call that opens a name relative to an open folder without following a link,
// so the walk holds every folder on the way open, each looked at as itself (not a link, a real
// folder), and without sharing deletion: while it is held, no folder on the way can be renamed,
// removed or replaced by a link, and the full path that the walk built names the folders that
// were looked at.

// The names of `path` below `root`, when the path is the root joined with plain names. A name
// with ':' is refused too: it would name a stream inside a file, not a file.
std::optional<std::vector<std::wstring>> names_below(const std::filesystem::path& root,
                                                     const std::filesystem::path& path) {
    const auto whole = win32::windows_path_components(path.native());
    const auto start = win32::windows_path_components(root.native());
    if (start.size() > whole.size() || !std::equal(start.begin(), start.end(), whole.begin())) {
        return std::nullopt;
    }
    std::vector<std::wstring> names(whole.begin() + static_cast<std::ptrdiff_t>(start.size()),
                                    whole.end());
    for (const std::wstring& name : names) {
        if (name == L"." || name == L".." || name.find(L':') != std::wstring::npos) {
            return std::nullopt;
        }
    }
    return names;
}

// Opens a folder on the way and keeps it from being renamed or removed. With `follow` false a
// link there is not a folder: the path below it does not exist, like a file there.
Result<FileHandle, IoError> hold_folder(const std::filesystem::path& path, bool follow) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    FileHandle folder = win32::own_handle(::CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY, kShareNoDelete, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!folder.is_open()) return Err{last_error()};
    auto data = information(folder);
    if (!data) return Err{data.error()};
    const DWORD attributes = data->dwFileAttributes;
    const bool usable =
        follow ? (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 : is_real_folder(attributes);
    if (!usable) return Err{win32::windows_error(ERROR_PATH_NOT_FOUND)};
    return folder;
}

enum class Walk { existing, creating };

// One step down to the folder at `path`. When creating, a missing folder is made, and a link
// standing in its place is removed (as itself) and replaced by one; anything else in the way is
// "path not found". A few rounds allow for a name that changes under the walk.
Result<FileHandle, IoError> step_down(const std::filesystem::path& path, Walk walk) {
    for (int round = 0; round < 4; ++round) {
        auto next = hold_folder(path, false);
        if (next || walk == Walk::existing) return next;
        FileHandle there = open_itself(path, DELETE | FILE_READ_ATTRIBUTES);
        if (!there.is_open()) {
            const IoError missing = last_error();
            if (missing.kind != IoErrorClass::notFound) return Err{missing};
            if (!::CreateDirectoryW(path.c_str(), nullptr) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS) {
                return Err{last_error()};
            }
            continue;
        }
        auto data = information(there);
        if (!data) return Err{data.error()};
        if (!is_reparse(data->dwFileAttributes)) return Err{next.error()};
        if (auto removed = delete_opened(there); !removed) return Err{removed.error()};
    }
    return Err{win32::windows_error(ERROR_PATH_NOT_FOUND)};
}

// The folder that holds the last name of a path inside the root, with every folder from the
// root down held open, and that last name.
struct Inside {
    std::vector<FileHandle> held;
    std::filesystem::path folder;
    std::wstring name;

    std::filesystem::path path() const { return folder / name; }
};

Result<Inside, IoError> reach(const std::filesystem::path& root, const std::filesystem::path& path,
                              Walk walk) {
    const auto names = names_below(root, path);
    if (!names || names->empty()) return Err{win32::windows_error(ERROR_INVALID_PARAMETER)};
    Inside in;
    auto top = hold_folder(root, true);
    if (!top) return Err{top.error()};
    in.held.push_back(std::move(*top));
    in.folder = root;
    for (std::size_t i = 0; i + 1 < names->size(); ++i) {
        in.folder /= (*names)[i];
        auto next = step_down(in.folder, walk);
        if (!next) return Err{next.error()};
        in.held.push_back(std::move(*next));
    }
    in.name = names->back();
    return in;
}

// The names in a folder opened for listing, "." and ".." left out.
Result<std::vector<std::wstring>, IoError> list_names(const FileHandle& folder) {
    std::vector<std::wstring> names;
    const auto buffer = std::make_unique<std::uint64_t[]>(8192);
    FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(win32::handle_of(folder), kind, buffer.get(),
                                            8192 * sizeof(std::uint64_t))) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_NO_MORE_FILES) return names;
            return Err{win32::windows_error(code)};
        }
        kind = FileFullDirectoryInfo;
        const auto* at = reinterpret_cast<const std::uint8_t*>(buffer.get());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(std::move(name));
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

// Removes the path with everything under it; a link is removed as itself. Goes on past
// failures and reports the first one. The folder is held (without sharing deletion) from the
// moment it was looked at until it is deleted through the same handle.
Result<void, IoError> remove_entry(const std::filesystem::path& path) {
    FileHandle there =
        open_itself(path, DELETE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY, kShareNoDelete);
    if (!there.is_open()) {
        const IoError e = last_error();
        if (e.kind == IoErrorClass::notFound) return ok;
        return Err{e};
    }
    auto data = information(there);
    if (!data) return Err{data.error()};
    if (!is_real_folder(data->dwFileAttributes)) return delete_opened(there);

    auto names = list_names(there);
    if (!names) return Err{names.error()};
    Result<void, IoError> first = ok;
    for (const std::wstring& name : *names) {
        auto removed = remove_entry(path / name);
        if (!removed && first) first = std::move(removed);
    }
    if (auto deleted = delete_opened(there); !deleted && first) first = std::move(deleted);
    return first;
}

// A name for a new file beside another, unlikely to be taken; CREATE_NEW makes sure it was not.
std::wstring fresh_name() {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t mixed = (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40) ^
                                static_cast<std::uint64_t>(::GetTickCount64()) ^
                                (counter.fetch_add(1) * 0x9e3779b97f4a7c15ull);
    wchar_t buffer[40];
    std::swprintf(buffer, 40, L".quarn-new-%016llx", static_cast<unsigned long long>(mixed));
    return buffer;
}

// Renames a name inside held folders onto another, replacing a file or a link there (as a
// name). A link to a folder is a name of its own too: it is removed first, since Windows will
// not rename onto anything that carries a folder's mark.
Result<void, IoError> rename_name(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return ok;
    const IoError refused = last_error();
    if (refused.code != ERROR_ACCESS_DENIED && refused.code != ERROR_ALREADY_EXISTS) {
        return Err{refused};
    }
    FileHandle there = open_itself(to, DELETE | FILE_READ_ATTRIBUTES);
    if (!there.is_open()) return Err{refused};
    auto data = information(there);
    if (!data || !is_reparse(data->dwFileAttributes)) return Err{refused};
    if (auto removed = delete_opened(there); !removed) return removed;
    (void)there.close();  // the name goes when the last handle does
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return Err{last_error()};
    }
    return ok;
}

// The folder that holds a path given on its own, as the root that the path lies in.
std::filesystem::path holder_of(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(L".") : parent;
}

std::filesystem::path inside_holder(const std::filesystem::path& path) {
    return path.parent_path().empty() ? std::filesystem::path(L".") / path : path;
}

// Every regular file under the path (links not followed) made to reach the disk, for a user who
// may not flush the whole volume.
Result<void, IoError> flush_tree(const std::filesystem::path& path) {
    FileHandle there = open_itself(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES);
    if (!there.is_open()) {
        // A folder cannot always be opened for writing; its files still can.
        there = open_itself(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
        if (!there.is_open()) return Err{last_error()};
    }
    auto data = information(there);
    if (!data) return Err{data.error()};
    if (is_reparse(data->dwFileAttributes)) return ok;
    if (!is_real_folder(data->dwFileAttributes)) {
        if (!::FlushFileBuffers(win32::handle_of(there))) return Err{last_error()};
        return ok;
    }
    FileHandle listing = open_itself(path, FILE_LIST_DIRECTORY);
    if (!listing.is_open()) return Err{last_error()};
    auto names = list_names(listing);
    if (!names) return Err{names.error()};
    for (const std::wstring& name : *names) {
        if (auto flushed = flush_tree(path / name); !flushed) return flushed;
    }
    return ok;
}

}  // namespace

Result<void, IoError> create_folders(const std::filesystem::path& path) {
    // Every missing folder from the top down; one that another program made meanwhile is fine.
    std::vector<std::filesystem::path> missing;
    std::filesystem::path at = path;
    for (;;) {
        const DWORD attributes = ::GetFileAttributesW(at.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return Err{win32::windows_error(ERROR_PATH_NOT_FOUND)};
            }
            break;
        }
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            return Err{win32::windows_error(code)};
        }
        missing.push_back(at);
        const std::filesystem::path parent = at.parent_path();
        if (parent.empty() || parent == at) break;
        at = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!::CreateDirectoryW(it->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return Err{last_error()};
        }
    }
    return ok;
}

Result<void, IoError> create_private_folder(const std::filesystem::path& path) {
    // Full access for the folder's owner and for the system alone, inherited by everything made
    // inside; "P" keeps the folder above from adding its own grants.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr)) {
        return Err{last_error()};
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const BOOL made = ::CreateDirectoryW(path.c_str(), &attributes);
    const IoError error = made ? IoError{} : last_error();
    ::LocalFree(descriptor);
    if (!made) return Err{error};
    return ok;
}

Result<void, IoError> remove_empty_folder(const std::filesystem::path& path) {
    if (!::RemoveDirectoryW(path.c_str())) return Err{last_error()};
    return ok;
}

Result<void, IoError> remove_tree(const std::filesystem::path& path) {
    return remove_tree_in(holder_of(path), inside_holder(path));
}

Result<void, IoError> remove_file(const std::filesystem::path& path) {
    return remove_name(path);
}

Result<void, IoError> rename_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return Err{last_error()};
    }
    return ok;
}

Result<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                 Durability durability) {
    return write_file_in(holder_of(path), inside_holder(path), bytes, durability);
}

Result<std::string, IoError> read_file(const std::filesystem::path& path) {
    auto in = open_regular_to_read(path);
    if (!in) return Err{in.error()};
    return read_all(*in);
}

Result<void, IoError> flush_file_system(const std::filesystem::path& path) {
    // Flushing a whole volume needs an administrator; everyone else flushes the files under
    // the path one by one, which is what was written there.
    wchar_t root[MAX_PATH + 1] = {};
    if (::GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1)) {
        std::wstring volume = root;
        if (volume.size() == 3 && volume[1] == L':') {
            volume = L"\\\\.\\" + volume.substr(0, 2);
            FileHandle whole = win32::own_handle(::CreateFileW(volume.c_str(), GENERIC_WRITE,
                                                               FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                               nullptr, OPEN_EXISTING, 0, nullptr));
            if (whole.is_open() && ::FlushFileBuffers(win32::handle_of(whole))) return ok;
        }
    }
    return flush_tree(path);
}

Result<FileInfo, IoError> link_info_in(const std::filesystem::path& root,
                                       const std::filesystem::path& path) {
    auto in = reach(root, path, Walk::existing);
    if (!in) return Err{in.error()};
    return path_info(in->path(), false);
}

Result<void, IoError> create_folders_in(const std::filesystem::path& root,
                                        const std::filesystem::path& path) {
    if (auto r = create_folders(root); !r) return r;
    const auto names = names_below(root, path);
    if (!names) return Err{win32::windows_error(ERROR_INVALID_PARAMETER)};
    if (names->empty()) return ok;
    auto in = reach(root, path, Walk::creating);
    if (!in) return Err{in.error()};
    if (auto last = step_down(in->path(), Walk::creating); !last) return Err{last.error()};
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
    FileHandle folder = open_itself(in->path(), DELETE | FILE_READ_ATTRIBUTES);
    if (!folder.is_open()) return Err{last_error()};
    auto data = information(folder);
    if (!data) return Err{data.error()};
    if (!is_real_folder(data->dwFileAttributes)) return Err{win32::windows_error(ERROR_DIRECTORY)};
    return delete_opened(folder);
}

Result<void, IoError> remove_tree_in(const std::filesystem::path& root,
                                     const std::filesystem::path& path) {
    auto in = reach(root, path, Walk::existing);
    if (!in) {
        if (in.error().kind == IoErrorClass::notFound) return ok;
        return Err{in.error()};
    }
    return remove_entry(in->path());
}

Result<void, IoError> rename_in(const std::filesystem::path& root,
                                const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    auto source = reach(root, from, Walk::existing);
    if (!source) return Err{source.error()};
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
    auto data = information(file);
    if (!data) return Err{data.error()};
    if (is_reparse(data->dwFileAttributes)) return Err{win32::windows_error(win32::kStoppedOnLink)};
    if (is_real_folder(data->dwFileAttributes)) return Err{win32::windows_error(kIsAFolder)};
    return read_all(file);
}

Result<void, IoError> copy_file_in(const std::filesystem::path& from,
                                   const std::filesystem::path& root,
                                   const std::filesystem::path& to, Placement placement,
                                   Durability durability) {
    auto source = open_regular_to_read(from);
    if (!source) return Err{source.error()};
    auto in = reach(root, to, Walk::existing);
    if (!in) return Err{in.error()};

    std::filesystem::path written_at = in->path();
    Result<FileHandle, IoError> out = Err{win32::windows_error(ERROR_FILE_EXISTS)};
    if (placement == Placement::createNew) {
        out = create_new_file(written_at, GENERIC_WRITE | DELETE);
    } else {
        // A fresh name that happens to be taken is simply another name to try.
        for (int attempt = 0; attempt < 16 && !out && out.error().code == ERROR_FILE_EXISTS;
             ++attempt) {
            written_at = in->folder / fresh_name();
            out = create_new_file(written_at, GENERIC_WRITE | DELETE);
        }
    }
    if (!out) return Err{out.error()};

    Result<void, IoError> written = copy_content(*source, *out);
    if (written && durability == Durability::synced &&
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
        if (auto renamed = rename_name(written_at, in->path()); !renamed) {
            (void)clear_name(written_at);
            return renamed;
        }
    }
    return ok;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (is_open()) ::CloseHandle(win32::handle_of(*this));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (is_open()) ::CloseHandle(win32::handle_of(*this));
}

Result<void, IoError> FileHandle::close() {
    if (!is_open()) return ok;
    const HANDLE h = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
    if (!::CloseHandle(h)) return Err{last_error()};
    return ok;
}

Result<InputFile, IoError> InputFile::open(const std::filesystem::path& path) {
    auto file = open_regular_to_read(path);
    if (!file) return Err{file.error()};
    return InputFile(std::move(*file));
}

Result<std::size_t, IoError> InputFile::read(void* buffer, std::size_t size) {
    return win32::read_some(file_, buffer, size);
}

Result<OutputFile, IoError> OutputFile::create(const std::filesystem::path& path) {
    // Whatever stands at the name goes as a name of its own; a folder refuses.
    if (auto cleared = clear_name(path); !cleared) return Err{cleared.error()};
    auto file = create_new_file(path, GENERIC_WRITE);
    if (!file) return Err{file.error()};
    return OutputFile(std::move(*file));
}

Result<OutputFile, IoError> OutputFile::create_new(const std::filesystem::path& path) {
    // Who may read the file is what its folder passes on: the launcher makes such files in a
    // private folder of its own (create_private_folder).
    auto file = create_new_file(path, GENERIC_WRITE);
    if (!file) return Err{file.error()};
    return OutputFile(std::move(*file));
}

Result<OutputFile, IoError> OutputFile::open_to_append(const std::filesystem::path& path) {
    // No creation: a partial file that vanished must not come back empty and be taken for a
    // resumable one. No link either: a link at the path is refused, and so is a file that has
    // another name too (a hard link), which is someone else's file as well. Append access alone
    // makes every write go to the end.
    FileHandle file = open_itself(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kShareNoDelete);
    if (!file.is_open()) return Err{last_error()};
    auto data = information(file);
    if (!data) return Err{data.error()};
    if (is_reparse(data->dwFileAttributes)) {
        return Err{win32::windows_error(win32::kStoppedOnLink)};
    }
    if ((data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Err{win32::windows_error(kIsAFolder)};
    }
    if (data->nNumberOfLinks != 1) return Err{win32::windows_error(win32::kTooManyLinks)};
    return OutputFile(std::move(file));
}

Result<void, IoError> OutputFile::write(const void* data, std::size_t size) {
    if (!file_.is_open()) return Err{win32::windows_error(ERROR_INVALID_HANDLE)};
    return write_all(file_, static_cast<const char*>(data), size);
}

Result<void, IoError> OutputFile::make_executable() {
    // Windows runs a program by its name and its content, not by a mark on the file.
    if (!file_.is_open()) return Err{win32::windows_error(ERROR_INVALID_HANDLE)};
    return ok;
}

Result<void, IoError> OutputFile::close() {
    return file_.close();
}

}  // namespace quarn
