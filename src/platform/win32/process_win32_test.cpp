#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32/handle.h"
#include "platform/win32/program_start.h"
#include "platform/win32/wide.h"
#include "support/environment.h"
#include "support/scratch.h"
#include "support/win32/windows_support.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::TestChildren;

constexpr auto kDeadline = std::chrono::seconds(30);

void copy_child(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(test::test_child_program(), to, fs::copy_options::overwrite_existing);
}

std::string utf8(const fs::path& path) {
    return win32::wide_to_utf8(path.native());
}

TEST(StartProgramWindows, PassesTheArgumentsUnchangedInTheWorkingFolder) {
    TempFolder tmp;
    TestChildren children(tmp.path() / "records");
    const auto folder = tmp.path() / L"Quarn Game \u00DC";
    const auto program = folder / "bin" / "Game.exe";
    copy_child(program);
    // Spaces, quotes and backslashes before quotes need the command line's quoting; the rest
    // must pass through it unchanged.
    const std::vector<std::string> arguments = {"-TavoServer=127.0.0.1:7777",
                                                "-TavoBackend=https://127.0.0.1:8443/api/",
                                                "two words",
                                                "",
                                                "\"quoted\" 'too'",
                                                "C:\\Program Files\\",
                                                "a\\\\\"b",
                                                "%PATH% & exit 3",
                                                "\xC3\xBCnic\xC3\xB6"
                                                "de"};

    auto started = start_program({program, arguments, folder});
    ASSERT_TRUE(started) << started.error().message;
    auto record = children.next_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, arguments);
    EXPECT_EQ(record->folder, utf8(folder));
    EXPECT_TRUE(test::process_runs(record->pid)) << "start_program does not wait";
    children.release();
    EXPECT_TRUE(wait_for_started_programs(std::chrono::steady_clock::now()));
}

TEST(RunProgramWindows, WaitsForTheProgramAndGivesItsExitCode) {
    TempFolder tmp;
    const auto program = tmp.path() / "redist" / "setup.exe";
    copy_child(program);
    struct Case {
        const char* name;
        bool terminate;
        int expected;
    };
    const Case cases[] = {{"exit code", false, 23}, {"terminated", true, 77}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::future<Result<int, IoError>> running;  // before the children: it must outlive them
        TestChildren children(tmp.path() / c.name, {.hold = true, .exit_code = 23});
        running = std::async(std::launch::async, [&] {
            return run_program({program, {"/install", "/quiet", "/norestart"}, std::nullopt});
        });
        auto record = children.next_record();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->arguments,
                  (std::vector<std::string>{"/install", "/quiet", "/norestart"}));
        EXPECT_EQ(record->folder, utf8(fs::current_path())) << "no working folder keeps ours";
        EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "it has not returned while the program runs";
        if (c.terminate) {
            const HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, record->pid);
            ASSERT_NE(h, nullptr);
            ASSERT_TRUE(::TerminateProcess(h, 77));
            ::CloseHandle(h);
        } else {
            children.release();
        }
        ASSERT_EQ(running.wait_for(kDeadline), std::future_status::ready);
        auto ended = running.get();
        ASSERT_TRUE(ended) << ended.error().message;
        EXPECT_EQ(*ended, c.expected);
    }
}

// A launcher that is closing does not wait for an installer: the stop ends the wait at once,
// while the installer runs on.
TEST(RunProgramWindows, AStopEndsTheWaitButNotTheProgram) {
    TempFolder tmp;
    const auto program = tmp.path() / "redist" / "setup.exe";
    copy_child(program);
    std::stop_source stop;
    std::future<Result<int, IoError>> running;  // before the children: it must outlive them
    TestChildren children(tmp.path() / "records", {.hold = true, .exit_code = 23});
    running = std::async(std::launch::async, [&] {
        return run_program({program, {"/install"}, std::nullopt}, stop.get_token());
    });
    auto record = children.next_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "it waits while the program runs";

    stop.request_stop();
    ASSERT_EQ(running.wait_for(kDeadline), std::future_status::ready)
        << "the stop did not end the wait";
    auto ended = running.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().code, ERROR_CANCELLED);
    EXPECT_TRUE(test::process_runs(record->pid)) << "the program itself is left running";
    children.release();

    // A stop that came before the start starts nothing.
    auto refused = run_program({tmp.path() / "missing.exe", {}, std::nullopt}, stop.get_token());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ERROR_CANCELLED);
}

TEST(StartProgramWindows, RefusalsAreErrorValuesWithTheSystemsText) {
    TempFolder tmp;
    const auto folder = tmp.path() / "game";
    copy_child(folder / "Game.exe");
    test::write_test_file(folder / "text.exe", "MZ this is no program");

    struct Case {
        const char* name;
        ProgramStart start;
        int code;
    };
    const Case cases[] = {
        {"missing program", {folder / "missing.exe", {}, std::nullopt}, ERROR_FILE_NOT_FOUND},
        {"missing folder on the way",
         {folder / "no" / "Game.exe", {}, std::nullopt},
         ERROR_PATH_NOT_FOUND},
        {"not a program", {folder / "text.exe", {}, std::nullopt}, ERROR_BAD_EXE_FORMAT},
        {"missing working folder", {folder / "Game.exe", {}, folder / "gone"}, ERROR_DIRECTORY},
        {"NUL in an argument",
         {folder / "Game.exe", {std::string("a\0b", 3)}, std::nullopt},
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = start_program(c.start);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, c.code);
        EXPECT_TRUE(started.error().message.ends_with(" (os error " + std::to_string(c.code) + ")"))
            << started.error().message;
        auto ran = run_program(c.start);
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), started.error());
    }
}

// The program file is looked at before it is started, and only a regular file may be a
// program: a folder gets access denied (5), as Windows itself answers, and so does it under
// Wine, whose own answer would be 6.
TEST(StartProgramWindows, AFolderIsNoProgram) {
    TempFolder tmp;
    fs::create_directories(tmp.path() / "folder.exe");
    auto started = start_program({tmp.path() / "folder.exe", {}, std::nullopt});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, ERROR_ACCESS_DENIED);
    auto ran = run_program({tmp.path() / "folder.exe", {}, std::nullopt});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().code, ERROR_ACCESS_DENIED);
}

// A program file with a second name may stand for a file outside the launcher's folders, and
// the check that the game runs looks only at files that are the launcher's own: such a program
// is not started (a link in its place is not either, which Wine cannot make; the rule is a
// table in reparse_points_win32_test.cpp).
TEST(StartProgramWindows, AProgramWithASecondNameIsNotStarted) {
    TempFolder tmp;
    TestChildren children(tmp.path() / "records");
    const auto outside = tmp.path() / "elsewhere" / "Tool.exe";
    copy_child(outside);
    const auto program = tmp.path() / "game" / "Game.exe";
    fs::create_directories(program.parent_path());
    ASSERT_TRUE(::CreateHardLinkW(program.c_str(), outside.c_str(), nullptr));

    auto started = start_program({program, {}, std::nullopt});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, ERROR_TOO_MANY_LINKS);
    auto ran = run_program({program, {"/quiet"}, std::nullopt});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), started.error());
    EXPECT_FALSE(children.next_record(std::chrono::milliseconds(200))) << "nothing was started";

    // With its second name gone it is a program of the game's like any other.
    fs::remove(outside);
    ASSERT_TRUE(start_program({program, {}, std::nullopt}));
    EXPECT_TRUE(children.next_record());
}

// An installer whose manifest asks for an administrator is refused by CreateProcessW with 740
// and then started through the shell, which asks the player for consent. Wine elevates such a
// program by itself and never answers 740, so the shell's start is tested here on its own: it
// passes the arguments unchanged, keeps the working folder, and hands back a process that can be
// waited for, with its exit code.
TEST(RunProgramWindows, TheShellStartsAProgramAndItIsWaitedFor) {
    TempFolder tmp;
    const auto program = tmp.path() / L"redist \u00DC" / "setup.exe";
    copy_child(program);
    TestChildren children(tmp.path() / "records", {.hold = false, .exit_code = 23});
    const std::vector<std::wstring> arguments = {
        L"/install", L"/quiet", L"two words", L"", L"C:\\Program Files\\", L"a,b"};
    auto process =
        win32::start_through_shell(program.native(), arguments, program.parent_path().native());
    ASSERT_TRUE(process) << process.error().message;
    auto record = children.next_record();
    ASSERT_TRUE(record);
    std::vector<std::string> expected;
    for (const auto& a : arguments) expected.push_back(win32::wide_to_utf8(a));
    EXPECT_EQ(record->arguments, expected);
    EXPECT_EQ(record->folder, utf8(program.parent_path()));
    const HANDLE h = win32::handle_of(*process);
    ASSERT_EQ(::WaitForSingleObject(h, 30'000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(::GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, 23u);

    auto missing =
        win32::start_through_shell((tmp.path() / "missing.exe").native(), {}, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
}

// A program of the system's is looked for in the system's folders and on PATH, never in the
// current folder, where anyone who can leave a file could stand in for it.
TEST(StartSystemProgramWindows, FindsTheProgramOnThePathButNeverInTheCurrentFolder) {
    TempFolder tmp;
    TestChildren children(tmp.path() / "records");
    const auto bin = tmp.path() / "bin";
    copy_child(bin / "quarn-test-opener.exe");
    copy_child(tmp.path() / "here" / "quarn-test-planted.exe");
    const std::vector<std::string> arguments = {"C:\\Games\\Quarn Game", "%PATH%;x", ""};

    {
        test::ScopedEnvironment path("PATH", utf8(bin));
        auto started = start_system_program("quarn-test-opener.exe", arguments);
        ASSERT_TRUE(started) << started.error().message;
        auto record = children.next_record();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->arguments, arguments);
    }
    {
        const auto previous = fs::current_path();
        fs::current_path(tmp.path() / "here");
        test::ScopedEnvironment path("PATH", "relative;" + utf8(tmp.path() / "missing"));
        auto planted = start_system_program("quarn-test-planted.exe", {});
        auto relative = start_system_program("..\\bin\\quarn-test-opener.exe", {});
        fs::current_path(previous);
        ASSERT_FALSE(planted);
        EXPECT_EQ(planted.error().code, ERROR_FILE_NOT_FOUND);
        ASSERT_FALSE(relative);
        EXPECT_EQ(relative.error().code, ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(children.next_record(std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace quarn
