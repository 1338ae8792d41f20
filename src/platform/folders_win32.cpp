#include <windows.h>

#include <string>

#include "platform/folders.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_ops.h"
#include "platform/win32/handle.h"
#include "platform/win32/path_forms.h"

namespace quarn {
namespace {

// The system's temporary folder for the user (TMP, TEMP or the user's profile), without its
// closing separator.
std::filesystem::path temporary_folder() {
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    std::wstring text(buffer, n > 0 && n <= MAX_PATH + 1 ? n : 0);
    if (text.empty()) {
        // No temporary folder at all: the Windows folder, where a user may not create files,
        // so that nothing lands in a place of somebody else's choosing.
        const UINT w = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
        text.assign(buffer, w > 0 && w <= MAX_PATH ? w : 0);
    }
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    return std::filesystem::path(text);
}

}  // namespace

std::filesystem::path user_data_folder() {
    // An empty or relative value counts as unset, since it would make the place depend on the
    // folder the launcher happened to start in.
    if (const auto local = win32::environment_variable(L"LOCALAPPDATA")) {
        if (win32::is_full_windows_path(*local)) return std::filesystem::path(*local);
    }
    return temporary_folder();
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
