#include <windows.h>
// aclapi.h and sddl.h need windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <string>

#include "platform/folders.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_ops.h"
#include "platform/win32/handle.h"
#include "platform/win32/path_forms.h"

namespace quarn {
namespace {

// The system's temporary folder for the user (TMP, TEMP or the user's profile), without its
// closing separator; none when the system names none that is a full path.
std::optional<std::filesystem::path> temporary_folder() {
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    std::wstring text(buffer, n > 0 && n <= MAX_PATH + 1 ? n : 0);
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    if (!win32::is_full_windows_path(text)) return std::nullopt;
    return std::filesystem::path(text);
}

// The Windows folder, where a user may not create anything.
std::filesystem::path windows_folder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT n = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return std::filesystem::path(L"C:\\Windows");
    return std::filesystem::path(std::wstring(buffer, n));
}

// The owner of an open file or folder (opened with READ_CONTROL), in text form.
std::optional<std::wstring> owner_of(const FileHandle& folder) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(win32::handle_of(folder), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                          &owner, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::wstring> text = win32::sid_text(owner);
    ::LocalFree(descriptor);
    return text;
}

// Whether the folder is a folder of this user's own, closed to everybody else. It is opened
// without following a link, and everything is judged on what was opened, so that no link can
// stand in for it between the check and the use: it must be a folder (not a link, not a file)
// that this user owns. Its access list is then set to the user's and the system's grants
// alone, as a private folder of ours is made, so that one which was opened to others is closed
// again.
bool is_own_private_folder(const std::filesystem::path& folder, const std::wstring& account) {
    const FileHandle opened =
        win32::open_itself(folder, FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC);
    if (!opened.is_open()) return false;
    const auto seen = win32::information(opened);
    if (!seen || seen->kind() != FileKind::folder) return false;
    if (owner_of(opened) != account) return false;
    win32::OwnerOnly owner_only(win32::OwnerOnly::Kind::folder);
    return static_cast<bool>(owner_only.apply_to(opened));
}

// The folder "quarn-<the user's SID>" in the user's temporary folder, created private when
// missing; none unless it passes is_own_private_folder. The temporary folder may be shared
// (C:\Temp), where another user may have taken the name first.
std::optional<std::filesystem::path> private_temporary_folder() {
    const auto temporary = temporary_folder();
    const auto account = win32::own_account();
    if (!temporary || !account) return std::nullopt;
    const std::filesystem::path folder = *temporary / (L"quarn-" + *account);
    const auto made = create_private_folder(folder);
    if (!made && made.error().code != ERROR_ALREADY_EXISTS) return std::nullopt;
    if (!is_own_private_folder(folder, *account)) return std::nullopt;
    return folder;
}

}  // namespace

std::filesystem::path user_data_folder() {
    // An empty or relative value counts as unset, since it would make the place depend on the
    // folder the launcher happened to start in.
    if (const auto local = win32::environment_variable(L"LOCALAPPDATA")) {
        if (win32::is_full_windows_path(*local)) return std::filesystem::path(*local);
    }
    if (auto own = private_temporary_folder()) return *own;
    return windows_folder();
}

Result<std::vector<FolderEntry>, IoError> list_folder(const std::filesystem::path& folder,
                                                      FolderLink link) {
    // The folder is listed through the handle that was opened and looked at, so that what is
    // listed is the folder that was judged, never one that a link put in its place since.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                        (link == FolderLink::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    FileHandle opened = win32::own_handle(::CreateFileW(
        win32::system_path(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
        win32::kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!opened.is_open()) return Err{win32::last_windows_error()};
    const auto seen = win32::information(opened);
    if (!seen) return Err{seen.error()};
    switch (seen->kind()) {
        case FileKind::folder:
            break;
        case FileKind::link:
            return Err{win32::windows_error(win32::kStoppedOnLink)};
        case FileKind::regular:
        case FileKind::other:
            return Err{win32::windows_error(ERROR_DIRECTORY)};
    }
    // A cloud folder opened as itself is listed through its filter, which knows its content.
    if (link == FolderLink::refuse && seen->is_reparse_point()) {
        auto content = win32::open_content(folder, opened, FILE_LIST_DIRECTORY, win32::kShareAll);
        if (!content) return Err{content.error()};
        opened = std::move(*content);
    }

    auto names = win32::list_names(opened);
    if (!names) return Err{names.error()};
    std::vector<FolderEntry> entries;
    entries.reserve(names->size());
    for (const std::wstring& name : *names) {
        const std::filesystem::path path(name);
        entries.push_back(FolderEntry{path, link_info(folder / path)});
    }
    return entries;
}

}  // namespace quarn
