#pragma once

// The file operations that the Windows bodies of fs.h, fs_nofollow.h and record_file.h share.
//
// Every name that stands where a file of the launcher's belongs is opened as itself: a link in
// the last part of a path is opened as the link (FILE_FLAG_OPEN_REPARSE_POINT), so that it is
// looked at, removed or replaced as a name of its own and never followed to write or to remove
// what it points to. New content only ever goes into a file created under a name that was free
// (CREATE_NEW, which refuses any name that is taken, a link included).

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn::win32 {

// Windows' numbers for refusals that have no error of their own in the calls used here.
inline constexpr DWORD kIsAFolder = 336;      // ERROR_DIRECTORY_NOT_SUPPORTED
inline constexpr DWORD kTooManyLinks = 1142;  // ERROR_TOO_MANY_LINKS
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Held without sharing deletion, a file or folder cannot be renamed or removed by anyone else.
inline constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool is_reparse(DWORD attributes);
// A folder that is not a link.
bool is_real_folder(DWORD attributes);

Result<BY_HANDLE_FILE_INFORMATION, IoError> information(const FileHandle& file);

// Opens what stands at the path itself, a folder as well; a link in its last part is opened as
// the link.
FileHandle open_itself(const std::filesystem::path& path, DWORD access, DWORD share = kShareAll);

// Creates a file under a name that was free, with the given access.
Result<FileHandle, IoError> create_new_file(const std::filesystem::path& path, DWORD access);

// Deletes what the handle (opened with DELETE) stands for: a file, a link as itself, or an
// empty folder. The name goes at once where the file system can (POSIX semantics); elsewhere,
// and under Wine, when the last handle to it is closed.
Result<void, IoError> delete_opened(const FileHandle& file);

// Removes the file or link at the path as a name of its own; a folder is refused (kIsAFolder).
// Nothing there is notFound.
Result<void, IoError> remove_name(const std::filesystem::path& path);
// Like remove_name, but nothing there is success.
Result<void, IoError> clear_name(const std::filesystem::path& path);

Result<void, IoError> write_all(const FileHandle& file, const char* data, std::size_t size);
// Reads up to `size` bytes; 0 at the end of the file.
Result<std::size_t, IoError> read_some(const FileHandle& file, void* buffer, std::size_t size);
Result<std::string, IoError> read_all(const FileHandle& file);

// Opens a regular file for reading, links followed; a folder is refused.
Result<FileHandle, IoError> open_regular_to_read(const std::filesystem::path& path);

// Finishes a written file: its bytes on the disk when asked, then closed, each failure reported.
Result<void, IoError> finish_written(FileHandle& file, Durability durability);

Result<void, IoError> copy_content(const FileHandle& from, const FileHandle& to);

}  // namespace quarn::win32
