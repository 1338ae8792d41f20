/*
 * Tests how the launcher decides whether the required runtime is installed from the registry. The
 * first test writes an "Installed" value into the 64-bit and 32-bit views of a scratch key and
 * expects the flag to be set only where at least one view holds a REG_DWORD of exactly four bytes
 * equal to 1, or the big-endian form of 1. The second reads the machine's real runtimes key by the
 * same rule and only requires is_prereq_runtime_missing to agree with what it finds.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "platform/prereq.h"
#include "platform/win32/registry.h"
#include "support/win32/windows_support.h"

namespace quarn {
namespace {

using test::ScopedRegistryKey;

// A stored value: its type and bytes, or none when the view holds no such value.
struct Stored {
    DWORD type;
    // The raw value bytes, written unchanged, so a size or byte order that does not fit the type
    // can be stored as well.
    std::vector<BYTE> bytes;
};

std::vector<BYTE> little(DWORD value) {
    // Least significant byte first, so little(1) is {1, 0, 0, 0}; the "big-endian" rows rely on
    // this order being wrong for their type.
    return {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
}

TEST(PrereqWindows, ReadsTheFlagInThe64BitViewAndThenThe32BitView) {
    auto key = ScopedRegistryKey::create();
    // When no key can be made the whole test is skipped rather than failed.
    if (!key) GTEST_SKIP() << "keys under HKEY_LOCAL_MACHINE need an administrator";
    struct Case {
        const char* name;
        std::optional<Stored> view64;
        std::optional<Stored> view32;
        bool set;
    };
    const Case cases[] = {
        {"1 in the 64-bit view", Stored{REG_DWORD, little(1)}, std::nullopt, true},
        {"1 in the 64-bit view, 0 in the 32-bit view", Stored{REG_DWORD, little(1)},
         Stored{REG_DWORD, little(0)}, true},
        {"0 in the 64-bit view, 1 in the 32-bit view", Stored{REG_DWORD, little(0)},
         Stored{REG_DWORD, little(1)}, true},
        {"only the 32-bit view", std::nullopt, Stored{REG_DWORD, little(1)}, true},
        {"0 in both", Stored{REG_DWORD, little(0)}, Stored{REG_DWORD, little(0)}, false},
        {"2 is not 1", Stored{REG_DWORD, little(2)}, std::nullopt, false},
        {"big-endian 1", Stored{REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}}, std::nullopt, true},
        {"big-endian bytes of a little-endian 1", Stored{REG_DWORD_BIG_ENDIAN, little(1)},
         std::nullopt, false},
        {"stored as text", Stored{REG_SZ, {'1', 0, 0, 0}}, std::nullopt, false},
        {"a 64-bit number", Stored{REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}}, std::nullopt, false},
        {"four bytes of binary", Stored{REG_BINARY, little(1)}, std::nullopt, false},
        {"a DWORD of three bytes", Stored{REG_DWORD, {1, 0, 0}}, std::nullopt, false},
        {"a DWORD of five bytes", Stored{REG_DWORD, {1, 0, 0, 0, 0}}, std::nullopt, false},
        {"text in the 64-bit view, 1 in the 32-bit view", Stored{REG_SZ, {'1', 0, 0, 0}},
         Stored{REG_DWORD, little(1)}, true},
        {"neither view", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key->remove(L"Installed");
        if (c.view64) {
            ASSERT_TRUE(key->set(KEY_WOW64_64KEY, L"Installed", c.view64->type, c.view64->bytes));
        }
        if (c.view32) {
            ASSERT_TRUE(key->set(KEY_WOW64_32KEY, L"Installed", c.view32->type, c.view32->bytes));
        }
        // One view holding a valid 1 is enough, whatever the other view holds or whether it holds
        // anything at all.
        EXPECT_EQ(win32::registry_flag_is_set({key->path(), L"Installed"}), c.set);
    }
    // A key that does not exist reads as an unset flag, not as an error.
    EXPECT_FALSE(win32::registry_flag_is_set({key->path() + L"\\missing", L"Installed"}));
}

TEST(PrereqWindows, TheRuntimesKeyDecides) {
    // What the machine holds is not the test's to change: the answer must only agree with it.
    HKEY opened = nullptr;
    bool recorded = false;
    // Both views are read because the flag counts as recorded if either of them holds it.
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64", 0,
                            KEY_READ | view, &opened) != ERROR_SUCCESS) {
            continue;
        }
        DWORD type = 0;
        DWORD value = 0;
        // A four-byte buffer means a longer value is not read successfully, so only a four-byte
        // value can count.
        DWORD size = sizeof value;
        if (::RegQueryValueExW(opened, L"Installed", nullptr, &type,
                               reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
            type == REG_DWORD && size == 4 && value == 1) {
            recorded = true;
        }
        ::RegCloseKey(opened);
    }
    // The runtime counts as missing exactly when neither view recorded it.
    EXPECT_EQ(is_prereq_runtime_missing(), !recorded);
}

}  // namespace
}  // namespace quarn
