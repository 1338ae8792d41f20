#include <gtest/gtest.h>
#include <windows.h>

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

TEST(DataFolderWindows, TakesLocalAppDataWhenItIsAFullPathElseTheTemporaryFolder) {
    TempFolder tmp;
    const std::string temporary = win32::wide_to_utf8(tmp.path().native());
    ScopedEnvironment tmp_variable("TMP", temporary);
    ScopedEnvironment temp_variable("TEMP", temporary);
    struct Case {
        std::optional<std::string> local;
        std::optional<std::string> expected;  // none: the temporary folder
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
            c.expected ? fs::path(win32::utf8_to_wide(*c.expected)) : tmp.path();
        EXPECT_EQ(user_data_folder(), expected) << c.local.value_or("<unset>");
    }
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
