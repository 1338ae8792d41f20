/*
 * Tests the calls that must never act through a link: path_entry, clear_path,
 * OwnFile::open_existing and OwnFile::create_new. Each test places every entry of kStandings under
 * its own name in a fresh "ours" folder and runs a call on it. It then compares a snapshot of
 * "outside", the folder the links point into, with the one taken when the fixture was built, so
 * any write or removal made through a link shows. A full-disk case on a small tmpfs checks what a
 * failed write leaves behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/fs_nofollow.h"
#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::list_tree;
using test::read_test_file;
using test::TempFolder;
using test::write_test_file;

// A folder "outside" with a file and a folder in it, which links inside "ours" point to, and
// whose content no call here may change.
class NoFollowTest : public ::testing::Test {
protected:
    // Members are built in their declared order, so outside and ours already hold paths here;
    // before is taken last, once outside has its content.
    NoFollowTest() {
        write_test_file(outside / "file", "outside");
        write_test_file(outside / "folder" / "keep", "keep");
        fs::create_directories(ours);
        before = outside_now();
    }

    // Maps each path listed under outside to its content and a folder (ending in '/') to nothing,
    // so a change of content or an added or removed entry makes the map differ.
    std::map<std::string, std::string> outside_now() const {
        std::map<std::string, std::string> out;
        for (const std::string& rel : list_tree(outside))
            out[rel] = rel.ends_with('/') ? "" : read_test_file(outside / rel);
        return out;
    }

    TempFolder tmp;
    fs::path outside = tmp.path() / "outside";
    fs::path ours = tmp.path() / "ours";
    std::map<std::string, std::string> before;
};

// Each thing that can stand where a file of ours belongs, how path_entry sees it, and whether
// it is a file of our own.
struct Standing {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& outside)> place;
    // How path_entry reports the entry itself: a link is a link whatever it points to.
    FileKind kind;
    // Only the plain file is own; the hard link is a regular file yet not own, so is_own_file
    // decides on more than the kind.
    bool own;
};

const Standing kStandings[] = {
    {"a file", [](const fs::path& at, const fs::path&) { write_test_file(at, "ours"); },
     FileKind::regular, true},
    {"a link to a file outside",
     [](const fs::path& at, const fs::path& out) { fs::create_symlink(out / "file", at); },
     FileKind::link, false},
    {"a link to nothing",
     [](const fs::path& at, const fs::path& out) { fs::create_symlink(out / "none", at); },
     FileKind::link, false},
    {"a link to a folder outside",
     [](const fs::path& at, const fs::path& out) {
         fs::create_directory_symlink(out / "folder", at);
     },
     FileKind::link, false},
    {"a hard link to a file outside",
     [](const fs::path& at, const fs::path& out) { fs::create_hard_link(out / "file", at); },
     FileKind::regular, false},
    {"a folder holding a link to a folder outside",
     [](const fs::path& at, const fs::path& out) {
         fs::create_directories(at);
         fs::create_directory_symlink(out / "folder", at / "link");
     },
     FileKind::folder, false},
    {"a named pipe", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0600); },
     FileKind::other, false},
};

TEST_F(NoFollowTest, SeesWhatStandsAtAPathWithoutFollowingIt) {
    for (const Standing& s : kStandings) {
        SCOPED_TRACE(s.name);
        const fs::path at = ours / s.name;
        s.place(at, outside);
        auto entry = path_entry(at);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->kind, s.kind);
        EXPECT_EQ(entry->is_own_file(), s.own);
    }
    // A missing path is an error here, classed notFound, whereas open_existing reports it as
    // success with nothing opened.
    auto missing = path_entry(ours / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorClass::notFound);
}

TEST_F(NoFollowTest, ClearsWhateverStandsThereAndNothingItPointsTo) {
    for (const Standing& s : kStandings) {
        SCOPED_TRACE(s.name);
        const fs::path at = ours / s.name;
        s.place(at, outside);
        // A folder goes together with the link inside it, and no link is followed, as the snapshot
        // comparison shows.
        ASSERT_TRUE(clear_path(at));
        EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
        EXPECT_EQ(outside_now(), before);
    }
    EXPECT_TRUE(clear_path(ours / "missing")) << "nothing there is nothing to clear";
}

TEST_F(NoFollowTest, OpensOnlyAFileOfItsOwn) {
    for (const Standing& s : kStandings) {
        SCOPED_TRACE(s.name);
        const fs::path at = ours / s.name;
        s.place(at, outside);
        for (auto access : {OwnFile::Access::read, OwnFile::Access::readAndAppend}) {
            auto opened = OwnFile::open_existing(at, access);
            // Anything that is not a file of its own gives success with no file, not an error, in
            // both access modes.
            ASSERT_TRUE(opened) << opened.error().message;
            EXPECT_EQ(opened->has_value(), s.own);
        }
    }
    auto missing = OwnFile::open_existing(ours / "missing", OwnFile::Access::read);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());

    // A file of its own is read from its start and written at its end.
    auto own = OwnFile::open_existing(ours / "a file", OwnFile::Access::readAndAppend);
    // "a file" was placed by the loop above with the 4 bytes "ours"; appending the 9 bytes " and
    // more" brings the size to 13.
    ASSERT_TRUE(own && *own);
    OwnFile& file = **own;
    char buffer[16];
    // value_or(0) makes a failed read show as a count of 0.
    EXPECT_EQ(file.read(buffer, sizeof buffer).value_or(0), 4u);
    EXPECT_EQ(std::string(buffer, 4), "ours");
    ASSERT_TRUE(file.write(" and more", 9));
    EXPECT_EQ(file.size().value_or(0), 13u);
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_test_file(ours / "a file"), "ours and more");
    EXPECT_EQ(outside_now(), before);
}

TEST_F(NoFollowTest, CreatesOnlyAFileThatDidNotExist) {
    for (const Standing& s : kStandings) {
        SCOPED_TRACE(s.name);
        const fs::path at = ours / s.name;
        s.place(at, outside);
        auto created = OwnFile::create_new(at);
        ASSERT_FALSE(created);
        // Every standing is refused with EEXIST, even a link to nothing, whose target must not be
        // created.
        EXPECT_EQ(created.error().code, EEXIST);
    }
    EXPECT_FALSE(fs::exists(outside / "none")) << "a link to nothing was not followed";
    EXPECT_EQ(outside_now(), before);

    auto created = OwnFile::create_new(ours / "new");
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->write("fresh", 5));
    ASSERT_TRUE(created->close());
    EXPECT_EQ(read_test_file(ours / "new"), "fresh");
}

// On a full disk a write fails part-way; the file's size then tells what reached it.
TEST_F(NoFollowTest, TellsHowMuchReachedTheFileWhenAWriteFails) {
    // A 64k tmpfs fills long before the 1 MiB write ends; where mounting is not allowed the test
    // is skipped.
    auto disk = test::ScopedMount::tmpfs(tmp.path() / "disk", "size=64k");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    auto file = OwnFile::create_new(disk->path() / "big");
    ASSERT_TRUE(file);
    const std::string bytes(1 << 20, 'b');
    auto written = file->write(bytes.data(), bytes.size());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, IoErrorClass::diskFull);
    const auto size = file->size();
    ASSERT_TRUE(size);
    EXPECT_LT(*size, bytes.size());
    // The size the handle reports matches the size on disk and stays below 1 << 20 = 1048576
    // bytes.
    EXPECT_EQ(*size, fs::file_size(disk->path() / "big"));
}

}  // namespace
}  // namespace quarn
