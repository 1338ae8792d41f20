#include "platform/win32/registry.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quarn::win32 {
namespace {

// The value as a 32-bit number in one view of the registry (KEY_WOW64_64KEY or
// KEY_WOW64_32KEY), or none when it cannot be read as one.
std::optional<std::uint32_t> read_number(const RegistryFlag& flag, REGSAM view) {
    const std::wstring key(flag.key);
    const std::wstring value(flag.value);
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &opened) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    std::uint8_t bytes[4] = {};
    DWORD size = sizeof bytes;
    const LSTATUS read = ::RegQueryValueExW(opened, value.c_str(), nullptr, &type, bytes, &size);
    ::RegCloseKey(opened);
    if (read != ERROR_SUCCESS || size != sizeof bytes) return std::nullopt;
    if (type == REG_DWORD_LITTLE_ENDIAN) {
        return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
               static_cast<std::uint32_t>(bytes[2]) << 16 |
               static_cast<std::uint32_t>(bytes[3]) << 24;
    }
    if (type == REG_DWORD_BIG_ENDIAN) {
        return static_cast<std::uint32_t>(bytes[3]) | static_cast<std::uint32_t>(bytes[2]) << 8 |
               static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[0]) << 24;
    }
    return std::nullopt;
}

}  // namespace

bool registry_flag_is_set(const RegistryFlag& flag) {
    if (read_number(flag, KEY_WOW64_64KEY) == 1u) return true;
    return read_number(flag, KEY_WOW64_32KEY) == 1u;
}

}  // namespace quarn::win32
