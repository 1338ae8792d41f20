#pragma once

// Reading a flag from the registry in both of its views, and the text values of the current
// user's part of the registry.

#include <string_view>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn::win32 {

// Where a flag is looked for: a key under HKEY_LOCAL_MACHINE and the name of its value.
struct RegistryFlag {
    std::wstring_view key;
    std::wstring_view value;
};

// True when the value is a 32-bit number of exactly four bytes (REG_DWORD, or
// REG_DWORD_BIG_ENDIAN read big-endian) equal to 1 in the 64-bit view of the registry, or else
// in its 32-bit view. A key that does not open, a value of another type or length and every
// read error count as not set.
bool registry_flag_is_set(const RegistryFlag& flag);

// A value under HKEY_CURRENT_USER: the path of its key and its name. That part of the registry
// is the same in both views.
struct UserRegistryValue {
    std::wstring_view key;
    std::wstring_view name;
};

// Stores the text as a text value (REG_SZ, taken as it stands, no variables expanded), creating
// the key when it is missing; a value of that name is replaced whole, whatever its type. The text
// holds no zero character. Failures carry the system's error number and text.
Result<void, IoError> write_user_registry_text(const UserRegistryValue& value,
                                               std::wstring_view text);

// Deletes the value; a value or key that does not exist counts as deleted.
Result<void, IoError> delete_user_registry_value(const UserRegistryValue& value);

}  // namespace quarn::win32
