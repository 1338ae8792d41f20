#include <windows.h>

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
    return win32::own_handle(::CreateFileW(win32::system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                           kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

Result<FileInfo, IoError> path_info(const std::filesystem::path& path, bool follow) {
    FileHandle file = open_for_attributes(path, follow);
    if (!file.is_open()) return Err{last_error()};
    auto seen = win32::information(file);
    if (!seen) return Err{seen.error()};
    return win32::info_from(*seen, follow);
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
    return win32::usual_form(buffer);
}

// The root of the volume that holds the path, in the usual form ("C:\", "\\server\share\").
Result<std::wstring, IoError> volume_root(const std::wstring& path) {
    wchar_t root[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1)) return Err{last_error()};
    return win32::usual_form(root);
}

// Flushing a whole volume needs an administrator, and for everyone else there is nothing more
// to do: the files that a flush of the file system is for were flushed as they were written
// (Durability::byFileSystemFlush). Opening every file under the path to flush it instead would
// fail on the first one that is read-only or that another program holds.
void flush_volume_of(const std::wstring& path) {
    const auto root = volume_root(win32::system_path(path));
    if (!root || root->size() != 3 || (*root)[1] != L':') return;
    const std::wstring volume = L"\\\\.\\" + root->substr(0, 2);
    const FileHandle whole = win32::own_handle(::CreateFileW(volume.c_str(), GENERIC_WRITE,
                                                             FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                             nullptr, OPEN_EXISTING, 0, nullptr));
    if (whole.is_open()) (void)::FlushFileBuffers(win32::handle_of(whole));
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
    auto root = volume_root(win32::system_path(path));
    if (!root) return Err{root.error()};
    ULARGE_INTEGER free_for_user{};
    if (!::GetDiskFreeSpaceExW(root->c_str(), &free_for_user, nullptr, nullptr)) {
        return Err{last_error()};
    }
    DWORD sectors_per_cluster = 0;
    DWORD bytes_per_sector = 0;
    DWORD free_clusters = 0;
    DWORD clusters = 0;
    if (!::GetDiskFreeSpaceW(root->c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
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
        win32::own_handle(::CreateFileW(win32::system_path(path).c_str(), GENERIC_WRITE, kShareAll,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !probe.is_open() && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

Result<void, IoError> create_folders(const std::filesystem::path& path) {
    // Every missing folder from the top down; one that another program made meanwhile is fine.
    std::vector<std::filesystem::path> missing;
    std::filesystem::path at = path;
    for (;;) {
        const DWORD attributes = ::GetFileAttributesW(win32::system_path(at).c_str());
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
        if (!::CreateDirectoryW(win32::system_path(*it).c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return Err{last_error()};
        }
    }
    return ok;
}

Result<void, IoError> create_private_folder(const std::filesystem::path& path) {
    // Full access for the folder's owner and for the system alone, inherited by everything made
    // inside. CreateDirectoryW refuses any name that is taken, a link included.
    win32::OwnerOnly owner_only(win32::OwnerOnly::Kind::folder);
    auto security = owner_only.attributes();
    if (!security) return Err{security.error()};
    if (!::CreateDirectoryW(win32::system_path(path).c_str(), *security)) return Err{last_error()};
    return ok;
}

Result<void, IoError> remove_empty_folder(const std::filesystem::path& path) {
    return win32::remove_folder(path);
}

Result<void, IoError> remove_file(const std::filesystem::path& path) {
    return win32::remove_name(path);
}

// The rename of the file layer, which also replaces a link to a folder at the destination as
// the POSIX rename does.
Result<void, IoError> rename_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    return win32::rename_name(from, to);
}

Result<std::string, IoError> read_file(const std::filesystem::path& path) {
    auto in = win32::open_regular_to_read(path);
    if (!in) return Err{in.error()};
    return win32::read_all(*in);
}

Result<void, IoError> flush_file_system(const std::filesystem::path& path) {
    // The path is opened as POSIX opens it, a link at the path itself followed, and the volume
    // is the one that holds what it leads to.
    const FileHandle there = open_for_attributes(path, true);
    if (!there.is_open()) return Err{last_error()};
    if (const auto reached = final_path(there)) flush_volume_of(*reached);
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
    auto file = win32::open_regular_to_read(path);
    if (!file) return Err{file.error()};
    return InputFile(std::move(*file));
}

Result<std::size_t, IoError> InputFile::read(void* buffer, std::size_t size) {
    return win32::read_some(file_, buffer, size);
}

}  // namespace quarn
