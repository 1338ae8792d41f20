#include <windows.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_time.h"
#include "platform/win32/handle.h"
#include "platform/win32/path_forms.h"
#include "platform/win32/wide.h"

namespace quarn {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

}  // namespace quarn
