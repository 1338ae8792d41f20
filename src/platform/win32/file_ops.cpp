#include "platform/win32/file_ops.h"

#include <algorithm>
#include <memory>

#include "platform/win32/errors.h"
#include "platform/win32/handle.h"

namespace quarn::win32 {

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

IoError last_error() {
    return last_windows_error();
}

}  // namespace

bool is_reparse(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
bool is_real_folder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_reparse(attributes);
}

Result<BY_HANDLE_FILE_INFORMATION, IoError> information(const FileHandle& file) {
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(handle_of(file), &data)) return Err{last_error()};
    return data;
}

// Opens what stands at the path itself: a link in its last part is opened as the link, never
// followed (FILE_FLAG_OPEN_REPARSE_POINT); a folder is opened as well.
FileHandle open_itself(const std::filesystem::path& path, DWORD access, DWORD share) {
    return own_handle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
}

// Creates a file under a name that was free, for writing: CREATE_NEW refuses any name that is
// taken, and with FILE_FLAG_OPEN_REPARSE_POINT a link there is never followed, so the content can
// only ever go into a new file.
Result<FileHandle, IoError> create_new_file(const std::filesystem::path& path, DWORD access) {
    FileHandle file =
        own_handle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.is_open()) return Err{last_error()};
    return file;
}

// Deletes what the handle (opened with DELETE) stands for: a file, a link as itself, or an empty
// folder. The name goes at once where the file system can (POSIX semantics); elsewhere, and
// under Wine, it goes when the last handle to it is closed.
Result<void, IoError> delete_opened(const FileHandle& file) {
    // FILE_DISPOSITION_INFO_EX with DELETE, POSIX_SEMANTICS and IGNORE_READONLY_ATTRIBUTE; the
    // class and the flags are spelt out, since mingw-w64's headers hide them behind version
    // numbers that _WIN32_WINNT cannot hold.
    constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    struct {
        DWORD flags;
    } now{0x1 | 0x2 | 0x10};
    if (::SetFileInformationByHandle(handle_of(file), kDispositionInfoEx, &now, sizeof now)) {
        return ok;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED &&
        code != ERROR_INVALID_FUNCTION) {
        return Err{windows_error(code)};
    }
    FILE_DISPOSITION_INFO classic{TRUE};
    if (!::SetFileInformationByHandle(handle_of(file), FileDispositionInfo, &classic,
                                      sizeof classic)) {
        return Err{last_error()};
    }
    return ok;
}

// Removes the file or link at the path as a name of its own; a folder is refused. Nothing there
// is notFound.
Result<void, IoError> remove_name(const std::filesystem::path& path) {
    FileHandle file = open_itself(path, DELETE | FILE_READ_ATTRIBUTES);
    if (!file.is_open()) return Err{last_error()};
    auto data = information(file);
    if (!data) return Err{data.error()};
    if (is_real_folder(data->dwFileAttributes)) return Err{windows_error(kIsAFolder)};
    return delete_opened(file);
}

// Like remove_name, but nothing there is success.
Result<void, IoError> clear_name(const std::filesystem::path& path) {
    auto removed = remove_name(path);
    if (!removed && removed.error().kind == IoErrorClass::notFound) return ok;
    return removed;
}

// Writes all of the bytes through the handle.
Result<void, IoError> write_all(const FileHandle& file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle_of(file), data, piece, &written, nullptr)) {
            return Err{last_error()};
        }
        data += written;
        size -= written;
    }
    return ok;
}

Result<std::size_t, IoError> read_some(const FileHandle& file, void* buffer, std::size_t size) {
    DWORD n = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handle_of(file), buffer, piece, &n, nullptr)) return Err{last_error()};
    return static_cast<std::size_t>(n);
}

Result<std::string, IoError> read_all(const FileHandle& file) {
    std::string out;
    char buffer[1 << 16];
    for (;;) {
        auto n = read_some(file, buffer, sizeof buffer);
        if (!n) return Err{n.error()};
        if (*n == 0) return out;
        out.append(buffer, *n);
    }
}

// Opens a regular file for reading, links followed; a folder is refused.
Result<FileHandle, IoError> open_regular_to_read(const std::filesystem::path& path) {
    FileHandle file = own_handle(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.is_open()) return Err{last_error()};
    auto data = information(file);
    if (!data) return Err{data.error()};
    if ((data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Err{windows_error(kIsAFolder)};
    }
    return file;
}

// Finishes a written file: its bytes on the disk when asked, then closed, each failure reported.
Result<void, IoError> finish_written(FileHandle& file, Durability durability) {
    if (durability == Durability::synced && !::FlushFileBuffers(handle_of(file))) {
        return Err{last_error()};
    }
    return file.close();
}

Result<void, IoError> copy_content(const FileHandle& from, const FileHandle& to) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyChunk);
    for (;;) {
        auto n = read_some(from, buffer.get(), kCopyChunk);
        if (!n) return Err{n.error()};
        if (*n == 0) return ok;
        if (auto w = write_all(to, buffer.get(), *n); !w) return w;
    }
}

}  // namespace quarn::win32
