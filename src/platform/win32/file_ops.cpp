#include "platform/win32/file_ops.h"
// sddl.h needs windows.h first.
#include <sddl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>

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

FileKind Information::kind() const {
    return kind_from_attributes(attributes(), reparse_tag);
}

Result<Information, IoError> information(const FileHandle& file) {
    Information seen;
    if (!::GetFileInformationByHandle(handle_of(file), &seen.data)) return Err{last_error()};
    if (seen.is_reparse_point()) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(handle_of(file), FileAttributeTagInfo, &tag,
                                            sizeof tag)) {
            return Err{last_error()};
        }
        seen.reparse_tag = tag.ReparseTag;
    }
    return seen;
}

FileInfo info_from(const Information& seen, bool followed) {
    FileInfo info;
    info.kind = seen.kind();
    // What a followed link leads to is what counts; a link that the system opened as itself all
    // the same (one it does not follow) is still told apart by its folder bit.
    if (followed && info.kind == FileKind::link) {
        info.kind = kind_from_attributes(
            seen.attributes() & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT), 0);
    }
    const BY_HANDLE_FILE_INFORMATION& data = seen.data;
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.modified_ms = modified_ms_from_file_time(file_time_value(data.ftLastWriteTime));
    info.names = data.nNumberOfLinks;
    return info;
}

namespace {

// Whether two open handles stand for the same file: the volume and the file's number, in the
// 128-bit form where the file system gives one (ReFS numbers need all of it).
Result<bool, IoError> same_file(const FileHandle& a, const FileHandle& b) {
    FILE_ID_INFO ida{};
    FILE_ID_INFO idb{};
    if (::GetFileInformationByHandleEx(handle_of(a), FileIdInfo, &ida, sizeof ida) &&
        ::GetFileInformationByHandleEx(handle_of(b), FileIdInfo, &idb, sizeof idb)) {
        return ida.VolumeSerialNumber == idb.VolumeSerialNumber &&
               std::equal(std::begin(ida.FileId.Identifier), std::end(ida.FileId.Identifier),
                          std::begin(idb.FileId.Identifier));
    }
    auto sa = information(a);
    if (!sa) return Err{sa.error()};
    auto sb = information(b);
    if (!sb) return Err{sb.error()};
    return sa->data.dwVolumeSerialNumber == sb->data.dwVolumeSerialNumber &&
           sa->data.nFileIndexHigh == sb->data.nFileIndexHigh &&
           sa->data.nFileIndexLow == sb->data.nFileIndexLow;
}

}  // namespace

Result<FileHandle, IoError> open_content(const std::filesystem::path& path,
                                         const FileHandle& itself, DWORD access, DWORD share) {
    FileHandle content =
        own_handle(::CreateFileW(system_path(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!content.is_open()) return Err{last_error()};
    auto same = same_file(itself, content);
    if (!same) return Err{same.error()};
    if (!*same) return Err{windows_error(kStoppedOnLink)};
    return content;
}

// Opens what stands at the path itself: a link in its last part is opened as the link, never
// followed (FILE_FLAG_OPEN_REPARSE_POINT); a folder is opened as well.
FileHandle open_itself(const std::filesystem::path& path, DWORD access, DWORD share) {
    return own_handle(
        ::CreateFileW(system_path(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::optional<std::wstring> sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return std::nullopt;
    std::wstring result = text;
    ::LocalFree(text);
    return result;
}

Result<std::unique_ptr<std::uint64_t[]>, DWORD> process_token_record(
    TOKEN_INFORMATION_CLASS which) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return Err{::GetLastError()};
    const FileHandle owned = own_handle(token);
    DWORD needed = 0;
    ::GetTokenInformation(token, which, nullptr, 0, &needed);
    if (needed == 0) return Err{::GetLastError()};
    auto buffer = std::make_unique<std::uint64_t[]>(needed / sizeof(std::uint64_t) + 1);
    if (!::GetTokenInformation(token, which, buffer.get(), needed, &needed)) {
        return Err{::GetLastError()};
    }
    return buffer;
}

Result<std::wstring, DWORD> own_account() {
    auto record = process_token_record(TokenUser);
    if (!record) return Err{record.error()};
    auto account = sid_text(reinterpret_cast<const TOKEN_USER*>(record->get())->User.Sid);
    if (!account) return Err{::GetLastError()};
    return std::move(*account);
}

OwnerOnly::OwnerOnly(Kind kind) {
    auto account = own_account();
    if (!account) {
        error_ = account.error();
        return;
    }
    // The account owns it, also when the process is an administrator's, whose new files the
    // system would otherwise give to the Administrators group. Full access for the account and
    // for the system ("SY"), on a folder inherited by files and folders made inside ("OICI");
    // "P" keeps the folder above from adding its own grants.
    const std::wstring inherit = kind == Kind::folder ? L"OICI" : L"";
    const std::wstring text = L"O:" + *account + L"D:P(A;" + inherit + L";FA;;;" + *account +
                              L")(A;" + inherit + L";FA;;;SY)";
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

Result<void, IoError> OwnerOnly::apply_to(const FileHandle& file) {
    if (descriptor_ == nullptr) return Err{windows_error(error_)};
    // The access list alone, marked so that nothing from the folder above is added to it; the
    // call changes nothing below the folder.
    if (!::SetKernelObjectSecurity(handle_of(file),
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   descriptor_)) {
        return Err{last_error()};
    }
    return ok;
}

// Creates a file under a name that was free: CREATE_NEW refuses any name that is taken, and with
// FILE_FLAG_OPEN_REPARSE_POINT a link there is never followed, so the content can only ever go
// into a new file.
Result<FileHandle, IoError> create_new_file(const std::filesystem::path& path, DWORD access,
                                            SECURITY_ATTRIBUTES* security) {
    FileHandle file = own_handle(
        ::CreateFileW(system_path(path).c_str(), access, FILE_SHARE_READ, security, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.is_open()) return Err{last_error()};
    return file;
}

namespace {

// The answers of a call that the file system does not offer (an older Windows, FAT, a network
// share, Wine).
bool is_unsupported(DWORD code) {
    return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
           code == ERROR_INVALID_FUNCTION;
}

// A handle with which the read-only mark of an open file may be changed, when the file carries
// the mark and has no other name: the mark belongs to the content, and so to every name it has,
// which may lie outside the launcher's folders. Not open otherwise, and not for a folder, whose
// mark Windows does not honour.
FileHandle read_only_marks(const FileHandle& file) {
    FileHandle marks = own_handle(
        ::ReOpenFile(handle_of(file), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!marks.is_open()) return {};
    auto seen = information(marks);
    if (!seen || (seen->attributes() & FILE_ATTRIBUTE_READONLY) == 0 ||
        (seen->attributes() & FILE_ATTRIBUTE_DIRECTORY) != 0 || seen->data.nNumberOfLinks != 1) {
        return {};
    }
    return marks;
}

// Puts the read-only mark on or takes it off, leaving every other attribute and the times as
// they are.
bool set_read_only(const FileHandle& marks, bool read_only) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handle_of(marks), FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    // The attributes that the call may set; a time of 0 leaves that time as it is.
    constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attributes = basic.FileAttributes & kSettable;
    attributes = read_only ? attributes | FILE_ATTRIBUTE_READONLY
                           : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    FILE_BASIC_INFO change{};
    change.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(handle_of(marks), FileBasicInfo, &change, sizeof change);
}

bool mark_for_deletion(const FileHandle& file) {
    FILE_DISPOSITION_INFO classic{TRUE};
    return ::SetFileInformationByHandle(handle_of(file), FileDispositionInfo, &classic,
                                        sizeof classic);
}

}  // namespace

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
    if (!is_unsupported(code)) return Err{windows_error(code)};
    if (mark_for_deletion(file)) return ok;
    // The classic delete refuses a read-only file (access denied): the mark goes first.
    const IoError refused = last_error();
    if (refused.code != ERROR_ACCESS_DENIED) return Err{refused};
    const FileHandle marks = read_only_marks(file);
    if (!marks.is_open() || !set_read_only(marks, false)) return Err{refused};
    if (mark_for_deletion(file)) return ok;
    const IoError again = last_error();
    (void)set_read_only(marks, true);
    return Err{again};
}

// Removes the file or link at the path as a name of its own; a folder is refused. Nothing there
// is notFound.
Result<void, IoError> remove_name(const std::filesystem::path& path) {
    FileHandle file = open_itself(path, DELETE | FILE_READ_ATTRIBUTES);
    if (!file.is_open()) return Err{last_error()};
    auto seen = information(file);
    if (!seen) return Err{seen.error()};
    if (seen->kind() == FileKind::folder) return Err{windows_error(kIsAFolder)};
    return delete_opened(file);
}

// Like remove_name, but nothing there is success.
Result<void, IoError> clear_name(const std::filesystem::path& path) {
    auto removed = remove_name(path);
    if (!removed && removed.error().kind == IoErrorClass::notFound) return ok;
    return removed;
}

Result<void, IoError> remove_folder(const std::filesystem::path& path) {
    FileHandle folder = open_itself(path, DELETE | FILE_READ_ATTRIBUTES);
    if (!folder.is_open()) return Err{last_error()};
    auto seen = information(folder);
    if (!seen) return Err{seen.error()};
    if (seen->kind() != FileKind::folder) return Err{windows_error(ERROR_DIRECTORY)};
    return delete_opened(folder);
}

InTheWay in_the_way(DWORD attributes, DWORD reparse_tag) {
    switch (kind_from_attributes(attributes, reparse_tag)) {
        case FileKind::link:
        case FileKind::other:
            return InTheWay::name;
        case FileKind::regular:
            return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? InTheWay::readOnlyFile
                                                               : InTheWay::refusal;
        case FileKind::folder:
            break;
    }
    return InTheWay::refusal;
}

namespace {

bool move_replacing(const std::wstring& from, const std::wstring& to) {
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The rename that replaces a read-only file without touching its mark (FILE_RENAME_INFO_EX with
// REPLACE_IF_EXISTS, POSIX_SEMANTICS and IGNORE_READONLY_ATTRIBUTE), where the file system has
// it. The destination is given in the system's own form ("\??\"), which the call takes as it
// stands; a path that is not full cannot be.
Result<void, IoError> rename_ignoring_read_only(const std::filesystem::path& from,
                                                const std::wstring& to) {
    constexpr std::wstring_view kVerbatim = L"\\\\?\\";
    if (!to.starts_with(kVerbatim)) return Err{windows_error(ERROR_NOT_SUPPORTED)};
    const std::wstring target = L"\\??\\" + to.substr(kVerbatim.size());
    const FileHandle source = open_itself(from, DELETE | SYNCHRONIZE);
    if (!source.is_open()) return Err{last_error()};

    const std::size_t bytes = target.size() * sizeof(wchar_t);
    const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t);
    const auto buffer = std::make_unique<std::uint64_t[]>(size / sizeof(std::uint64_t) + 1);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
    info->Flags = 0x1 | 0x2 | 0x40;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::copy(target.begin(), target.end(), info->FileName);
    constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    if (!::SetFileInformationByHandle(handle_of(source), kRenameInfoEx, info,
                                      static_cast<DWORD>(size))) {
        return Err{last_error()};
    }
    return ok;
}

// Replaces the read-only file that `there` (opened as itself at the destination) stands for.
// Where the rename cannot ignore the mark, a file with no other name loses it first, and gets
// it back when the rename fails all the same; one with other names keeps it, and the refusal
// stands.
Result<void, IoError> replace_read_only(const std::filesystem::path& from,
                                        const std::filesystem::path& to, FileHandle there,
                                        const Information& seen, const IoError& refused) {
    const std::wstring source = system_path(from);
    const std::wstring destination = system_path(to);
    auto renamed = rename_ignoring_read_only(from, destination);
    if (renamed || !is_unsupported(static_cast<DWORD>(renamed.error().code))) return renamed;

    FileHandle marks = read_only_marks(there);
    if (!marks.is_open() || !set_read_only(marks, false)) return Err{refused};
    // Windows will not rename onto a file that is open, ours included.
    (void)marks.close();
    (void)there.close();
    if (move_replacing(source, destination)) return ok;
    const IoError again = last_error();
    // The mark goes back on the file it was taken from, and on no other that stands there now.
    const FileHandle back = open_itself(to, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    const auto now = back.is_open() ? information(back) : Err{again};
    if (now && now->data.dwVolumeSerialNumber == seen.data.dwVolumeSerialNumber &&
        now->data.nFileIndexHigh == seen.data.nFileIndexHigh &&
        now->data.nFileIndexLow == seen.data.nFileIndexLow) {
        (void)set_read_only(back, true);
    }
    return Err{again};
}

}  // namespace

// A link at the destination, or another name of its own, is removed first, since Windows will
// not rename onto anything that carries a folder's mark; a read-only file there is replaced
// all the same.
Result<void, IoError> rename_name(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    if (move_replacing(system_path(from), system_path(to))) return ok;
    const IoError refused = last_error();
    if (refused.code != ERROR_ACCESS_DENIED && refused.code != ERROR_ALREADY_EXISTS) {
        return Err{refused};
    }
    FileHandle there = open_itself(to, DELETE | FILE_READ_ATTRIBUTES);
    if (!there.is_open()) return Err{refused};
    auto seen = information(there);
    if (!seen) return Err{refused};
    switch (in_the_way(seen->attributes(), seen->reparse_tag)) {
        case InTheWay::refusal:
            return Err{refused};
        case InTheWay::readOnlyFile:
            return replace_read_only(from, to, std::move(there), *seen, refused);
        case InTheWay::name:
            break;
    }
    if (auto removed = delete_opened(there); !removed) return removed;
    (void)there.close();  // the name goes when the last handle does
    if (!move_replacing(system_path(from), system_path(to))) return Err{last_error()};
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
    FileHandle file =
        own_handle(::CreateFileW(system_path(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.is_open()) return Err{last_error()};
    auto seen = information(file);
    if (!seen) return Err{seen.error()};
    if ((seen->attributes() & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Err{windows_error(kIsAFolder)};
    }
    return file;
}

bool flushes_as_written(Durability durability) {
    // A flush of the file system cannot be had without an administrator's rights here, so a
    // file that it should bring to the disk is flushed as it is written.
    return durability == Durability::synced || durability == Durability::byFileSystemFlush;
}

// Finishes a written file: its bytes on the disk when asked, then closed, each failure reported.
Result<void, IoError> finish_written(FileHandle& file, Durability durability) {
    if (flushes_as_written(durability) && !::FlushFileBuffers(handle_of(file))) {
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

// Held without sharing deletion, the folder cannot be renamed or removed meanwhile.
Result<FileHandle, IoError> hold_folder(const std::filesystem::path& path, bool follow) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    FileHandle folder = own_handle(
        ::CreateFileW(system_path(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                      kShareNoDelete, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!folder.is_open()) return Err{last_error()};
    auto seen = information(folder);
    if (!seen) return Err{seen.error()};
    const bool usable = follow ? (seen->attributes() & FILE_ATTRIBUTE_DIRECTORY) != 0
                               : seen->kind() == FileKind::folder;
    if (!usable) return Err{windows_error(ERROR_PATH_NOT_FOUND)};
    return folder;
}

Result<FileHandle, IoError> step_down(const std::filesystem::path& path, Walk walk) {
    // A few rounds allow for a name that changes under the walk.
    for (int round = 0; round < 4; ++round) {
        auto next = hold_folder(path, false);
        if (next || walk == Walk::existing) return next;
        FileHandle there = open_itself(path, DELETE | FILE_READ_ATTRIBUTES);
        if (!there.is_open()) {
            const IoError missing = last_error();
            if (missing.kind != IoErrorClass::notFound) return Err{missing};
            if (!::CreateDirectoryW(system_path(path).c_str(), nullptr) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS) {
                return Err{last_error()};
            }
            continue;
        }
        auto seen = information(there);
        if (!seen) return Err{seen.error()};
        // Only a link is replaced by a folder; a file, or whatever else is no link, refuses.
        if (seen->kind() != FileKind::link) return Err{next.error()};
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
