/*
 * Bodies of the two helpers from handle.h: classifying a path by its attributes and reparse tag,
 * and reading an environment variable from the process block with a buffer that grows.
 */
#include "platform/win32/handle.h"

namespace quarn::win32 {

// Reparse checks come first, so a junction, which also carries the directory attribute, is a link;
// other reparse points fall through to the attribute checks.
FileKind kind_from_attributes(DWORD attributes, DWORD reparse_tag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (reparse_tag == kAppExecutionLinkTag) return FileKind::other;
        if (IsReparseTagNameSurrogate(reparse_tag)) return FileKind::link;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::other;
    return FileKind::regular;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n =
            ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        // A 300-character value first returns 301 for the 256 buffer; after resizing, the call
        // returns 300.
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // n counts the terminating NUL when the buffer was too small
    }
}

}  // namespace quarn::win32
