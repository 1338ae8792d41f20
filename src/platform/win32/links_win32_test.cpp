/*
 * Tests the launcher's file layer on Windows against links that lead out of its own folder. For
 * each write, copy, rename and remove operation, a hard or symbolic link standing at the target
 * name must be replaced or removed, never written through or followed. The outside tree is
 * compared to its snapshot after every operation and again in TearDown. Further tests cover
 * refusing paths that are not a plain name below the root, folder creation stopping at a file, a
 * file held open by another handle reported as in use, failed copies leaving nothing behind, and
 * empty-folder removal leaving links alone. SetUp builds both trees before each test, and
 * operations() supplies the table that the two link tests loop over.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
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
using test::list_tree;
using test::read_test_file;
using test::snapshot_tree;
using test::TempFolder;
using test::write_test_file;

// A folder of the launcher's own (`own`) beside a folder that is not (`outside`), whose files the
// links in `own` point at. Whatever a function does inside `own`, the outside tree must stay
// exactly as it was.
class OwnFolderWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_test_file(outside_ / "file", "player's file");
        write_test_file(outside_ / "dir" / "name", "player's file in a folder");
        fs::create_directories(own_);
        // The snapshot is taken only after outside_ is complete, so every later comparison
        // measures against this exact state.
        before_ = snapshot_tree(outside_);
    }
    // TearDown runs after a skip or a failed ASSERT as well, so any change to the outside tree
    // fails the test however the body ended.
    void TearDown() override { EXPECT_EQ(snapshot_tree(outside_), before_); }

    // A hard link: the one kind of link that every Windows user, and Wine, can make.
    void hard_link(const fs::path& at) {
        fs::create_directories(at.parent_path());
        // The new name shares its data with outside_/file, which then has two names; writing
        // through `at` would change that file, and the snapshot would catch it.
        ASSERT_TRUE(::CreateHardLinkW(at.c_str(), (outside_ / "file").c_str(), nullptr));
    }
    // A symbolic link, or false where none can be made (no privilege, or Wine, whose
    // CreateSymbolicLinkW makes nothing).
    bool symbolic_link(const fs::path& at, const fs::path& target, bool folder) {
        fs::create_directories(at.parent_path());
        const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged
        if (!::CreateSymbolicLinkW(at.c_str(), target.c_str(), flags)) return false;
        // A reported success is checked for a reparse point, so a call that returned true but made
        // no link yields false and the caller skips instead of testing against a plain file.
        const DWORD attributes = ::GetFileAttributesW(at.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }

    // tmp_ is declared before own_ and outside_, and members are initialised in declaration order,
    // so tmp_.path() already exists when those two paths are built from it.
    TempFolder tmp_;
    fs::path own_ = tmp_.path() / "own";
    fs::path outside_ = tmp_.path() / "outside";
    std::vector<std::string> before_;
};

// One row of the link tests: the operation's name for the trace, the call to run against the name
// `at` below the root `own`, and the content expected there afterwards.
struct Operation {
    const char* name;
    // The call returns the file layer's Result, so ASSERT_TRUE on it fails the round when the
    // operation reports an error.
    std::function<Result<void, IoError>(const fs::path& own, const fs::path& at)> run;
    const char* after;  // the content at the name afterwards, "<missing>" when gone
};

// The source path is captured by value in the copy entry, so the table does not depend on the
// caller's path object staying alive.
std::vector<Operation> operations(const fs::path& source) {
    return {
        {"write_file_in", [](auto& own, auto& at) { return write_file_in(own, at, "new"); }, "new"},
        {"write_file", [](auto&, auto& at) { return write_file(at, "new", Durability::synced); },
         "new"},
        {"copy_file_in replacing",
         [source](auto& own, auto& at) {
             // Placement::replace is required here because a link already stands at `at` in every
             // round.
             return copy_file_in(source, own, at, Placement::replace);
         },
         "new"},
        {"rename_in onto it",
         [](auto& own, auto& at) {
             // The staged file is written anew in each round because a successful rename_in
             // consumes it.
             write_test_file(own / "staged", "new");
             return rename_in(own, own / "staged", at);
         },
         "new"},
        {"write_record_file", [](auto&, auto& at) { return write_record_file(at, "new"); }, "new"},
        {"write_record_file_in",
         [](auto& own, auto& at) { return write_record_file_in(own, at, "new"); }, "new"},
        {"OwnFile::create_new where remove_tree made room",
         [](auto&, auto& at) -> Result<void, IoError> {
             // create_new refuses a name where anything stands (see
             // AFileWithASecondNameIsNotOpenedAsOurs), so the link is cleared first and any error
             // from that is returned.
             if (auto cleared = remove_tree(at); !cleared) return cleared;
             auto file = OwnFile::create_new(at);
             if (!file) return Err{file.error()};
             // Three bytes are the length of "new", the content the row expects afterwards.
             if (auto w = file->write("new", 3); !w) return w;
             // The result of close is returned, so a failure while closing counts as a failure of
             // the operation.
             return file->close();
         },
         "new"},
        {"remove_file_in", [](auto& own, auto& at) { return remove_file_in(own, at); },
         "<missing>"},
        {"remove_tree_in", [](auto& own, auto& at) { return remove_tree_in(own, at); },
         "<missing>"},
        {"remove_tree", [](auto&, auto& at) { return remove_tree(at); }, "<missing>"},
    };
}

TEST_F(OwnFolderWindowsTest, AHardLinkAtTheNameIsReplacedOrRemovedNeverWrittenThrough) {
    write_test_file(tmp_.path() / "source", "new");
    // The table is built once; each round rebuilds the link from scratch, so what an earlier
    // operation left behind never affects the next.
    for (const Operation& op : operations(tmp_.path() / "source")) {
        SCOPED_TRACE(op.name);
        const auto at = own_ / "sub" / "name";
        fs::remove_all(own_ / "sub");
        hard_link(at);
        // Two names confirm that the link really shares the outside file before the operation
        // runs.
        ASSERT_EQ(link_info(at)->names, 2u);
        ASSERT_TRUE(op.run(own_, at));
        EXPECT_EQ(read_test_file(at), op.after);
        // Only a name that still holds a file can be asked for its name count; for the removal
        // rows the name is gone.
        if (std::string(op.after) != "<missing>") {
            // A count of 1 shows the name now holds a file of its own rather than the data shared
            // with outside_/file.
            EXPECT_EQ(link_info(at)->names, 1u);
        }
        // Comparing inside the loop, under the scoped trace, names the operation that changed the
        // outside tree.
        EXPECT_EQ(snapshot_tree(outside_), before_);
    }
}

TEST_F(OwnFolderWindowsTest, ASymbolicLinkAtTheNameIsReplacedOrRemovedNeverFollowed) {
    // The probe stays in own_; it only decides whether symbolic links can be made on this machine
    // at all.
    if (!symbolic_link(own_ / "probe", outside_ / "file", false)) {
        GTEST_SKIP() << "no symbolic link can be made here (Wine makes none)";
    }
    write_test_file(tmp_.path() / "source", "new");
    // The second pass links to outside_/dir, so an operation that followed the link would write
    // into or delete a real folder outside.
    for (const bool folder : {false, true}) {
        for (const Operation& op : operations(tmp_.path() / "source")) {
            SCOPED_TRACE(std::string(op.name) + (folder ? " on a link to a folder" : ""));
            const auto at = own_ / "sub" / "name";
            fs::remove_all(own_ / "sub");
            ASSERT_TRUE(symbolic_link(at, folder ? outside_ / "dir" : outside_ / "file", folder));
            // link_info_in must report the link itself, not the kind of file or folder it points
            // at.
            EXPECT_EQ(link_info_in(own_, at)->kind, FileKind::link);
            ASSERT_TRUE(op.run(own_, at));
            EXPECT_EQ(read_test_file(at), op.after);
            EXPECT_EQ(snapshot_tree(outside_), before_);
        }
    }
    // A link where a folder on the way belongs is a file of its own: the path below it does
    // not exist, and creating the folders replaces it by a real one.
    ASSERT_TRUE(symbolic_link(own_ / "data", outside_ / "dir", true));
    // With the link not crossed, the name below it does not exist rather than naming
    // outside_/dir/name.
    EXPECT_EQ(link_info_in(own_, own_ / "data" / "name").error().kind, IoErrorClass::notFound);
    EXPECT_FALSE(write_file_in(own_, own_ / "data" / "name", "x"));
    EXPECT_FALSE(read_file_in(own_, own_ / "data" / "name"));
    EXPECT_FALSE(list_names_in(own_, own_ / "data")) << "a link is not listed through";
    EXPECT_EQ(list_names_in(own_, own_ / "data" / "sub").error().kind, IoErrorClass::notFound);
    // Creating the folders removes the link and puts a real folder in its place; TearDown confirms
    // that outside_/dir kept its file.
    ASSERT_TRUE(create_folders_in(own_, own_ / "data" / "sub"));
    EXPECT_EQ(link_info_in(own_, own_ / "data")->kind, FileKind::folder);
}

TEST_F(OwnFolderWindowsTest, AFileWithASecondNameIsNotOpenedAsOurs) {
    hard_link(own_ / "shared.part");
    // The file in own_ also has a name in outside_, so it must not be taken as the launcher's own.
    auto opened = OwnFile::open_existing(own_ / "shared.part", OwnFile::Access::readAndAppend);
    ASSERT_TRUE(opened);
    // The call succeeds but holds no file, so a shared file reads as "not ours" rather than as an
    // error.
    EXPECT_FALSE(opened->has_value());
    EXPECT_EQ(OwnFile::create_new(own_ / "shared.part").error().code, ERROR_FILE_EXISTS);
    // Placement::createNew never replaces, whether or not the name is a hard link.
    auto copy = copy_file_in(outside_ / "file", own_, own_ / "shared.part", Placement::createNew);
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().code, ERROR_FILE_EXISTS)
        << "a new copy never goes where anything stands";
}

TEST_F(OwnFolderWindowsTest, RefusesAPathThatIsNotAPlainNameBelowTheRoot) {
    write_test_file(own_ / "f", "x");
    // Each entry fails a different rule: the root itself, a ".." or "." part, a path outside the
    // root, a relative path, and a stream name.
    const fs::path refused[] = {
        own_,
        own_ / ".." / "outside" / "file",
        own_ / "." / "f",
        outside_ / "file",
        fs::path("relative") / "f",
        own_ / "f:stream",  // a stream inside the file, not a file
    };
    for (const auto& p : refused) {
        SCOPED_TRACE(p.string());
        // All three functions refuse every entry with the same code, the write and removal
        // included.
        EXPECT_EQ(remove_file_in(own_, p).error().code, ERROR_INVALID_PARAMETER);
        EXPECT_EQ(write_file_in(own_, p, "x").error().code, ERROR_INVALID_PARAMETER);
        EXPECT_EQ(link_info_in(own_, p).error().code, ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(link_info_in(own_ / "", own_ / "f")) << "a trailing separator on the root is fine";
    EXPECT_TRUE(link_info_in(own_, fs::path(own_.native() + L"/f"))) << "'/' separates as well";
}

TEST_F(OwnFolderWindowsTest, CreatingFoldersStopsAtAFileOnTheWay) {
    write_test_file(own_ / "data", "a file");
    auto r = create_folders_in(own_, own_ / "data" / "maps");
    ASSERT_FALSE(r);
    // A file where a folder belongs makes the path below it not exist, the same answer a link on
    // the way gives.
    EXPECT_EQ(r.error().kind, IoErrorClass::notFound);
    EXPECT_EQ(read_test_file(own_ / "data"), "a file");
    // When the path is the root itself, the root is created, missing parents included.
    ASSERT_TRUE(create_folders_in(tmp_.path() / "new" / "root", tmp_.path() / "new" / "root"));
    EXPECT_TRUE(fs::is_directory(tmp_.path() / "new" / "root"));
    ASSERT_TRUE(create_folders_in(own_, own_ / "a" / "b" / "c"));
    // list_tree marks folders with a trailing '/', and the file "data" is still there unchanged.
    EXPECT_EQ(list_tree(own_), (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "data"}));
}

// Holds a file open as a running game holds its files: reading, without sharing writes or
// deletion.
class HeldFile {
public:
    // FILE_SHARE_READ alone lets others open the file only for reading, so renaming onto it,
    // replacing it or deleting it fails while this handle lives.
    explicit HeldFile(const fs::path& path)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    // Closing the handle on destruction releases the file at the end of the scope that holds it.
    ~HeldFile() { ::CloseHandle(handle_); }

private:
    HANDLE handle_;
};

TEST_F(OwnFolderWindowsTest, AFileHeldByAnotherProgramIsInUseAndTheRestOfATreeGoes) {
    write_test_file(own_ / "tree" / "first", "1");
    write_test_file(own_ / "tree" / "busy" / "held", "h");
    write_test_file(own_ / "tree" / "last", "2");
    write_test_file(own_ / "staged", "new");
    {
        HeldFile held(own_ / "tree" / "busy" / "held");
        const auto renamed = rename_in(own_, own_ / "staged", own_ / "tree" / "busy" / "held");
        ASSERT_FALSE(renamed);
        // Windows answers 32 (sharing violation) or 5 (access denied, as Wine does): both
        // are a file in use to the store.
        EXPECT_EQ(renamed.error().kind, IoErrorClass::inUse) << renamed.error().message;
        const auto record = write_record_file_in(own_, own_ / "tree" / "busy" / "held", "r");
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().kind, IoErrorClass::inUse);
        // The tree's removal reports in use but does not stop at the held file: the earlier checks
        // show that first and last went.
        const auto removed = remove_tree_in(own_, own_ / "tree");
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().kind, IoErrorClass::inUse);
        EXPECT_EQ(read_test_file(own_ / "tree" / "busy" / "held"), "h");
    }
    EXPECT_EQ(list_tree(own_ / "tree"), (std::vector<std::string>{"busy/", "busy/held"}))
        << "everything else went";
    // With the handle closed, what was left of the tree now goes.
    ASSERT_TRUE(remove_tree_in(own_, own_ / "tree"));
    EXPECT_FALSE(fs::exists(own_ / "tree"));
    EXPECT_TRUE(remove_tree_in(own_, own_ / "tree")) << "a path where nothing stands is fine";
}

TEST_F(OwnFolderWindowsTest, AFailedCopyLeavesNothingBehindAndAFolderIsNotReplaced) {
    write_test_file(tmp_.path() / "source", "new");
    fs::create_directories(own_ / "taken" / "inside");
    // A folder stands at the target, so even Placement::replace fails.
    ASSERT_FALSE(copy_file_in(tmp_.path() / "source", own_, own_ / "taken", Placement::replace));
    EXPECT_EQ(list_tree(own_), (std::vector<std::string>{"taken/", "taken/inside/"}))
        << "no fresh file is left beside it";
    EXPECT_FALSE(write_file_in(own_, own_ / "taken", "x")) << "a folder is refused";
    EXPECT_FALSE(remove_file_in(own_, own_ / "taken")) << "a folder is not a file";
    // Removing an empty folder refuses one with contents, while its empty child on the next line
    // goes.
    EXPECT_FALSE(remove_empty_folder_in(own_, own_ / "taken")) << "it is not empty";
    ASSERT_TRUE(remove_empty_folder_in(own_, own_ / "taken" / "inside"));
    // A missing source fails the copy, and no file is created at the target.
    EXPECT_FALSE(copy_file_in(tmp_.path() / "missing", own_, own_ / "new", Placement::replace));
    EXPECT_FALSE(fs::exists(own_ / "new"));
}

// The file layer's folder removal takes an empty folder and nothing else. A link to a folder
// (a move's target that the player made, say) is somebody else's and stays, as rmdir leaves it.
TEST_F(OwnFolderWindowsTest, RemovingAnEmptyFolderTakesAFolderAloneNeverALinkToOne) {
    fs::create_directories(own_ / "empty");
    fs::create_directories(own_ / "full" / "inside");
    write_test_file(own_ / "file", "x");
    EXPECT_FALSE(remove_empty_folder(own_ / "full")) << "it is not empty";
    EXPECT_FALSE(remove_empty_folder(own_ / "file")) << "a file is not a folder";
    EXPECT_EQ(read_test_file(own_ / "file"), "x");
    // A missing folder gives notFound, unlike the file and non-empty cases above, which only need
    // to fail.
    EXPECT_EQ(remove_empty_folder(own_ / "missing").error().kind, IoErrorClass::notFound);
    ASSERT_TRUE(remove_empty_folder(own_ / "empty"));
    EXPECT_FALSE(fs::exists(own_ / "empty"));

    // The skip comes after the plain-folder checks, so those run even where no symbolic link can
    // be made.
    if (!symbolic_link(own_ / "link", outside_ / "dir", true)) {
        GTEST_SKIP() << "no symbolic link can be made here (Wine makes none)";
    }
    // Both the plain and the rooted removal must refuse the link, and the link must still be there
    // after each.
    EXPECT_FALSE(remove_empty_folder(own_ / "link"));
    EXPECT_EQ(link_info(own_ / "link")->kind, FileKind::link) << "the link stays";
    EXPECT_FALSE(remove_empty_folder_in(own_, own_ / "link"));
    EXPECT_EQ(link_info(own_ / "link")->kind, FileKind::link);
}

}  // namespace
}  // namespace quarn
