/*
 * Reads a flag from HKEY_LOCAL_MACHINE and writes or deletes text values under HKEY_CURRENT_USER.
 * The flag reader opens the key once for each registry view and takes a value only when it is
 * exactly four bytes of a DWORD type. The writer creates the key on demand. Each failure is turned
 * into an error value from the status the registry call returns.
 */
#include "platform/win32/registry.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/win32/errors.h"

namespace quarn::win32 {
namespace {

// The value as a 32-bit number in one view of the registry (KEY_WOW64_64KEY or
// KEY_WOW64_32KEY), or none when it cannot be read as one.
std::optional<std::uint32_t> read_number(const RegistryFlag& flag, REGSAM view) {
    // Copies of the views, because the registry calls need zero-terminated strings and a
    // string_view need not end with one.
    const std::wstring key(flag.key);
    const std::wstring value(flag.value);
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &opened) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    // Exactly four bytes: a longer value does not fit, so the query fails and the value counts as
    // no number.
    std::uint8_t bytes[4] = {};
    DWORD size = sizeof bytes;
    const LSTATUS read = ::RegQueryValueExW(opened, value.c_str(), nullptr, &type, bytes, &size);
    ::RegCloseKey(opened);
    // The size check also rejects a shorter value, such as a two-byte binary value whose bytes
    // would fit.
    if (read != ERROR_SUCCESS || size != sizeof bytes) return std::nullopt;
    if (type == REG_DWORD_LITTLE_ENDIAN) {
        // Built byte by byte, so the result does not depend on the machine's byte order. For
        // example, the bytes 01 00 00 00 give 1 here, but give 0x01000000 when read big-endian
        // below.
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
    // The 32-bit view is read only when the 64-bit view does not give 1. A key missing from the
    // 64-bit view but holding 1 in the 32-bit view is therefore set.
    if (read_number(flag, KEY_WOW64_64KEY) == 1u) return true;
    return read_number(flag, KEY_WOW64_32KEY) == 1u;
}

Result<void, IoError> write_user_registry_text(const UserRegistryValue& value,
                                               std::wstring_view text) {
    const std::wstring key(value.key);
    const std::wstring name(value.name);
    const std::wstring data(text);
    HKEY opened = nullptr;
    LSTATUS status =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, &opened, nullptr);
    // The registry functions return their status rather than setting the last error, so the status
    // itself becomes the error.
    if (status != ERROR_SUCCESS) return Err{windows_error(static_cast<std::uint32_t>(status))};
    // The stored text ends with its zero character, as readers of REG_SZ expect.
    status = ::RegSetValueExW(opened, name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(opened);
    if (status != ERROR_SUCCESS) return Err{windows_error(static_cast<std::uint32_t>(status))};
    return ok;
}

Result<void, IoError> delete_user_registry_value(const UserRegistryValue& value) {
    const std::wstring key(value.key);
    const std::wstring name(value.name);
    const LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str());
    // ERROR_FILE_NOT_FOUND is the answer both for a missing value and for a missing key.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return ok;
    return Err{windows_error(static_cast<std::uint32_t>(status))};
}

}  // namespace quarn::win32
