/*
 * Tests where the launcher keeps its data and how it lists a folder. DataFolderTest points TMPDIR
 * at a fresh folder and, through use, sets or unsets XDG_DATA_HOME and HOME. It then checks the
 * choice user_data_folder makes: an absolute XDG_DATA_HOME first, else .local/share under an
 * absolute HOME, else a folder in TMPDIR named after the effective user id, which must be a real
 * folder of the user's with mode 0700, else the root. ListFolderTest checks that list_folder
 * reports one level of entries without following links and fails on what is not a folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "support/environment.h"
#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TempFolder;
using test::write_test_file;

// Every variable that the data folder depends on, set for one test; the temporary folder is a
// fresh folder of the test's, so that the fallback never touches the machine's own /tmp.
class DataFolderTest : public ::testing::Test {
protected:
    // std::optional::emplace destroys the guard from any earlier call before making the new one,
    // so each case in a loop sets both variables afresh; an absent value is passed on as is, which
    // the traces print as unset.
    void use(std::optional<std::string> xdg, std::optional<std::string> home) {
        xdg_.emplace("XDG_DATA_HOME", xdg);
        home_.emplace("HOME", home);
    }
    // The fallback's name carries the effective user id: for id 1000 it is TMPDIR/quarn-1000.
    fs::path own_folder() const { return tmp_.path() / ("quarn-" + std::to_string(::geteuid())); }

    TempFolder tmp_;
    // Declared after tmp_, so the folder exists before TMPDIR names it and outlives the guard.
    ScopedEnvironment tmpdir_{"TMPDIR", tmp_.path().string()};
    std::optional<ScopedEnvironment> xdg_;
    std::optional<ScopedEnvironment> home_;
};

TEST_F(DataFolderTest, TakesTheFirstFullPathOfXdgDataHomeAndHome) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> expected;  // none: the private folder in TMPDIR
    };
    // A value that is not a full path counts as unset: "data/ana" and "" both give way to HOME,
    // and a relative HOME such as "home/ana" leads to the private folder.
    const Case cases[] = {
        {"/data/ana", "/home/ana", "/data/ana"},
        {"data/ana", "/home/ana", "/home/ana/.local/share"},
        {"", "/home/ana", "/home/ana/.local/share"},
        {std::nullopt, "/home/ana", "/home/ana/.local/share"},
        {std::nullopt, "home/ana", std::nullopt},
        {"", "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        use(c.xdg, c.home);
        const fs::path expected = c.expected ? fs::path(*c.expected) : own_folder();
        EXPECT_EQ(user_data_folder(), expected)
            << c.xdg.value_or("<unset>") << " | " << c.home.value_or("<unset>");
    }
}

TEST_F(DataFolderTest, MakesTheFallbackFolderPrivateToTheUser) {
    use(std::nullopt, std::nullopt);
    ASSERT_EQ(user_data_folder(), own_folder());
    struct stat st {};
    // lstat, not stat, so a link standing there cannot pass as the folder; the 07777 mask keeps
    // the setuid, setgid and sticky bits, so only exactly 0700 passes.
    ASSERT_EQ(::lstat(own_folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // A folder of the user's that was opened up to others is closed again and kept, with what it
    // holds.
    write_test_file(own_folder() / "Quarn Launcher" / "settings.json", "{}");
    // Mode 0777 lets others in; the next call must narrow it to 0700 in place rather than remove
    // or remake the folder, which the check on settings.json bears out.
    ASSERT_EQ(::chmod(own_folder().c_str(), 0777), 0);
    EXPECT_EQ(user_data_folder(), own_folder());
    ASSERT_EQ(::lstat(own_folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::exists(own_folder() / "Quarn Launcher" / "settings.json"));
}

TEST_F(DataFolderTest, NeverUsesAFallbackNameThatIsNotTheUsersOwnFolder) {
    use(std::nullopt, std::nullopt);
    const fs::path elsewhere = tmp_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);

    // A link to a folder, even one of the user's: whoever made the link chooses where it points.
    fs::create_directory_symlink(elsewhere, own_folder());
    // The root is returned instead of the link, and the link is left where it stands.
    EXPECT_EQ(user_data_folder(), fs::path("/"));
    EXPECT_TRUE(fs::is_symlink(own_folder()));
    struct stat st {};
    ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the link's target was changed";
    fs::remove(own_folder());

    // A file in the folder's place.
    write_test_file(own_folder(), "");
    EXPECT_EQ(user_data_folder(), fs::path("/"));
    fs::remove(own_folder());

    // A folder that another user made first.
    fs::create_directory(own_folder());
    ASSERT_EQ(::chmod(own_folder().c_str(), 0700), 0);
    // Handing the folder to another user id needs privileges; without them this case cannot be
    // built and the test is skipped.
    if (::chown(own_folder().c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    // The name and mode fit, but the owner is not the effective user, so the folder is refused.
    EXPECT_EQ(user_data_folder(), fs::path("/"));
}

TEST_F(DataFolderTest, WithoutAUsableTemporaryFolderFallsBackToTheRoot) {
    use(std::nullopt, std::nullopt);
    // Overrides the fixture's TMPDIR for this test with a path that does not exist.
    ScopedEnvironment missing("TMPDIR", (tmp_.path() / "missing").string());
    EXPECT_EQ(user_data_folder(), fs::path("/"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "missing"));
}

// Sorted so the comparison does not rest on the order the system lists in; std::string compares
// bytes as unsigned, so the name starting with byte 0xff sorts after every ASCII name.
std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
    std::vector<std::string> out;
    for (const FolderEntry& e : entries) out.push_back(e.name.string());
    std::sort(out.begin(), out.end());
    return out;
}

// Linear search by name; the pointer points into entries and is null when no entry has that name.
const FolderEntry* find(const std::vector<FolderEntry>& entries, const std::string& name) {
    for (const FolderEntry& e : entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

TEST(ListFolderTest, ReportsEveryEntryAsItIsWithoutFollowingLinks) {
    TempFolder tmp;
    const fs::path folder = tmp.path() / "staging";
    write_test_file(folder / "a1b2", "12345");
    fs::create_directory(folder / "sub");
    write_test_file(folder / "sub" / "deeper", "not listed");
    fs::create_symlink(folder / "a1b2", folder / "link");
    fs::create_symlink(tmp.path() / "nowhere", folder / "dangling");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    const std::string not_utf8 = "\xff\xfe.part";
    write_test_file(folder / not_utf8, "");

    // refuse concerns only the folder itself; links inside it are still listed, as links.
    const auto listed = list_folder(folder, FolderLink::refuse);
    ASSERT_TRUE(listed) << listed.error().message;
    // Only the folder's own names appear: sub/deeper does not, and the name that is not UTF-8
    // comes back byte for byte.
    EXPECT_EQ(names(*listed),
              (std::vector<std::string>{"a1b2", "dangling", "link", "pipe", "sub", not_utf8}));
    struct Expected {
        const char* name;
        FileKind kind;
    };
    const Expected expected[] = {
        {"a1b2", FileKind::regular},  {"sub", FileKind::folder}, {"link", FileKind::link},
        {"dangling", FileKind::link}, {"pipe", FileKind::other},
    };
    for (const Expected& e : expected) {
        const FolderEntry* entry = find(*listed, e.name);
        ASSERT_NE(entry, nullptr) << e.name;
        ASSERT_TRUE(entry->info) << e.name;
        EXPECT_EQ(entry->info->kind, e.kind) << e.name;
    }
    // The size of a1b2 is the 5 bytes of "12345".
    EXPECT_EQ(find(*listed, "a1b2")->info->size, 5u);
}

TEST(ListFolderTest, AnEmptyFolderHasNoEntries) {
    TempFolder tmp;
    const auto listed = list_folder(tmp.path(), FolderLink::refuse);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
}

TEST(ListFolderTest, WhatIsNotAFolderIsAnError) {
    TempFolder tmp;
    write_test_file(tmp.path() / "file", "x");

    const auto missing = list_folder(tmp.path() / "missing", FolderLink::follow);
    ASSERT_FALSE(missing);
    // A missing folder is classed notFound and keeps its system error number.
    EXPECT_EQ(missing.error().kind, IoErrorClass::notFound);
    EXPECT_EQ(missing.error().code, ENOENT);

    const auto file = list_folder(tmp.path() / "file", FolderLink::follow);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code, ENOTDIR);
}

TEST(ListFolderTest, ALinkAtTheFolderIsListedThroughOnlyWhenAskedTo) {
    TempFolder tmp;
    write_test_file(tmp.path() / "real" / "file", "x");
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");

    const auto followed = list_folder(tmp.path() / "link", FolderLink::follow);
    ASSERT_TRUE(followed);
    EXPECT_EQ(names(*followed), std::vector<std::string>{"file"});

    const auto refused = list_folder(tmp.path() / "link", FolderLink::refuse);
    ASSERT_FALSE(refused);
    // With O_NOFOLLOW and O_DIRECTORY the system reports a link as not a folder.
    EXPECT_EQ(refused.error().code, ENOTDIR);
}

}  // namespace
}  // namespace quarn
