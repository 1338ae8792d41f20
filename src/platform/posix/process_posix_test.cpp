/*
 * Checks start_program, run_program and start_system_program against copies of a test game program
 * placed in a temporary folder of the test's own. A TestGame gives, through next_record, what each
 * started copy saw: its arguments, working folder, pid, open descriptors and signal state. Unless
 * it was made with hold false, it keeps that copy running until release. Most tests end by
 * asserting all_reaped and an empty zombie list, so that every started child has been collected by
 * the code under test and none is left for a later test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/environment.h"
#include "support/scratch.h"
#include "support/test_game.h"

namespace quarn {
namespace {

using test::TempFolder;
using test::TestGame;

// Long enough for a loaded machine; a passing run never waits for it.
constexpr auto kDeadline = std::chrono::seconds(30);

// Gives what wait_for_started_programs gives for a deadline kDeadline from now; asserting it true
// shows that the waiters behind every start have collected their programs before then.
bool all_reaped() {
    return wait_for_started_programs(std::chrono::steady_clock::now() + kDeadline);
}

// Reads the file itself with lstat, so a symbolic link is never followed, and keeps the
// permission, setuid, setgid and sticky bits; a missing file reads as mode 0.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Links and dot parts are resolved, so a temporary folder reached through a link still compares
// equal to the working folder that the started program reports.
std::string canonical_text(const std::filesystem::path& path) {
    return std::filesystem::canonical(path).string();
}

TEST(StartProgram, PassesTheArgumentsUnchangedInTheWorkingFolderAndReapsTheProgram) {
    TempFolder tmp;
    TestGame game(tmp.path() / "pipes");
    const auto folder = tmp.path() / "Quarn Game";
    const auto program = folder / "bin" / "Game.exe";
    // The copy has mode 0644, as the check in AStopBeforeTheStartStartsNothing shows, so the start
    // must add the execute bit itself; the folder name also holds a space.
    test::copy_test_game(program);
    // Texts that a shell would split, expand or run are passed as they are.
    const std::vector<std::string> arguments = {"-TavoServer=127.0.0.1:7777",
                                                "two words",
                                                "",
                                                "\"quoted\" 'too'",
                                                "$HOME;exit 3",
                                                "*",
                                                "ünïcode"};

    // The third field is the working folder; std::nullopt there keeps the caller's.
    auto started = start_program({program, arguments, folder});
    ASSERT_TRUE(started) << started.error().message;
    auto record = game.next_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, arguments);
    EXPECT_EQ(record->folder, canonical_text(folder));
    // 0644 with the owner's execute bit 0100 added gives 0744; the group and others gain nothing.
    EXPECT_EQ(mode_of(program), 0744u) << "only the owner's execute bit is added";
    EXPECT_TRUE(test::process_exists(record->pid));

    // The held program ends only after release, so all_reaped can only succeed from here on.
    game.release();
    ASSERT_TRUE(all_reaped());
    EXPECT_FALSE(test::process_exists(record->pid));
    EXPECT_EQ(test::zombie_children(), std::vector<int>{});
}

// Both forms of start hand the child nothing of ours but the environment and the standard
// streams: no descriptor (whether or not it was opened close-on-exec), no ignored or blocked
// signal.
TEST(StartProgram, TheProgramInheritsNoDescriptorAndNoSignalStateOfOurs) {
    TempFolder tmp;
    TestGame game(tmp.path() / "pipes", {.hold = false});
    const auto program = tmp.path() / "Game.exe";
    test::copy_test_game(program);

    // Without O_CLOEXEC this descriptor survives exec unless the start itself closes it in the
    // child.
    const int stray = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC
    ASSERT_GE(stray, 0);
    // An ignored disposition such as this SIGPIPE one is inherited across exec, so the start must
    // reset it for the child to report none.
    struct sigaction ignore {};
    struct sigaction old_pipe {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    sigset_t usr1;
    sigset_t old_mask;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    // A blocked mask is inherited across exec too; SIGUSR1 is blocked only in this thread, which
    // makes both starts.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);

    // Both forms run while the stray descriptor, the ignored SIGPIPE and the blocked SIGUSR1 are
    // in place; everything is restored before any assertion can end the test early.
    auto started = start_program({program, {}, std::nullopt});
    auto ran = run_program({program, {}, std::nullopt});

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::close(stray);

    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(*ran, 0);
    // One record for each of the two starts; no order between them is assumed, so both are checked
    // the same way.
    for (int i = 0; i < 2; ++i) {
        auto record = game.next_record();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->descriptors, std::vector<int>{});
        EXPECT_EQ(record->ignored_signals, std::vector<int>{});
        EXPECT_EQ(record->blocked_signals, std::vector<int>{});
    }
    ASSERT_TRUE(all_reaped());
    EXPECT_EQ(test::zombie_children(), std::vector<int>{});
}

TEST(RunProgram, WaitsForTheProgramAndGivesItsExitCode) {
    TempFolder tmp;
    const auto program = tmp.path() / "redist" / "setup.exe";
    test::copy_test_game(program);
    struct Case {
        const char* name;
        bool kill;
        int expected;
    };
    // A program killed by a signal is reported as 128 plus the signal number, as shells do, so
    // SIGKILL gives 137.
    const Case cases[] = {{"exit code", false, 23}, {"killed", true, 128 + SIGKILL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::future<Result<int, IoError>> running;  // before the game: it must outlive it
        TestGame game(tmp.path() / c.name, {.hold = true, .exit_code = 23});
        // run_program blocks until the program ends, so it runs on its own thread while this one
        // reads the record and then ends the program.
        running = std::async(std::launch::async, [&] {
            return run_program({program, {"/install"}, std::nullopt});
        });
        auto record = game.next_record();
        ASSERT_TRUE(record);
        // With no working folder given, the child keeps this process's working folder.
        EXPECT_EQ(record->folder, canonical_text(std::filesystem::current_path()))
            << "no working folder keeps ours";
        // A zero wait only polls, so this shows that run_program has not returned while the
        // program is held.
        EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "it has not returned while the program runs";

        // One case ends the program by a signal; the other releases it to exit with the code 23
        // given to the game.
        if (c.kill) {
            ASSERT_EQ(::kill(record->pid, SIGKILL), 0);
        } else {
            game.release();
        }
        ASSERT_EQ(running.wait_for(kDeadline), std::future_status::ready);
        auto ended = running.get();
        ASSERT_TRUE(ended) << ended.error().message;
        EXPECT_EQ(*ended, c.expected);
        EXPECT_FALSE(test::process_exists(record->pid)) << "it has reaped the program";
    }
}

// A launcher that is closing does not wait for an installer: the stop ends the wait at once,
// while the installer runs on and is still reaped when it ends, never left a zombie.
TEST(RunProgram, AStopEndsTheWaitButNotTheProgramWhichIsStillReaped) {
    TempFolder tmp;
    const auto program = tmp.path() / "redist" / "setup.exe";
    test::copy_test_game(program);
    std::stop_source stop;
    std::future<Result<int, IoError>> running;  // before the game: it must outlive it
    TestGame game(tmp.path() / "pipes", {.hold = true, .exit_code = 23});
    running = std::async(std::launch::async, [&] {
        // The stop token lets the caller end only the wait, not the program.
        return run_program({program, {"/install"}, std::nullopt}, stop.get_token());
    });
    auto record = game.next_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "it waits while the program runs";

    stop.request_stop();
    ASSERT_EQ(running.wait_for(kDeadline), std::future_status::ready)
        << "the stop did not end the wait";
    auto ended = running.get();
    ASSERT_FALSE(ended);
    // A wait ended by a stop is an error with code ECANCELED rather than an exit code.
    EXPECT_EQ(ended.error().code, ECANCELED);
    EXPECT_TRUE(test::process_exists(record->pid)) << "the program itself is left running";

    game.release();
    // Once the program ends, the launcher's own waiter reaps it although nobody waits in
    // run_program any more.
    ASSERT_TRUE(all_reaped()) << "its waiter collects it when it ends";
    EXPECT_FALSE(test::process_exists(record->pid));
    EXPECT_EQ(test::zombie_children(), std::vector<int>{});
}

// A stop that came before the start starts nothing and changes nothing.
TEST(RunProgram, AStopBeforeTheStartStartsNothing) {
    TempFolder tmp;
    const auto program = tmp.path() / "redist" / "setup.exe";
    test::copy_test_game(program);
    std::stop_source stop;
    stop.request_stop();
    // The missing path also gives ECANCELED rather than ENOENT, so the stop is checked before the
    // program is looked up.
    for (const auto& path : {program, tmp.path() / "redist" / "missing.exe"}) {
        auto ran = run_program({path, {"/install"}, std::nullopt}, stop.get_token());
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().code, ECANCELED) << "nothing was looked up or started";
    }
    // Still the copy's 0644, so the execute bit was not added either.
    EXPECT_EQ(mode_of(program), 0644u) << "the file was not made executable";
    ASSERT_TRUE(all_reaped());
}

// What may be changed before a start: the owner's execute bit, on a file with one name only.
TEST(StartProgram, AddsOnlyTheOwnersExecuteBitAndOnlyWhenItIsMissing) {
    struct Case {
        const char* name;
        mode_t before;
        bool second_name;
        mode_t after;
    };
    // 0644 and 0600 gain 0100; 0750 already has the owner's execute bit and stays as it is. A
    // second name alone does not refuse the start when nothing needs to change; compare shared.exe
    // below, which is refused.
    const Case cases[] = {
        {"readable by all", 0644, false, 0744},
        {"private", 0600, false, 0700},
        {"executable already", 0750, false, 0750},
        {"executable with a second name", 0755, true, 0755},
    };
    TempFolder tmp;
    TestGame game(tmp.path() / "pipes", {.hold = false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = tmp.path() / c.name / "Game.exe";
        test::copy_test_game(program);
        ASSERT_EQ(::chmod(program.c_str(), c.before), 0);
        // A hard link raises the file's link count to 2.
        if (c.second_name) std::filesystem::create_hard_link(program, tmp.path() / c.name / "b");

        auto started = start_program({program, {}, std::nullopt});
        ASSERT_TRUE(started) << started.error().message;
        EXPECT_TRUE(game.next_record());
        EXPECT_EQ(mode_of(program), c.after);
    }
    ASSERT_TRUE(all_reaped());
}

// A start that fails starts nothing, changes nothing that it must not change, and leaves
// neither a zombie nor a waiter behind, in both forms.
TEST(StartProgram, RefusalsAreErrorValuesWithTheSystemsText) {
    TempFolder tmp;
    const auto folder = tmp.path() / "game";
    test::copy_test_game(tmp.path() / "elsewhere" / "real.exe");
    std::filesystem::create_directories(folder / "folder.exe");
    std::filesystem::create_symlink(tmp.path() / "elsewhere" / "real.exe", folder / "link.exe");
    test::copy_test_game(folder / "shared.exe");
    std::filesystem::create_hard_link(folder / "shared.exe", tmp.path() / "elsewhere" / "other");
    test::write_test_file(folder / "text.exe", "MZ this is no program");
    test::copy_test_game(folder / "Game.exe");

    struct Case {
        const char* name;
        ProgramStart start;
        int code;
    };
    // A symbolic link in the program's place is refused with ELOOP, not followed; a second hard
    // name gives EMLINK, so the bit is never added through another name; a folder gives EACCES,
    // and a file that is no program gives ENOEXEC. A NUL cannot pass in an argument, which ends at
    // its first NUL, so it gives EINVAL.
    const Case cases[] = {
        {"missing program", {folder / "missing.exe", {}, std::nullopt}, ENOENT},
        {"missing folder on the way", {folder / "no" / "Game.exe", {}, std::nullopt}, ENOENT},
        {"a link in the program's place", {folder / "link.exe", {}, std::nullopt}, ELOOP},
        {"a second name elsewhere", {folder / "shared.exe", {}, std::nullopt}, EMLINK},
        {"a folder", {folder / "folder.exe", {}, std::nullopt}, EACCES},
        {"not a program", {folder / "text.exe", {}, std::nullopt}, ENOEXEC},
        {"missing working folder", {folder / "Game.exe", {}, folder / "gone"}, ENOENT},
        {"NUL in an argument",
         {folder / "Game.exe", {std::string("a\0b", 3)}, std::nullopt},
         EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = start_program(c.start);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, c.code);
        // The message carries the system's number in the form " (os error N)".
        EXPECT_NE(started.error().message.find(" (os error " + std::to_string(c.code) + ")"),
                  std::string::npos)
            << started.error().message;
        auto ran = run_program(c.start);
        ASSERT_FALSE(ran);
        // run_program refuses the same start with an equal error, code and text alike.
        EXPECT_EQ(ran.error(), started.error());
    }
    EXPECT_EQ(mode_of(tmp.path() / "elsewhere" / "real.exe"), 0644u) << "not changed via a link";
    EXPECT_EQ(mode_of(folder / "shared.exe"), 0644u) << "nor through a second name";
    // ENOENT is also classed as notFound in the error's kind.
    EXPECT_EQ(start_program({folder / "missing.exe", {}, std::nullopt}).error().kind,
              IoErrorClass::notFound);

    ASSERT_TRUE(all_reaped()) << "every waiter has ended";
    EXPECT_EQ(test::zombie_children(), std::vector<int>{});
}

// A program of the system's is found on the search path and is nobody's to change: a file that
// only others may execute keeps its mode, and runs all the same where the system allows it.
TEST(StartSystemProgram, FindsTheProgramOnTheSearchPathAndChangesNothingAboutIt) {
    TempFolder tmp;
    TestGame game(tmp.path() / "pipes");
    const auto bin = tmp.path() / "bin";
    const auto program = bin / "quarn-test-opener";
    test::copy_test_game(program);
    // As root, 0645 leaves the owner without execute but others with it.
    const bool root = ::geteuid() == 0;
    // Root may run a file that anyone may execute; others need their own bit.
    const mode_t mode = root ? 0645 : 0755;
    ASSERT_EQ(::chmod(program.c_str(), mode), 0);
    const std::vector<std::string> arguments = {"/games/Quarn Game", "$HOME;x", ""};

    std::optional<test::GameRecord> record;
    {
        // PATH names only bin for the block's length, so the program can be found only there; it
        // is restored before the checks.
        test::ScopedEnvironment path("PATH", bin.string());
        auto started = start_system_program("quarn-test-opener", arguments);
        ASSERT_TRUE(started) << started.error().message;
        record = game.next_record();
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, arguments);
    EXPECT_EQ(record->descriptors, std::vector<int>{});
    // A system program keeps its mode, unlike a game program, which gains the owner's execute bit.
    EXPECT_EQ(mode_of(program), mode);

    game.release();
    ASSERT_TRUE(all_reaped());
    EXPECT_FALSE(test::process_exists(record->pid));
    EXPECT_EQ(test::zombie_children(), std::vector<int>{});
}

TEST(StartSystemProgram, AProgramThatIsNotOnTheSearchPathIsAnErrorValue) {
    TempFolder tmp;
    const auto bin = tmp.path() / "bin";
    test::copy_test_game(tmp.path() / "elsewhere" / "quarn-test-opener");
    ASSERT_EQ(::chmod((tmp.path() / "elsewhere" / "quarn-test-opener").c_str(), 0755), 0);
    std::filesystem::create_directories(bin);
    test::ScopedEnvironment path("PATH", bin.string());

    // The same program lies in elsewhere, which is not on PATH, so it is not found.
    auto missing = start_system_program("quarn-test-opener", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    auto nul = start_system_program("quarn-test-opener", {std::string("a\0b", 3)});
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().code, EINVAL);

    ASSERT_TRUE(all_reaped()) << "every waiter has ended";
    EXPECT_EQ(test::zombie_children(), std::vector<int>{});
}

}  // namespace
}  // namespace quarn
