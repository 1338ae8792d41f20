#include <gtest/gtest.h>
#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/own_file.h"
#include "platform/own_folder.h"
#include "platform/record_file.h"
#include "support/scratch.h"
#include "support/win32/windows_support.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::read_test_file;
using test::TempFolder;
using test::write_test_file;

TEST(FilesWindows, CopiesAndReadsBackLargerThanOneBuffer) {
    TempFolder tmp;
    std::string content(3 * (1 << 20) + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    ASSERT_TRUE(write_file(tmp.path() / "a", content));
    write_test_file(tmp.path() / "b", "longer old content that must go");
    ASSERT_TRUE(copy_file_in(tmp.path() / "a", tmp.path(), tmp.path() / "b", Placement::replace,
                             Durability::synced));
    auto back = read_file(tmp.path() / "b");
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == content);
    EXPECT_EQ(test::list_tree(tmp.path()), (std::vector<std::string>{"a", "b"}));

    auto in = InputFile::open(tmp.path() / "a");
    ASSERT_TRUE(in);
    std::string pieces;
    char buf[100000];
    for (;;) {
        auto n = in->read(buf, sizeof buf);
        ASSERT_TRUE(n);
        if (*n == 0) break;
        pieces.append(buf, *n);
    }
    EXPECT_TRUE(pieces == content);
    EXPECT_FALSE(InputFile::open(tmp.path())) << "a folder is no file to read";
    EXPECT_TRUE(flush_file_system(tmp.path()));
}

TEST(FilesWindows, ANewFileIsMadeAfreshAndAppendingContinuesAtTheEnd) {
    TempFolder tmp;
    const auto file = tmp.path() / "a.part";
    write_test_file(file, "old content");
    auto taken = OwnFile::create_new(file);
    ASSERT_FALSE(taken) << "a new file refuses a name that is taken";
    EXPECT_EQ(taken.error().code, ERROR_FILE_EXISTS);
    ASSERT_TRUE(remove_tree(file));
    auto created = OwnFile::create_new(file);
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->write("abc", 3));
    ASSERT_TRUE(created->close());
    EXPECT_EQ(read_test_file(file), "abc");
    EXPECT_FALSE(created->write("x", 1)) << "a closed file";
    EXPECT_FALSE(created->make_executable()) << "a closed file";

    auto appended = OwnFile::open_existing(file, OwnFile::Access::readAndAppend);
    ASSERT_TRUE(appended && *appended);
    ASSERT_TRUE((*appended)->write("def", 3));
    ASSERT_TRUE((*appended)->close());
    EXPECT_EQ(read_test_file(file), "abcdef");

    // Nothing is ever created: a partial file that vanished does not come back empty.
    auto missing =
        OwnFile::open_existing(tmp.path() / "missing.part", OwnFile::Access::readAndAppend);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    EXPECT_FALSE(fs::exists(tmp.path() / "missing.part"));
    auto folder = OwnFile::open_existing(tmp.path(), OwnFile::Access::readAndAppend);
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->has_value()) << "a folder is not a file of ours";
    EXPECT_FALSE(OwnFile::create_new(tmp.path())) << "a folder is not replaced";
}

// The access list of a file: whether it is closed to what the folder above passes on, and whom
// it grants anything.
struct AccessList {
    bool is_protected = false;
    std::vector<std::string> grantees;  // the accounts' SIDs in text form
};

AccessList access_list(const fs::path& path) {
    AccessList list;
    DWORD needed = 0;
    ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<std::uint8_t> buffer(needed);
    if (needed == 0 || !::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, buffer.data(),
                                           needed, &needed)) {
        ADD_FAILURE() << "no security descriptor for " << path.string();
        return list;
    }
    const auto descriptor = static_cast<PSECURITY_DESCRIPTOR>(buffer.data());
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    list.is_protected = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || !acl) {
        return list;
    }
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(acl, i, &ace)) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        char* text = nullptr;
        if (::ConvertSidToStringSidA(const_cast<DWORD*>(&allowed->SidStart), &text)) {
            list.grantees.emplace_back(text);
            ::LocalFree(text);
        }
    }
    return list;
}

TEST(FilesWindows, APrivateFolderAndAFileForItsOwnerAreTheOwnersAlone) {
    TempFolder tmp;
    const auto folder = tmp.path() / "private";
    ASSERT_TRUE(create_private_folder(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(create_private_folder(folder)) << "an existing folder is never taken over";
    write_test_file(tmp.path() / "file", "x");
    EXPECT_FALSE(create_private_folder(tmp.path() / "file"));
    EXPECT_EQ(create_private_folder(tmp.path() / "missing" / "below").error().kind,
              IoErrorClass::notFound);

    auto installer = OwnFile::create_new(tmp.path() / "setup.exe", OwnFile::Sharing::ownerOnly);
    ASSERT_TRUE(installer);
    ASSERT_TRUE(installer->write("MZ", 2));
    ASSERT_TRUE(installer->make_executable());
    ASSERT_TRUE(installer->close());
    EXPECT_EQ(read_test_file(tmp.path() / "setup.exe"), "MZ");

    // The user who runs the tests and the system (S-1-5-18) alone, nothing passed on from the
    // temporary folder above. Wine keeps the grants but not the mark that closes the list.
    const std::string user = test::own_account_sid();
    for (const fs::path& path : {folder, tmp.path() / "setup.exe"}) {
        SCOPED_TRACE(path.string());
        AccessList list = access_list(path);
        if (!test::under_wine()) {
            EXPECT_TRUE(list.is_protected);
        }
        std::sort(list.grantees.begin(), list.grantees.end());
        std::vector<std::string> expected{user, "S-1-5-18"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list.grantees, expected);
    }
}

TEST(FilesWindows, SeesWhatStandsAtAPathAndOpensOnlyAFileOfItsOwn) {
    TempFolder tmp;
    write_test_file(tmp.path() / "file", "ours");
    fs::create_directory(tmp.path() / "folder");
    EXPECT_EQ(link_info(tmp.path() / "file")->kind, FileKind::regular);
    EXPECT_TRUE(link_info(tmp.path() / "file")->is_own_file());
    EXPECT_EQ(link_info(tmp.path() / "folder")->kind, FileKind::folder);
    EXPECT_EQ(link_info(tmp.path() / "missing").error().kind, IoErrorClass::notFound);

    auto folder = OwnFile::open_existing(tmp.path() / "folder", OwnFile::Access::read);
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->has_value());
    auto own = OwnFile::open_existing(tmp.path() / "file", OwnFile::Access::readAndAppend);
    ASSERT_TRUE(own && *own);
    OwnFile& file = **own;
    char buffer[16];
    EXPECT_EQ(file.read(buffer, sizeof buffer).value_or(0), 4u);
    EXPECT_EQ(std::string(buffer, 4), "ours");
    ASSERT_TRUE(file.write(" and more", 9));
    EXPECT_EQ(file.size().value_or(0), 13u);
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_test_file(tmp.path() / "file"), "ours and more");

    auto created = OwnFile::create_new(tmp.path() / "new");
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->write("fresh", 5));
    ASSERT_TRUE(created->close());
    EXPECT_EQ(read_test_file(tmp.path() / "new"), "fresh");

    write_test_file(tmp.path() / "folder" / "inside", "x");
    for (const char* name : {"file", "folder", "new", "missing"}) {
        EXPECT_TRUE(remove_tree(tmp.path() / name)) << name;
        EXPECT_FALSE(fs::exists(tmp.path() / name)) << name;
    }
}

TEST(FilesWindows, ARecordIsPutInPlaceWholeAndAFailureLeavesTheOldOne) {
    TempFolder tmp;
    const fs::path target = tmp.path() / "record.json";
    const fs::path temporary = tmp.path() / "record.json.new";
    EXPECT_EQ(record_temporary_path(target), temporary);
    write_test_file(target, "old");
    ASSERT_TRUE(write_record_file(target, "new"));
    EXPECT_EQ(read_test_file(target), "new");
    EXPECT_FALSE(fs::exists(temporary));

    write_test_file(temporary, "a longer left-over from a save that failed half-way");
    ASSERT_TRUE(write_record_file(target, "newer"));
    EXPECT_EQ(read_test_file(target), "newer");
    EXPECT_FALSE(fs::exists(temporary));

    // A folder at the temporary name is not removed to make room.
    write_test_file(temporary / "inside", "kept");
    ASSERT_FALSE(write_record_file(target, "x"));
    EXPECT_EQ(read_test_file(temporary / "inside"), "kept");
    EXPECT_EQ(read_test_file(target), "newer");
    // A rename that fails (a folder at the target) leaves the folder and the written temporary
    // file.
    write_test_file(tmp.path() / "folder" / "inside", "kept");
    ASSERT_FALSE(write_record_file(tmp.path() / "folder", "x"));
    EXPECT_EQ(read_test_file(tmp.path() / "folder" / "inside"), "kept");
    EXPECT_EQ(read_test_file(tmp.path() / "folder.new"), "x");
}

}  // namespace
}  // namespace quarn
