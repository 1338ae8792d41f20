#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/single_instance_folder.h"
#include "platform/single_instance.h"
#include "platform/single_instance_protocol.h"
#include "support/environment.h"
#include "support/scratch.h"

extern char** environ;

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TempFolder;
using test::write_test_file;

constexpr uid_t kOtherUser = 12345;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool is_socket_file(const fs::path& path) {
    return fs::symlink_status(path).type() == fs::file_type::socket;
}

// "first", "shown", "unreachable" or "error <message>".
std::string outcome_of(const Result<InstanceStart, IoError>& start) {
    if (!start) return "error " + start.error().message;
    if (std::holds_alternative<InstanceGuard>(*start)) return "first";
    return std::get<SecondStart>(*start) == SecondStart::shown ? "shown" : "unreachable";
}

sockaddr_un address_of(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// A runtime folder, a home, a cache home, a data home and a temporary folder of the test's own,
// so that the guard never touches the machine's.
class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest() {
        fs::create_directory(runtime());
        fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directory(temporary());
    }
    fs::path runtime() const { return tmp_.path() / "run"; }
    fs::path temporary() const { return tmp_.path() / "tmp"; }
    fs::path home() const { return tmp_.path() / "home"; }
    fs::path cache() const { return tmp_.path() / "cache"; }
    fs::path data() const { return tmp_.path() / "data"; }
    // The folder that the guard makes for itself when there is no runtime folder.
    fs::path fallback() const { return cache() / "quarn-launcher"; }
    // The folder that single_instance_folder chose, or "<error>".
    fs::path chosen() const {
        auto folder = posix::single_instance_folder();
        return folder ? *folder : fs::path("<error>");
    }

    TempFolder tmp_;
    ScopedEnvironment runtime_dir_{"XDG_RUNTIME_DIR", runtime().string()};
    ScopedEnvironment tmpdir_{"TMPDIR", temporary().string()};
    ScopedEnvironment home_{"HOME", home().string()};
    ScopedEnvironment cache_home_{"XDG_CACHE_HOME", cache().string()};
    ScopedEnvironment data_home_{"XDG_DATA_HOME", data().string()};
};

TEST_F(SingleInstanceTest, UsesXdgRuntimeDirOnlyWhenItIsTheUsersPrivateFolder) {
    EXPECT_EQ(chosen(), runtime());

    // A runtime folder open to others is not used, and not changed either: it is the system's.
    fs::permissions(runtime(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    EXPECT_EQ(chosen(), fallback());
    EXPECT_EQ(mode_of(runtime()), 0755u);
    EXPECT_EQ(mode_of(fallback()), 0700u);
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);

    const fs::path link = tmp_.path() / "run-link";
    fs::create_directory_symlink(runtime(), link);
    const fs::path file = tmp_.path() / "run-file";
    write_test_file(file, "");
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(link.string()), std::optional<std::string>(file.string()),
          std::optional<std::string>("run"), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        SCOPED_TRACE(value.value_or("<unset>"));
        ScopedEnvironment runtime_dir("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(chosen(), fallback());
    }

    if (::chown(runtime().c_str(), kOtherUser, kOtherUser) != 0) {
        GTEST_SKIP() << "cannot give a folder to another user here";
    }
    EXPECT_EQ(chosen(), fallback());
}

TEST_F(SingleInstanceTest, TheFallbackFolderMustBeTheUsersOwnRealFolder) {
    ScopedEnvironment runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
    ASSERT_EQ(chosen(), fallback());
    EXPECT_EQ(mode_of(fallback()), 0700u);

    // The user's own folder, opened up to others, is closed again and used.
    fs::permissions(fallback(), fs::perms::all, fs::perm_options::replace);
    EXPECT_EQ(chosen(), fallback());
    EXPECT_EQ(mode_of(fallback()), 0700u);

    // A link or a file at the folder's name is never used.
    fs::remove(fallback());
    fs::create_directory_symlink(runtime(), fallback());
    EXPECT_EQ(chosen(), "<error>");
    EXPECT_FALSE(start_single_instance("com.quarn.test", [] {}));
    fs::remove(fallback());
    write_test_file(fallback(), "");
    EXPECT_EQ(chosen(), "<error>");
    fs::remove(fallback());

    fs::create_directory(fallback());
    if (::chown(fallback().c_str(), kOtherUser, kOtherUser) != 0) {
        GTEST_SKIP() << "cannot give a folder to another user here";
    }
    EXPECT_EQ(chosen(), "<error>");
}

// Without a runtime folder the lock lives in a folder of the user's own, never under a name in
// the shared temporary folder that another user could take first.
TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheLockLivesInTheUsersOwnPlaces) {
    // Another user's folder where the guard once kept its lock stops nothing.
    const fs::path taken = temporary() / ("quarn-launcher-" + std::to_string(::geteuid()));
    fs::create_directory(taken);
    const bool given_away = ::chown(taken.c_str(), kOtherUser, kOtherUser) == 0;

    struct Case {
        const char* name;
        std::optional<std::string> cache_home;
        std::optional<std::string> home;
        std::optional<std::string> data_home;
        std::optional<fs::path> expected;  // none: an error
    };
    const Case cases[] = {
        {"the cache home", cache().string(), home().string(), data().string(), fallback()},
        {"a relative cache home counts as none", "cache", home().string(), data().string(),
         home() / ".cache" / "quarn-launcher"},
        {"the cache below the home", std::nullopt, home().string(), data().string(),
         home() / ".cache" / "quarn-launcher"},
        {"the data home, with no home", std::nullopt, std::nullopt, data().string(),
         data() / "quarn-launcher"},
        {"nowhere of the user's own", std::nullopt, "home", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        fs::remove_all(cache());
        fs::remove_all(data());
        ScopedEnvironment runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnvironment cache_home("XDG_CACHE_HOME", c.cache_home);
        ScopedEnvironment home("HOME", c.home);
        ScopedEnvironment data_home("XDG_DATA_HOME", c.data_home);

        auto first = start_single_instance("com.quarn.test", [] {});
        if (!c.expected) {
            ASSERT_FALSE(first);
            EXPECT_NE(first.error().message.find("no private runtime folder"), std::string::npos)
                << first.error().message;
            continue;
        }
        ASSERT_TRUE(first) << first.error().message;
        ASSERT_TRUE(std::holds_alternative<InstanceGuard>(*first));
        EXPECT_EQ(chosen(), *c.expected);
        EXPECT_TRUE(is_socket_file(*c.expected / "com.quarn.test.socket"));
        // Every folder made on the way is the user's alone.
        for (fs::path made = *c.expected; made != tmp_.path(); made = made.parent_path()) {
            EXPECT_EQ(mode_of(made), 0700u) << made;
        }
        EXPECT_EQ(outcome_of(start_single_instance("com.quarn.test", [] {})), "shown");
    }
    // The temporary folder got nothing.
    std::vector<fs::path> in_temporary;
    for (const auto& entry : fs::directory_iterator(temporary())) {
        in_temporary.push_back(entry.path());
    }
    EXPECT_EQ(in_temporary, std::vector<fs::path>{taken});
    if (!given_away) GTEST_SKIP() << "cannot give a folder to another user here";
}

TEST_F(SingleInstanceTest, ASecondStartIsAnsweredOnceAndTheGuardKeepsServing) {
    std::atomic<int> knocks = 0;
    auto first = start_single_instance("com.quarn.test", [&] { ++knocks; });
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(std::holds_alternative<InstanceGuard>(*first));
    EXPECT_TRUE(is_socket_file(runtime() / "com.quarn.test.socket"));

    // The lock is per open file, so a second start from this same process finds it taken.
    for (int expected = 1; expected <= 2; ++expected) {
        const auto second = start_single_instance("com.quarn.test", [] { FAIL(); });
        ASSERT_TRUE(second) << second.error().message;
        ASSERT_TRUE(std::holds_alternative<SecondStart>(*second));
        EXPECT_EQ(std::get<SecondStart>(*second), SecondStart::shown);
        // The first instance runs the callback before it answers.
        EXPECT_EQ(knocks, expected);
    }

    // Strangers on the socket, one with a wrong request and one with none, are not counted and
    // do not stop the guard.
    const sockaddr_un address = address_of(runtime() / "com.quarn.test.socket");
    for (const char* request : {"x", ""}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        if (*request != '\0') {
            ASSERT_EQ(::send(fd, request, 1, MSG_NOSIGNAL), 1);
        }
        ::close(fd);
    }
    const auto third = start_single_instance("com.quarn.test", [] {});
    ASSERT_TRUE(third);
    EXPECT_EQ(std::get<SecondStart>(*third), SecondStart::shown);
    EXPECT_EQ(knocks, 3);
}

TEST_F(SingleInstanceTest, ReleasingTheGuardLetsTheNextStartBeFirst) {
    auto first = start_single_instance("com.quarn.test", [] {});
    ASSERT_TRUE(first);
    std::get<InstanceGuard>(*first).release();
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime() / "com.quarn.test.socket")));
    EXPECT_TRUE(fs::is_regular_file(runtime() / "com.quarn.test.lock"));
    std::get<InstanceGuard>(*first).release();  // a second release does nothing

    auto next = start_single_instance("com.quarn.test", [] {});
    ASSERT_TRUE(next);
    EXPECT_TRUE(std::holds_alternative<InstanceGuard>(*next));
}

// The open files behind a process's descriptors from 3 on, as /proc names them
// ("socket:[123]", "pipe:[45]", or a path).
std::set<std::string> open_files(pid_t pid) {
    std::set<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        if (std::stoi(entry.path().filename().string()) < 3) continue;
        std::error_code link_ec;
        const fs::path target = fs::read_symlink(entry.path(), link_ec);
        if (!link_ec) files.insert(target.string());
    }
    return files;
}

TEST_F(SingleInstanceTest, AProgramStartedMeanwhileHoldsNothingOfTheGuard) {
    std::set<std::string> before = open_files(::getpid());
    auto first = start_single_instance("com.quarn.test", [] {});
    ASSERT_TRUE(first);
    std::set<std::string> ours;
    for (const std::string& file : open_files(::getpid())) {
        if (!before.contains(file)) ours.insert(file);
    }
    // The lock, the listening socket and the thread's stop pipe.
    ASSERT_GE(ours.size(), 3u);

    std::string program = "/bin/sleep";
    std::string seconds = "60";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Wait until the child runs the new program, when its descriptors have been closed on exec.
    const fs::path exe = "/proc/" + std::to_string(child) + "/exe";
    const fs::path running = fs::canonical(program);
    for (int i = 0; i < 5000; ++i) {
        std::error_code ec;
        if (fs::read_symlink(exe, ec) == running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const std::string& file : open_files(child)) EXPECT_FALSE(ours.contains(file)) << file;

    // With the guard gone, the next start becomes first although the child still runs.
    first = Err{IoError{}};
    auto next = start_single_instance("com.quarn.test", [] {});
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(next);
    EXPECT_TRUE(std::holds_alternative<InstanceGuard>(*next));
}

// A socket's address holds at most 107 bytes of path, and a user's home can lie deeper than that:
// the guard still serves and reaches its socket there. Only a name that no address can hold is
// refused, with a plain reason.
TEST_F(SingleInstanceTest, ARuntimeFolderOfAnyDepthServesTheSocket) {
    fs::path deep = tmp_.path();
    while (deep.native().size() < 200) deep /= "a-rather-long-folder-name";
    const std::string long_identifier(100, 'q');
    struct Case {
        const char* name;
        bool runtime;  // the deep folder as the runtime folder, else as the cache home
        std::string identifier;
        bool served;
    };
    const Case cases[] = {
        {"a deep runtime folder", true, "com.quarn.test", true},
        {"a deep cache home", false, "com.quarn.test", true},
        {"a deep folder and a name too long for any address", true, long_identifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp_.path() / "a-rather-long-folder-name");
        fs::create_directories(deep);
        fs::permissions(deep, fs::perms::owner_all, fs::perm_options::replace);
        ScopedEnvironment runtime_dir("XDG_RUNTIME_DIR",
                                      c.runtime ? std::optional(deep.string()) : std::nullopt);
        ScopedEnvironment cache_home("XDG_CACHE_HOME", deep.string());
        const fs::path folder = c.runtime ? deep : deep / "quarn-launcher";

        std::atomic<int> knocks = 0;
        auto first = start_single_instance(c.identifier, [&] { ++knocks; });
        if (!c.served) {
            ASSERT_FALSE(first);
            EXPECT_NE(first.error().message.find("too long"), std::string::npos)
                << first.error().message;
            continue;
        }
        ASSERT_EQ(outcome_of(first), "first");
        EXPECT_TRUE(is_socket_file(folder / (c.identifier + ".socket")));
        EXPECT_EQ(outcome_of(start_single_instance(c.identifier, [] {})), "shown");
        EXPECT_EQ(knocks, 1);
        std::get<InstanceGuard>(*first).release();
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / (c.identifier + ".socket"))));
        EXPECT_EQ(outcome_of(start_single_instance(c.identifier, [] {})), "first");
    }
}

// A lock file is trusted only when it is a regular file of the user's own: whoever else made it
// could hold it for ever, or let a program of theirs be the launcher that later starts ask. The
// start says so and leaves the thing where it found it.
TEST_F(SingleInstanceTest, ALockFileThatIsNotTheUsersOwnIsRefused) {
    const fs::path lock = runtime() / "com.quarn.test.lock";
    const fs::path own_file = tmp_.path() / "own-file";
    struct Case {
        const char* name;
        std::function<bool()> plant;  // false: the case cannot be made here
    };
    const Case cases[] = {
        {"another user's file",
         [&] {
             write_test_file(lock, "");
             fs::permissions(lock, fs::perms::all, fs::perm_options::replace);
             return ::chown(lock.c_str(), kOtherUser, kOtherUser) == 0;
         }},
        {"a named pipe", [&] { return ::mkfifo(lock.c_str(), 0600) == 0; }},
        {"a link to a file of the user's",
         [&] {
             write_test_file(own_file, "");
             fs::create_symlink(own_file, lock);
             return true;
         }},
        {"a folder",
         [&] {
             fs::create_directory(lock);
             return true;
         }},
    };
    bool all_made = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lock);
        if (!c.plant()) {
            all_made = false;
            continue;
        }
        const auto planted = fs::symlink_status(lock).type();
        const auto start = start_single_instance("com.quarn.test", [] {});
        ASSERT_FALSE(start) << outcome_of(start);
        EXPECT_NE(start.error().message.find("not a file of the user's own"), std::string::npos)
            << start.error().message;
        EXPECT_EQ(fs::symlink_status(lock).type(), planted);
        EXPECT_FALSE(fs::exists(fs::symlink_status(runtime() / "com.quarn.test.socket")));
    }
    if (!all_made) GTEST_SKIP() << "cannot give a file to another user here";
}

// Connections that never send anything (a start that hangs, or any program of the user's) are
// served beside every later start: the guard never spends a later start's patience on them.
TEST_F(SingleInstanceTest, SilentConnectionsDoNotKeepALaterStartWaiting) {
    for (const std::size_t silent : {std::size_t{1}, std::size_t{2}, instance::kMostWaiting + 4}) {
        SCOPED_TRACE(std::to_string(silent) + " silent connections");
        std::atomic<int> knocks = 0;
        auto first = start_single_instance("com.quarn.test", [&] { ++knocks; });
        ASSERT_EQ(outcome_of(first), "first");
        const sockaddr_un address = address_of(runtime() / "com.quarn.test.socket");
        std::vector<FileHandle> connections;
        for (std::size_t i = 0; i < silent; ++i) {
            FileHandle connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const int fd = static_cast<int>(connection.get());
            ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                      0);
            connections.push_back(std::move(connection));
        }
        for (int later = 1; later <= 2; ++later) {
            EXPECT_EQ(outcome_of(start_single_instance("com.quarn.test", [] {})), "shown");
            EXPECT_EQ(knocks, later);
        }
    }
}

}  // namespace
}  // namespace quarn
