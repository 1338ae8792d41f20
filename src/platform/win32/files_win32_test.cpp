#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/fs.h"
#include "platform/fs_nofollow.h"
#include "platform/record_file.h"
#include "support/scratch.h"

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

TEST(FilesWindows, CreateEmptiesAndAppendContinuesAtTheEnd) {
    TempFolder tmp;
    const auto file = tmp.path() / "a.part";
    write_test_file(file, "old content");
    auto created = OutputFile::create(file);
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->write("abc", 3));
    ASSERT_TRUE(created->close());
    EXPECT_EQ(read_test_file(file), "abc");
    EXPECT_FALSE(created->make_executable()) << "a closed file";

    auto appended = OutputFile::open_to_append(file);
    ASSERT_TRUE(appended);
    ASSERT_TRUE(appended->write("def", 3));
    ASSERT_TRUE(appended->close());
    EXPECT_EQ(read_test_file(file), "abcdef");

    auto missing = OutputFile::open_to_append(tmp.path() / "missing.part");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorClass::notFound);
    EXPECT_FALSE(fs::exists(tmp.path() / "missing.part"));
    EXPECT_FALSE(OutputFile::open_to_append(tmp.path()));
    EXPECT_FALSE(OutputFile::create(tmp.path())) << "a folder is not replaced";
    EXPECT_FALSE(OutputFile::create_new(file)) << "a new file refuses a name that is taken";
}

TEST(FilesWindows, APrivateFolderIsNewAndHoldsNewFiles) {
    TempFolder tmp;
    const auto folder = tmp.path() / "private";
    ASSERT_TRUE(create_private_folder(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(create_private_folder(folder)) << "an existing folder is never taken over";
    write_test_file(tmp.path() / "file", "x");
    EXPECT_FALSE(create_private_folder(tmp.path() / "file"));
    EXPECT_EQ(create_private_folder(tmp.path() / "missing" / "below").error().kind,
              IoErrorClass::notFound);
    auto installer = OutputFile::create_new(folder / "setup.exe");
    ASSERT_TRUE(installer);
    ASSERT_TRUE(installer->write("MZ", 2));
    ASSERT_TRUE(installer->make_executable());
    ASSERT_TRUE(installer->close());
    EXPECT_EQ(read_test_file(folder / "setup.exe"), "MZ");
}

TEST(FilesWindows, SeesWhatStandsAtAPathAndOpensOnlyAFileOfItsOwn) {
    TempFolder tmp;
    write_test_file(tmp.path() / "file", "ours");
    fs::create_directory(tmp.path() / "folder");
    EXPECT_EQ(path_entry(tmp.path() / "file")->kind, FileKind::regular);
    EXPECT_TRUE(path_entry(tmp.path() / "file")->is_own_file());
    EXPECT_EQ(path_entry(tmp.path() / "folder")->kind, FileKind::folder);
    EXPECT_EQ(path_entry(tmp.path() / "missing").error().kind, IoErrorClass::notFound);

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
        EXPECT_TRUE(clear_path(tmp.path() / name)) << name;
        EXPECT_FALSE(fs::exists(tmp.path() / name)) << name;
    }
}

TEST(FilesWindows, ARecordIsPutInPlaceWholeAndAFailureLeavesTheOldOne) {
    TempFolder tmp;
    const fs::path target = tmp.path() / "record.json";
    const fs::path temporary = tmp.path() / "record.json.new";
    write_test_file(target, "old");
    ASSERT_TRUE(write_record_file(target, temporary, "new"));
    EXPECT_EQ(read_test_file(target), "new");
    EXPECT_FALSE(fs::exists(temporary));

    write_test_file(temporary, "a longer left-over from a save that failed half-way");
    ASSERT_TRUE(write_record_file(target, temporary, "newer"));
    EXPECT_EQ(read_test_file(target), "newer");

    // A folder at the temporary name is not removed to make room.
    write_test_file(tmp.path() / "blocked.new" / "inside", "kept");
    ASSERT_FALSE(write_record_file(target, tmp.path() / "blocked.new", "x"));
    EXPECT_EQ(read_test_file(tmp.path() / "blocked.new" / "inside"), "kept");
    // A rename that fails (a folder at the target) leaves the written temporary file.
    write_test_file(tmp.path() / "folder" / "inside", "kept");
    ASSERT_FALSE(write_record_file(tmp.path() / "folder", tmp.path() / "folder.new", "x"));
    EXPECT_EQ(read_test_file(tmp.path() / "folder.new"), "x");
    EXPECT_EQ(read_test_file(target), "newer");
}

}  // namespace
}  // namespace quarn
