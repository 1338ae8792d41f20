#include <windows.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/win32/wide.h"
#include "support/environment.h"

// The Windows body of ScopedEnvironment. It changes the process's own environment block, which
// Windows' calls read and started programs inherit; the C runtime's narrow copy is left alone,
// since the launcher's Windows code never reads it.

namespace quarn::test {

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    const std::wstring wide = win32::utf8_to_wide(name_);
    std::vector<wchar_t> buffer(32768);
    const DWORD n =
        ::GetEnvironmentVariableW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n > 0 && n < buffer.size()) {
        previous_ = win32::wide_to_utf8(std::wstring_view(buffer.data(), n));
    } else if (n == 0 && ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
        previous_ = std::string();
    }
    if (!set(name_, value)) {
        throw std::runtime_error("cannot change the environment variable " + name_);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    (void)set(name_, previous_);
}

bool ScopedEnvironment::set(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wide = win32::utf8_to_wide(name);
    if (!value) return ::SetEnvironmentVariableW(wide.c_str(), nullptr) != 0;
    return ::SetEnvironmentVariableW(wide.c_str(), win32::utf8_to_wide(*value).c_str()) != 0;
}

}  // namespace quarn::test
