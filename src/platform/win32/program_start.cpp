#include "platform/win32/program_start.h"
// objbase.h and shellapi.h need windows.h first.
#include <objbase.h>
#include <shellapi.h>

#include "platform/win32/command_line.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_ops.h"
#include "platform/win32/handle.h"

namespace quarn::win32 {

std::optional<DWORD> program_file_refusal(DWORD attributes, DWORD reparse_tag, DWORD names) {
    switch (kind_from_attributes(attributes, reparse_tag)) {
        case FileKind::regular:
            break;
        case FileKind::link:
            return kStoppedOnLink;
        case FileKind::folder:
        case FileKind::other:
            return ERROR_ACCESS_DENIED;
    }
    if (names != 1) return ERROR_TOO_MANY_LINKS;
    return std::nullopt;
}

Result<FileHandle, IoError> hold_program_file(const std::filesystem::path& program) {
    // Opened for reading: Windows keeps the sharing of a handle only when it may read, write or
    // delete, and the system's own open of the program (reading and executing, sharing reads)
    // goes with it.
    FileHandle file = open_itself(program, FILE_READ_DATA | FILE_READ_ATTRIBUTES, kShareNoDelete);
    if (!file.is_open()) return Err{last_windows_error()};
    auto seen = information(file);
    if (!seen) return Err{seen.error()};
    if (const auto refusal = program_file_refusal(seen->attributes(), seen->reparse_tag,
                                                  seen->data.nNumberOfLinks)) {
        return Err{windows_error(*refusal)};
    }
    return file;
}

Result<FileHandle, IoError> start_through_shell(const std::wstring& program,
                                                const std::vector<std::wstring>& arguments,
                                                const std::optional<std::wstring>& working_folder) {
    const std::wstring parameters = argument_line(arguments);
    // The shell may hand the start to extensions of its own, which need COM on this thread.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The process's handle is kept, the start is over when the call returns, and a failure is an
    // error value rather than a message box.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = working_folder ? working_folder->c_str() : nullptr;
    info.nShow = SW_SHOWNORMAL;
    const bool started = ::ShellExecuteExW(&info);
    const DWORD code = ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (!started) return Err{windows_error(code)};
    // A start that the shell handed to a program already running has no process of its own.
    if (info.hProcess == nullptr) return Err{windows_error(ERROR_INVALID_HANDLE)};
    return own_handle(info.hProcess);
}

}  // namespace quarn::win32
