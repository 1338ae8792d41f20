#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/folders.h"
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
        test::AccessList list = test::access_list(path);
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

// A game folder joined with a manifest path can be longer than the 259 characters that the
// usual form of a path allows; every call reaches it in the verbatim form. Wine takes long paths
// in either form, so here this shows only that the verbatim form reaches the same files.
TEST(FilesWindows, PathsLongerThanTheOldLimitWorkThroughout) {
    TempFolder tmp;
    const fs::path root = tmp.path() / "Quarn Game";
    fs::path folder = root;
    for (int i = 0; i < 6; ++i) folder /= std::wstring(45, static_cast<wchar_t>(L'a' + i));
    const fs::path file = folder / "data.pak";
    ASSERT_GT(file.native().size(), 300u);

    ASSERT_TRUE(create_folders_in(root, folder));
    ASSERT_TRUE(write_file_in(root, file, "first", Durability::synced));
    EXPECT_EQ(read_file_in(root, file).value_or(""), "first");
    EXPECT_EQ(read_file(file).value_or(""), "first");
    EXPECT_EQ(link_info_in(root, file)->kind, FileKind::regular);
    EXPECT_EQ(file_info(file)->size, 5u);
    EXPECT_EQ(link_info(folder)->kind, FileKind::folder);
    EXPECT_FALSE(is_file_in_use(file));
    EXPECT_TRUE(free_space_for_user(folder));
    // Wine's GetFinalPathNameByHandleW answers "more data" (234) past MAX_PATH, whatever the
    // buffer; Windows gives the whole path.
    if (!test::under_wine()) {
        EXPECT_TRUE(canonical_path(folder));
    }

    write_test_file(tmp.path() / "source", "second");
    ASSERT_TRUE(copy_file_in(tmp.path() / "source", root, folder / "copy", Placement::replace));
    ASSERT_TRUE(rename_in(root, folder / "copy", file));
    EXPECT_EQ(read_file_in(root, file).value_or(""), "second");
    ASSERT_TRUE(write_record_file_in(root, file, "third"));
    EXPECT_EQ(read_file(file).value_or(""), "third");
    auto own = OwnFile::open_existing(file, OwnFile::Access::readAndAppend);
    ASSERT_TRUE(own && *own);
    ASSERT_TRUE((*own)->write("!", 1));
    ASSERT_TRUE((*own)->close());
    EXPECT_EQ(read_file(file).value_or(""), "third!");
    const auto listed = list_folder(folder, FolderLink::refuse);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().name, L"data.pak");
    EXPECT_TRUE(flush_file_system(folder));

    // Removal must really remove: a long path that a call cannot reach reads as "not found",
    // which a removal takes for "already gone".
    const fs::path top = root / std::wstring(45, L'a');
    ASSERT_TRUE(remove_tree_in(root, top));
    EXPECT_EQ(link_info(top).error().kind, IoErrorClass::notFound);
    EXPECT_EQ(test::list_tree(root), std::vector<std::string>{});
}

bool is_read_only(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void set_read_only(const fs::path& path, bool read_only) {
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(),
                                     read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
}

// A game file that the player (or an archive tool) marked read-only is still the launcher's to
// replace and to remove: Windows refuses both with "access denied" (5), which the store would
// report as a file in use that no retry could ever free.
TEST(FilesWindows, AReadOnlyFileOfOursIsReplacedAndRemovedLikeAnyOther) {
    TempFolder tmp;
    const fs::path own = tmp.path() / "game";
    write_test_file(tmp.path() / "source", "new");
    struct Operation {
        const char* name;
        std::function<Result<void, IoError>(const fs::path& at)> run;
        const char* after;
    };
    const Operation operations[] = {
        {"remove_file_in", [&](auto& at) { return remove_file_in(own, at); }, "<missing>"},
        {"remove_tree_in on the file", [&](auto& at) { return remove_tree_in(own, at); },
         "<missing>"},
        {"remove_tree_in on its folder",
         [&](auto& at) { return remove_tree_in(own, at.parent_path()); }, "<missing>"},
        {"write_file_in", [&](auto& at) { return write_file_in(own, at, "new"); }, "new"},
        {"copy_file_in replacing",
         [&](auto& at) { return copy_file_in(tmp.path() / "source", own, at, Placement::replace); },
         "new"},
        {"rename_in onto it",
         [&](auto& at) {
             write_test_file(own / "staged", "new");
             return rename_in(own, own / "staged", at);
         },
         "new"},
        {"write_record_file_in", [&](auto& at) { return write_record_file_in(own, at, "new"); },
         "new"},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        const fs::path at = own / "bin" / "Game.exe";
        write_test_file(at, "old");
        set_read_only(at, true);
        const auto done = op.run(at);
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(read_test_file(at), op.after);
        EXPECT_FALSE(is_read_only(at)) << "the new file is an ordinary one";
        if (fs::exists(at)) set_read_only(at, false);
        fs::remove_all(own);
    }
}

// The read-only mark belongs to the content, so a file with a second name elsewhere shares it
// with that name: the launcher never takes it off such a file. Where the file system cannot
// ignore the mark either (Wine), the removal of that name stays refused.
TEST(FilesWindows, AReadOnlyMarkSharedWithAnotherNameIsNeverTakenOff) {
    TempFolder tmp;
    const fs::path own = tmp.path() / "game";
    const fs::path outside = tmp.path() / "outside.exe";
    write_test_file(outside, "player's");
    set_read_only(outside, true);
    fs::create_directories(own);
    ASSERT_TRUE(::CreateHardLinkW((own / "Game.exe").c_str(), outside.c_str(), nullptr));

    const auto removed = remove_file_in(own, own / "Game.exe");
    if (!removed) {
        EXPECT_EQ(removed.error().kind, IoErrorClass::inUse);
        EXPECT_EQ(read_test_file(own / "Game.exe"), "player's");
        EXPECT_TRUE(is_read_only(own / "Game.exe"));
    }
    EXPECT_TRUE(is_read_only(outside));
    EXPECT_EQ(read_test_file(outside), "player's");
    set_read_only(outside, false);
}

// Holds a file open as a running game holds its files: reading, without sharing writes or
// deletion.
class HeldFile {
public:
    explicit HeldFile(const fs::path& path)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() { ::CloseHandle(handle_); }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// A move flushes what it copied before the old folder loses a file. A user who is no
// administrator cannot flush a volume, and opening every file under the target for writing
// instead fails on the first one that is read-only or held by another program: the copies are
// flushed as they are written, and the flush opens nothing else.
TEST(FilesWindows, TheFileSystemsFlushOpensNoFileThatIsReadOnlyOrHeld) {
    TempFolder tmp;
    const fs::path target = tmp.path() / "target";
    write_test_file(target / "player" / "held.txt", "held");
    write_test_file(target / "player" / "read-only.txt", "read-only");
    set_read_only(target / "player" / "read-only.txt", true);
    write_test_file(tmp.path() / "source", "copied");
    ASSERT_TRUE(create_folders_in(target, target / "game"));
    ASSERT_TRUE(copy_file_in(tmp.path() / "source", target, target / "game" / "data.pak",
                             Placement::createNew, Durability::byFileSystemFlush));
    {
        HeldFile held(target / "player" / "held.txt");
        ASSERT_TRUE(held.held());
        const auto flushed = flush_file_system(target);
        EXPECT_TRUE(flushed) << flushed.error().message;
        EXPECT_TRUE(flush_file_system(target / "game" / "data.pak"));
    }
    EXPECT_EQ(read_test_file(target / "game" / "data.pak"), "copied");
    EXPECT_EQ(read_test_file(target / "player" / "read-only.txt"), "read-only");
    EXPECT_EQ(flush_file_system(tmp.path() / "missing").error().kind, IoErrorClass::notFound);
    set_read_only(target / "player" / "read-only.txt", false);
}

}  // namespace
}  // namespace quarn
