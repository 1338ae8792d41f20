#include "platform/win32/file_ops.h"
// sddl.h needs windows.h first.
#include <sddl.h>

#include <algorithm>
#include <memory>

#include "platform/win32/errors.h"
#include "platform/win32/file_time.h"
#include "platform/win32/handle.h"
#include "platform/win32/path_forms.h"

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

FileInfo info_from(const BY_HANDLE_FILE_INFORMATION& data, bool followed) {
    FileInfo info;
    DWORD attributes = data.dwFileAttributes;
    // What a followed link leads to is what counts; a reparse point that the system opened as
    // itself all the same (one it does not follow) is still told apart by its folder bit.
    if (followed) attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
    info.kind = kind_from_attributes(attributes);
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.modified_ms = modified_ms_from_file_time(file_time_value(data.ftLastWriteTime));
    info.names = data.nNumberOfLinks;
    return info;
}

// Opens what stands at the path itself: a link in its last part is opened as the link, never
// followed (FILE_FLAG_OPEN_REPARSE_POINT); a folder is opened as well.
FileHandle open_itself(const std::filesystem::path& path, DWORD access, DWORD share) {
    return own_handle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
}

namespace {

// The process's own account in text form ("S-1-5-21-...").
Result<std::wstring, DWORD> own_account() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return Err{::GetLastError()};
    const FileHandle owned = own_handle(token);
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    if (needed == 0) return Err{::GetLastError()};
    const auto buffer = std::make_unique<std::uint64_t[]>(needed / sizeof(std::uint64_t) + 1);
    if (!::GetTokenInformation(token, TokenUser, buffer.get(), needed, &needed)) {
        return Err{::GetLastError()};
    }
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.get())->User.Sid,
                                  &text)) {
        return Err{::GetLastError()};
    }
    std::wstring account = text;
    ::LocalFree(text);
    return account;
}

}  // namespace

OwnerOnly::OwnerOnly(Kind kind) {
    auto account = own_account();
    if (!account) {
        error_ = account.error();
        return;
    }
    // Full access for the account and for the system ("SY"), on a folder inherited by files and
    // folders made inside ("OICI"); "P" keeps the folder above from adding its own grants.
    const std::wstring inherit = kind == Kind::folder ? L"OICI" : L"";
    const std::wstring text =
        L"D:P(A;" + inherit + L";FA;;;" + *account + L")(A;" + inherit + L";FA;;;SY)";
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                &descriptor_, nullptr)) {
        error_ = ::GetLastError();
        return;
    }
    attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, descriptor_, FALSE};
}

OwnerOnly::~OwnerOnly() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

Result<SECURITY_ATTRIBUTES*, IoError> OwnerOnly::attributes() {
    if (descriptor_ == nullptr) return Err{windows_error(error_)};
    return &attributes_;
}

// Creates a file under a name that was free: CREATE_NEW refuses any name that is taken, and with
// FILE_FLAG_OPEN_REPARSE_POINT a link there is never followed, so the content can only ever go
// into a new file.
Result<FileHandle, IoError> create_new_file(const std::filesystem::path& path, DWORD access,
                                            SECURITY_ATTRIBUTES* security) {
    FileHandle file =
        own_handle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ, security, CREATE_NEW,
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

// A link to a folder at the destination is a name of its own too: it is removed first, since
// Windows will not rename onto anything that carries a folder's mark.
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

Result<std::vector<std::wstring>, IoError> list_names(const FileHandle& folder) {
    std::vector<std::wstring> names;
    const auto buffer = std::make_unique<std::uint64_t[]>(8192);
    FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(handle_of(folder), kind, buffer.get(),
                                            8192 * sizeof(std::uint64_t))) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_NO_MORE_FILES) return names;
            return Err{windows_error(code)};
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

std::optional<std::vector<std::wstring>> names_below(const std::filesystem::path& root,
                                                     const std::filesystem::path& path) {
    const auto whole = windows_path_components(path.native());
    const auto start = windows_path_components(root.native());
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

namespace {

// Opens a folder on the way and keeps it from being renamed or removed. With `follow` false a
// link there is not a folder: the path below it does not exist, like a file there.
Result<FileHandle, IoError> hold_folder(const std::filesystem::path& path, bool follow) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    FileHandle folder = own_handle(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, kShareNoDelete,
                                                 nullptr, OPEN_EXISTING, flags, nullptr));
    if (!folder.is_open()) return Err{last_error()};
    auto data = information(folder);
    if (!data) return Err{data.error()};
    const DWORD attributes = data->dwFileAttributes;
    const bool usable =
        follow ? (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 : is_real_folder(attributes);
    if (!usable) return Err{windows_error(ERROR_PATH_NOT_FOUND)};
    return folder;
}

}  // namespace

Result<FileHandle, IoError> step_down(const std::filesystem::path& path, Walk walk) {
    // A few rounds allow for a name that changes under the walk.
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
    return Err{windows_error(ERROR_PATH_NOT_FOUND)};
}

Result<Inside, IoError> reach(const std::filesystem::path& root, const std::filesystem::path& path,
                              Walk walk) {
    const auto names = names_below(root, path);
    if (!names || names->empty()) return Err{windows_error(ERROR_INVALID_PARAMETER)};
    Inside in;
    // The root is the player's choice of folder: links in its own path are followed.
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

std::filesystem::path holder_of(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(L".") : parent;
}

std::filesystem::path inside_holder(const std::filesystem::path& path) {
    return path.parent_path().empty() ? std::filesystem::path(L".") / path : path;
}

}  // namespace quarn::win32
