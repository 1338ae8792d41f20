#include <gtest/gtest.h>
#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/win32/wide.h"
#include "support/environment.h"
#include "support/scratch.h"
#include "support/win32/windows_support.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TempFolder;

// The folder of the user's own in the temporary folder that stands in for LOCALAPPDATA.
fs::path private_folder_in(const fs::path& temporary) {
    return temporary / win32::utf8_to_wide("quarn-" + test::own_account_sid());
}

TEST(DataFolderWindows, TakesLocalAppDataWhenItIsAFullPathElseAPrivateTemporaryFolder) {
    TempFolder tmp;
    const std::string temporary = win32::wide_to_utf8(tmp.path().native());
    ScopedEnvironment tmp_variable("TMP", temporary);
    ScopedEnvironment temp_variable("TEMP", temporary);
    struct Case {
        std::optional<std::string> local;
        std::optional<std::string> expected;  // none: the private folder in the temporary one
    };
    const Case cases[] = {
        {"C:\\Users\\ana\\AppData\\Local", "C:\\Users\\ana\\AppData\\Local"},
        {"\\\\server\\profiles\\ana\\Local", "\\\\server\\profiles\\ana\\Local"},
        {"D:/Data", "D:/Data"},
        {"C:AppData", std::nullopt},
        {"\\Users\\ana", std::nullopt},
        {"AppData\\Local", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        ScopedEnvironment local("LOCALAPPDATA", c.local);
        const fs::path expected =
            c.expected ? fs::path(win32::utf8_to_wide(*c.expected)) : private_folder_in(tmp.path());
        EXPECT_EQ(user_data_folder(), expected) << c.local.value_or("<unset>");
    }
}

// Without LOCALAPPDATA the data folder lies in the temporary folder, which may be shared with
// other users (C:\Temp): whoever made a folder under the name first could plant the settings
// that choose the program the launcher starts. Wine keeps no owner but the user's, so a folder
// that another user owns cannot be made here; the rest can.
TEST(DataFolderWindows, TheTemporaryFallbackIsAFolderOfTheUsersOwnAndTheirsAlone) {
    TempFolder tmp;
    const std::string temporary = win32::wide_to_utf8(tmp.path().native());
    ScopedEnvironment tmp_variable("TMP", temporary);
    ScopedEnvironment temp_variable("TEMP", temporary);
    ScopedEnvironment local("LOCALAPPDATA", std::nullopt);
    const fs::path own = private_folder_in(tmp.path());
    std::vector<std::string> alone{test::own_account_sid(), "S-1-5-18"};
    std::sort(alone.begin(), alone.end());
    const auto grantees = [](const fs::path& path) {
        auto list = test::access_list(path).grantees;
        std::sort(list.begin(), list.end());
        return list;
    };

    // Made afresh, for the user and the system alone.
    EXPECT_EQ(user_data_folder(), own);
    ASSERT_TRUE(fs::is_directory(own));
    EXPECT_EQ(grantees(own), alone);
    EXPECT_EQ(user_data_folder(), own) << "found again";

    // A folder of the user's that was opened to everybody is closed again before it is used.
    fs::remove(own);
    SECURITY_ATTRIBUTES open_to_all{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open_to_all.lpSecurityDescriptor, nullptr));
    ASSERT_TRUE(::CreateDirectoryW(own.c_str(), &open_to_all));
    ::LocalFree(open_to_all.lpSecurityDescriptor);
    ASSERT_NE(grantees(own), alone);
    EXPECT_EQ(user_data_folder(), own);
    EXPECT_EQ(grantees(own), alone);

    // A file in its place is never used, nor touched: the answer is the Windows folder, where
    // a user may create nothing.
    fs::remove(own);
    test::write_test_file(own, "planted");
    wchar_t windows[MAX_PATH + 1] = {};
    const UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH + 1);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(user_data_folder(), fs::path(std::wstring(windows, n)));
    EXPECT_EQ(test::read_test_file(own), "planted");
}

std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
    std::vector<std::string> out;
    for (const FolderEntry& e : entries) out.push_back(win32::wide_to_utf8(e.name.native()));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ListFolderWindows, ReportsEveryEntryWithItsKindSizeAndTime) {
    TempFolder tmp;
    const fs::path folder = tmp.path() / "staging";
    test::write_test_file(folder / "a1b2", "12345");
    test::write_test_file(folder / "sub" / "deeper", "not listed");
    test::write_test_file(folder / L"\u00FCber.part", "");
    ASSERT_TRUE(test::set_file_time(folder / "a1b2", 116'444'736'000'000'000 + 20'000));

    for (const FolderLink link : {FolderLink::follow, FolderLink::refuse}) {
        const auto listed = list_folder(folder, link);
        ASSERT_TRUE(listed) << listed.error().message;
        EXPECT_EQ(names(*listed), (std::vector<std::string>{"a1b2", "sub",
                                                            "\xC3\xBC"
                                                            "ber.part"}));
        for (const FolderEntry& e : *listed) {
            ASSERT_TRUE(e.info);
            if (e.name == "a1b2") {
                EXPECT_EQ(e.info->kind, FileKind::regular);
                EXPECT_EQ(e.info->size, 5u);
                EXPECT_EQ(e.info->modified_ms, 2);
            }
            if (e.name == "sub") {
                EXPECT_EQ(e.info->kind, FileKind::folder);
            }
        }
    }
    const auto empty = list_folder(folder / "sub" / "..", FolderLink::refuse);
    ASSERT_TRUE(empty);

    const auto missing = list_folder(tmp.path() / "missing", FolderLink::follow);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorClass::notFound);
    const auto file = list_folder(folder / "a1b2", FolderLink::follow);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code, ERROR_DIRECTORY);
}

TEST(ListFolderWindows, AnEmptyFolderHasNoEntries) {
    TempFolder tmp;
    const auto listed = list_folder(tmp.path(), FolderLink::refuse);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
}

}  // namespace
}  // namespace quarn
