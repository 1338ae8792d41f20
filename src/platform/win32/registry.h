#pragma once

// Reading a flag from the registry in both of its views.

#include <string_view>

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

}  // namespace quarn::win32
