/*
 * Tests the host operations both against real processes and against recorded callables. The
 * real-process tests start a copy of the test game, read what it reports through
 * TestGame::next_record (its arguments, working folder and pid), release it, and then wait for
 * every started program to be reaped and check that no zombies remain. The launch-job tests give
 * LaunchJob lambdas that log each call into a vector. They then check the order of those calls and
 * that exactly one LaunchFinished is waiting on the channel. The stop tests drive the job's two
 * stop checks through a std::stop_source, one before anything is asked and one before the game
 * starts.
 */
#include "app/session/host_ops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/scratch.h"
#include "support/test_game.h"

namespace quarn {
namespace {

using test::TempFolder;
using test::TestGame;

// Long enough for a loaded machine; a passing run never waits for it.
constexpr auto kDeadline = std::chrono::seconds(30);

// Each real-process test ends with ASSERT_TRUE on this, so that a test cannot pass while a program
// it started has not yet been reaped.
bool all_reaped() {
    return wait_for_started_programs(std::chrono::steady_clock::now() + kDeadline);
}

// A digest-sized string used as the hash of every entry. Entries built with it then compare equal
// when their paths and sizes match.
const std::string kSha(64, 'a');

Config test_config() {
    return Config{"http://127.0.0.1:8080/api/", "127.0.0.1:7777"};
}

// The files hold a data pack, the executable and, when given, the prerequisite's installer. The
// name is copied into m.exe before it is moved into its entry, so both keep it.
Manifest game_manifest(std::string exe, std::optional<Prereq> prereq = std::nullopt) {
    Manifest m;
    m.build = "0.4.2";
    m.sequence = 7;
    m.exe = exe;
    m.files = {FileEntry{"data/world.pak", 10, kSha}, FileEntry{std::move(exe), 10, kSha}};
    if (prereq) m.files.push_back(FileEntry{prereq->path, 10, kSha});
    m.prereq = std::move(prereq);
    return m;
}

// Every entry gets size 10 and kSha, so two lists compare equal exactly when their paths match in
// order.
std::vector<FileEntry> entries(const std::vector<std::string>& paths) {
    std::vector<FileEntry> out;
    for (const std::string& p : paths) out.push_back(FileEntry{p, 10, kSha});
    return out;
}

// Both sides are compared in canonical form, so the check holds whatever links or relative parts
// the temporary path contains. std::filesystem::canonical requires the path to exist.
std::string canonical_text(const std::filesystem::path& path) {
    return std::filesystem::canonical(path).string();
}

// The folder name contains a space, so the working folder and the program path both have to pass
// through intact.
TEST(HostOpsStartGame, PassesServerAndBackendInTheGameFolderAndLeavesNoZombie) {
    TempFolder tmp;
    TestGame game(tmp.path() / "pipes");
    const auto folder = tmp.path() / "Quarn Game";
    test::copy_test_game(folder / "bin" / "Game.exe");
    const Manifest manifest = game_manifest("bin/Game.exe");
    const HostOps ops = default_host_ops([] {});

    // The default startGame takes its program from manifest.exe, here "bin/Game.exe" under the
    // folder.
    auto started = ops.startGame(folder, manifest, test_config());
    ASSERT_TRUE(started) << started.error().message;
    auto record = game.next_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments,
              (std::vector<std::string>{"-TavoServer=127.0.0.1:7777",
                                        "-TavoBackend=http://127.0.0.1:8080/api/"}));
    // start_game passes the game folder as the working folder, and the game records its own.
    EXPECT_EQ(record->folder, canonical_text(folder));
    // "bin/Game.exe" is a regular file ending in ".exe" and is running, so the manifest counts as
    // in use.
    EXPECT_TRUE(ops.isGameFileInUse(folder, manifest)) << "while the game runs";

    game.release();
    ASSERT_TRUE(all_reaped());
    EXPECT_FALSE(test::process_exists(record->pid));
    EXPECT_EQ(test::zombie_children(), std::vector<int>{});
    // The same manifest asked about again after reaping shows that the answer follows the process
    // and is not cached.
    EXPECT_FALSE(ops.isGameFileInUse(folder, manifest)) << "once it has ended";
}

// One running game, reachable in the game folder under many names (further names of the same
// file are as busy as the first), shows which manifest paths are looked at.
TEST(HostOpsIsGameFileInUse, LooksAtRegularFilesWhoseNameEndsInExeInAnyCase) {
    TempFolder tmp;
    TestGame game(tmp.path() / "pipes");
    const auto running = tmp.path() / "running" / "game.exe";
    test::copy_test_game(running);
    // This copy is started directly, with no working folder, and it is the one process that every
    // hard link below shares.
    auto started = start_program({running, {}, std::nullopt});
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(game.next_record());

    const auto folder = tmp.path() / "game";
    std::filesystem::create_directories(folder / "bin");
    // Each name is a further link to the one running file. Whether it reports in use therefore
    // depends only on whether is_game_file_in_use looks at that path.
    for (const char* name :
         {"Game.EXE", "bin/game.exe", ".exe", "Game.eXe", "game.exe.bak", "Game", "exe"}) {
        std::filesystem::create_hard_link(running, folder / name);
    }
    // A symbolic link fails the regular-file check from link_info, so it is never probed even
    // though its target runs.
    std::filesystem::create_symlink(running, folder / "Link.exe");
    // A separate copy that is never started: a program name alone is not enough.
    test::copy_test_game(folder / "Idle.exe");

    struct Case {
        std::vector<std::string> paths;
        bool in_use;
    };
    // ".exe" counts because its size equals the ending's four bytes. "game.exe.bak", "Game" and
    // "exe" fail the suffix check. The mixed list finds Game.EXE only at its end, which shows that
    // entries failing a check are skipped rather than ending the loop. The empty list is false.
    const Case cases[] = {
        {{"Game.EXE"}, true},
        {{"bin/game.exe"}, true},
        {{".exe"}, true},
        {{"Game.eXe"}, true},
        {{"game.exe.bak"}, false},
        {{"Game"}, false},
        {{"exe"}, false},
        {{"Link.exe"}, false},
        {{"Idle.exe"}, false},
        {{"Missing.exe"}, false},
        {{"Missing.exe", "Idle.exe", "Link.exe", "game.exe.bak", "Game.EXE"}, true},
        {{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.paths));
        EXPECT_EQ(is_game_file_in_use(folder, entries(c.paths)), c.in_use);
    }

    game.release();
    ASSERT_TRUE(all_reaped());
    // The same qualifying names read false once the shared process is gone.
    EXPECT_FALSE(is_game_file_in_use(folder, entries({"Game.EXE", "bin/game.exe", ".exe"})));
}

// The script really runs, since a record arrives, yet the file under the program's name is not
// reported in use.
TEST(HostOpsIsGameFileInUse, AScriptNamedExeIsNeverInUse) {
    TempFolder tmp;
    TestGame game(tmp.path() / "pipes");
    const auto folder = tmp.path() / "game";
    test::write_test_game_script(folder / "Game.exe");

    auto started = start_game(folder, "Game.exe", test_config());
    ASSERT_TRUE(started) << started.error().message;
    auto record = game.next_record();
    ASSERT_TRUE(record) << "the script runs";
    EXPECT_FALSE(is_game_file_in_use(folder, entries({"Game.exe"})));

    game.release();
    ASSERT_TRUE(all_reaped());
    EXPECT_FALSE(test::process_exists(record->pid));
}

TEST(HostOpsRunPrereqInstaller, WaitsForTheInstallerAndAcceptsAFailingExitCode) {
    TempFolder tmp;
    const auto folder = tmp.path() / "game";
    const Manifest manifest = game_manifest("Game.exe", Prereq{"redist/VC_redist.x64.exe", kSha});
    test::copy_test_game(folder / "redist" / "VC_redist.x64.exe");

    // The std::async future's destructor blocks until the task ends. Declaring it first makes it
    // destroyed last, after the game.
    std::future<OsResult> installing;  // before the game: it must outlive it
    // hold keeps the installer running until release, and exit code 1 shows that a failing
    // installer is accepted.
    TestGame game(tmp.path() / "pipes", {.hold = true, .exit_code = 1});
    installing =
        std::async(std::launch::async, [&] { return run_prereq_installer(folder, manifest); });
    auto record = game.next_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, (std::vector<std::string>{"/install", "/quiet", "/norestart"}));
    // run_prereq_installer passes no working folder, so the installer inherits the test process's
    // current folder.
    EXPECT_EQ(record->folder, canonical_text(std::filesystem::current_path()))
        << "the installer runs in the launcher's own folder";
    // A zero wait that times out shows that the call is still blocked on the running installer.
    EXPECT_EQ(installing.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "it waits while the installer runs";

    game.release();
    ASSERT_EQ(installing.wait_for(kDeadline), std::future_status::ready);
    // run_prereq_installer returns ok whatever the exit code was, as long as the program could be
    // started and waited for.
    EXPECT_TRUE(installing.get()) << "exit code 1 is success all the same";
    EXPECT_FALSE(test::process_exists(record->pid)) << "and the installer has been reaped";
}

// Without manifest.prereq nothing is run. A named installer whose file is absent fails in
// run_program and surfaces as notFound.
TEST(HostOpsRunPrereqInstaller, WithoutAPrerequisiteDoesNothingAndAMissingOneIsAnError) {
    TempFolder tmp;
    EXPECT_TRUE(run_prereq_installer(tmp.path(), game_manifest("Game.exe")));

    auto missing = run_prereq_installer(
        tmp.path(), game_manifest("Game.exe", Prereq{"redist/setup.exe", kSha}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorClass::notFound);
    // This expectation holds only where the runtime is never reported missing.
    EXPECT_FALSE(is_prereq_missing()) << "the runtime is a Windows component";
}

// The message here is compared with what a real failed start produces, in the job test with
// Missing.exe.
IoError start_failure() {
    return IoError{IoErrorClass::notFound, 2, "No such file or directory (os error 2)"};
}

// The launch job's decisions, with stand-ins for the three operations that it calls.
TEST(HostOpsLaunchJob, InstallsAMissingPrerequisiteFirstAndReportsOnlyTheGamesStart) {
    struct Case {
        const char* name;
        bool has_prereq;
        bool prereq_missing;
        OsResult install_result;
        OsResult start_result;
        std::vector<std::string> calls;
    };
    // The first case sets prereq_missing true, yet "missing?" is never logged. manifest.prereq is
    // tested first in the && and short-circuits the question. "installer failed" still starts the
    // game, and "game not started" reports the start's error.
    const Case cases[] = {
        {"no prerequisite: the runtime is never asked about", false, true, ok, ok, {"start"}},
        {"prerequisite present", true, false, ok, ok, {"missing?", "start"}},
        {"prerequisite missing", true, true, ok, ok, {"missing?", "install", "start"}},
        {"installer failed",
         true,
         true,
         Err{start_failure()},
         ok,
         {"missing?", "install", "start"}},
        {"game not started", false, false, ok, Err{start_failure()}, {"start"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new channel, so a report left over from an earlier case cannot satisfy
        // the checks.
        auto [tx, rx] = make_channel<SessionMsg>();
        const std::filesystem::path folder = "/games/Quarn";
        const auto manifest = std::make_shared<const Manifest>(
            game_manifest("Game.exe", c.has_prereq ? std::optional<Prereq>(Prereq{"vc.exe", kSha})
                                                   : std::nullopt));
        std::vector<std::string> calls;
        launch_job(LaunchJob{
            .folder = folder,
            .manifest = manifest,
            .config = test_config(),
            .isPrereqMissing =
                [&] {
                    calls.push_back("missing?");
                    return c.prereq_missing;
                },
            .runPrereqInstaller =
                [&](const std::filesystem::path& f, const Manifest& m, std::stop_token) {
                    calls.push_back("install");
                    EXPECT_EQ(f, folder);
                    // The same address shows that the job hands on the shared manifest itself.
                    EXPECT_EQ(&m, manifest.get());
                    return c.install_result;
                },
            .startGame =
                [&](const std::filesystem::path& f, const Manifest& m, const Config& cfg) {
                    calls.push_back("start");
                    EXPECT_EQ(f, folder);
                    EXPECT_EQ(&m, manifest.get()) << "the shared manifest, not a copy";
                    EXPECT_EQ(cfg, test_config());
                    return c.start_result;
                },
            .sender = tx,
        });
        EXPECT_EQ(calls, c.calls);
        auto msg = rx.try_receive();
        ASSERT_TRUE(msg);
        // The report carries only start_result; the installer's result never reaches it.
        EXPECT_EQ(*msg, SessionMsg(LaunchFinished{c.start_result}));
        EXPECT_FALSE(rx.try_receive()) << "exactly one report";
    }
}

// The job with the real operations: a game that starts, and one whose program is missing.
TEST(HostOpsLaunchJob, StartsTheRealGameOrReportsTheSystemsError) {
    TempFolder tmp;
    // The job test below launches the real game and a missing program in turn.
    TestGame game(tmp.path() / "pipes", {.hold = false});
    const auto folder = tmp.path() / "game";
    test::copy_test_game(folder / "Game.exe");
    const HostOps ops = default_host_ops([] {});

    // "Game.exe" exists in the folder and "Missing.exe" does not, so the same job runs once to
    // success and once to the system's error.
    for (const char* exe : {"Game.exe", "Missing.exe"}) {
        SCOPED_TRACE(exe);
        auto [tx, rx] = make_channel<SessionMsg>();
        launch_job(LaunchJob{
            .folder = folder,
            .manifest = std::make_shared<const Manifest>(game_manifest(exe)),
            .config = test_config(),
            .isPrereqMissing = ops.isPrereqMissing,
            .runPrereqInstaller = ops.runPrereqInstaller,
            .startGame = ops.startGame,
            .sender = tx,
        });

        auto msg = rx.try_receive();
        ASSERT_TRUE(msg);
        const auto* finished = std::get_if<LaunchFinished>(&*msg);
        ASSERT_NE(finished, nullptr);
        if (std::string(exe) == "Game.exe") {
            EXPECT_TRUE(finished->result);
            auto record = game.next_record();
            ASSERT_TRUE(record);
            EXPECT_EQ(record->arguments.size(), 2u);
        } else {
            ASSERT_FALSE(finished->result);
            EXPECT_EQ(finished->result.error().kind, IoErrorClass::notFound);
            // The job reports the system's own error unchanged, so its text matches
            // start_failure's.
            EXPECT_EQ(finished->result.error().message, start_failure().message);
        }
    }
    ASSERT_TRUE(all_reaped());
    EXPECT_EQ(test::zombie_children(), std::vector<int>{});
}

// The launcher closing while the prerequisite installer runs: the job stops waiting for the
// real installer at once, starts no game and reports the cancellation; the installer runs on
// and is reaped when it ends.
TEST(HostOpsLaunchJob, AStopWhileTheInstallerRunsEndsTheJobWithoutStartingTheGame) {
    TempFolder tmp;
    const auto folder = tmp.path() / "game";
    test::copy_test_game(folder / "redist" / "setup.exe");
    const HostOps ops = default_host_ops([] {});
    auto [tx, rx] = make_channel<SessionMsg>();
    // startGame would be called on the async thread, so the count is atomic for the read on the
    // test thread.
    std::atomic<int> starts{0};
    std::stop_source stop;
    std::future<void> launching;  // before the game: it must outlive it
    TestGame game(tmp.path() / "pipes", {.hold = true});
    launching = std::async(std::launch::async, [&] {
        launch_job(LaunchJob{
                       .folder = folder,
                       .manifest = std::make_shared<const Manifest>(
                           game_manifest("Game.exe", Prereq{"redist/setup.exe", kSha})),
                       .config = test_config(),
                       .isPrereqMissing = [] { return true; },
                       .runPrereqInstaller = ops.runPrereqInstaller,
                       .startGame = [&](const std::filesystem::path&, const Manifest&,
                                        const Config&) -> OsResult {
                           ++starts;
                           return ok;
                       },
                       .sender = tx,
                   },
                   stop.get_token());
    });
    // next_record returning means the real installer is running and the job is blocked in its
    // wait.
    auto installer = game.next_record();
    ASSERT_TRUE(installer) << "the installer runs";
    EXPECT_EQ(launching.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // The stop reaches run_program through the token that launch_job passes on, which ends the
    // wait. The second stop check then skips startGame.
    stop.request_stop();
    ASSERT_EQ(launching.wait_for(kDeadline), std::future_status::ready)
        << "the job still waits for the installer";
    // A nonzero count would mean the stop check before startGame was passed.
    EXPECT_EQ(starts.load(), 0) << "the game was started after the stop";
    auto msg = rx.try_receive();
    ASSERT_TRUE(msg);
    const auto* finished = std::get_if<LaunchFinished>(&*msg);
    ASSERT_NE(finished, nullptr);
    EXPECT_FALSE(finished->result);
    EXPECT_FALSE(rx.try_receive()) << "exactly one report";
    // Only the wait was cancelled; the installer process is not killed and is reaped after
    // release.
    EXPECT_TRUE(test::process_exists(installer->pid)) << "the installer itself runs on";

    game.release();
    ASSERT_TRUE(all_reaped());
    EXPECT_FALSE(test::process_exists(installer->pid));
    EXPECT_EQ(test::zombie_children(), std::vector<int>{});
}

// A stop that came before the job looked at anything, or while the runtime was asked about:
// neither the installer nor the game starts.
TEST(HostOpsLaunchJob, AfterAStopNothingIsStarted) {
    // false stops the job before its first check, so nothing is called. true stops it inside
    // isPrereqMissing, so the check before startGame returns.
    for (const bool stop_while_asking : {false, true}) {
        SCOPED_TRACE(stop_while_asking);
        auto [tx, rx] = make_channel<SessionMsg>();
        std::stop_source stop;
        if (!stop_while_asking) stop.request_stop();
        std::vector<std::string> calls;
        launch_job(LaunchJob{
                       .folder = "/games/Quarn",
                       .manifest = std::make_shared<const Manifest>(
                           game_manifest("Game.exe", Prereq{"vc.exe", kSha})),
                       .config = test_config(),
                       .isPrereqMissing =
                           [&] {
                               calls.push_back("missing?");
                               stop.request_stop();
                               // Returning false means no installer would run anyway; what the
                               // stop prevents here is the start.
                               return false;
                           },
                       .runPrereqInstaller = [&](const std::filesystem::path&, const Manifest&,
                                                 std::stop_token) -> OsResult {
                           calls.push_back("install");
                           return ok;
                       },
                       .startGame = [&](const std::filesystem::path&, const Manifest&,
                                        const Config&) -> OsResult {
                           calls.push_back("start");
                           return ok;
                       },
                       .sender = tx,
                   },
                   stop.get_token());
        EXPECT_EQ(calls, stop_while_asking ? std::vector<std::string>{"missing?"}
                                           : std::vector<std::string>{});
        auto msg = rx.try_receive();
        ASSERT_TRUE(msg);
        // Both ways the single report is the cancellation error instead of a start result.
        EXPECT_FALSE(std::get<LaunchFinished>(*msg).result);
    }
}

TEST(HostOpsDefaults, TheRemainingEntriesForwardToTheirOperations) {
    TempFolder tmp;
    int exits = 0;
    const HostOps ops = default_host_ops([&exits] { ++exits; });

    ops.exitLauncher();
    EXPECT_EQ(exits, 1);
    // The default isPrereqMissing asks is_prereq_missing, which is false here as in the earlier
    // test.
    EXPECT_FALSE(ops.isPrereqMissing());

    const Manifest manifest = game_manifest("Game.exe");
    auto installed = ops.installFromStaging(tmp.path(), manifest);
    ASSERT_FALSE(installed);
    // The default installFromStaging returns exactly what install_from_staging gives for the same
    // empty folder.
    EXPECT_EQ(installed, install_from_staging(tmp.path(), manifest));

    test::copy_test_game(tmp.path() / "redist" / "setup.exe");
    // With hold off and exit code 5, the call returns ok again despite the failing code.
    TestGame game(tmp.path() / "pipes", {.hold = false, .exit_code = 5});
    EXPECT_TRUE(ops.runPrereqInstaller(
        tmp.path(), game_manifest("Game.exe", Prereq{"redist/setup.exe", kSha}), {}));
    auto record = game.next_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, (std::vector<std::string>{"/install", "/quiet", "/norestart"}));
}

TEST(HostOpsGameProgramEntries, KeepsTheProgramsInOrderAndEverythingElseOfTheManifest) {
    // The positional order is build, sequence, exe, files and prereq, matching the fields compared
    // below.
    const Manifest whole{"1.0.0", 7, "Game.exe",
                         entries({"data/a.pak", "Game.exe", "tools/Crash.EXE", "game.exe.bak",
                                  "readme.txt", ".exe"}),
                         Prereq{"redist/setup.exe", kSha}};
    const Manifest cut = game_program_entries(whole);
    // The order is kept. "game.exe.bak", "readme.txt" and "data/a.pak" are dropped, and ".exe" is
    // kept by the suffix rule.
    EXPECT_EQ(cut.files, entries({"Game.exe", "tools/Crash.EXE", ".exe"}));
    EXPECT_EQ(cut.build, whole.build);
    EXPECT_EQ(cut.sequence, whole.sequence);
    EXPECT_EQ(cut.exe, whole.exe);
    EXPECT_EQ(cut.prereq, whole.prereq);
    // A manifest with no program entries is cut to an empty file list.
    EXPECT_TRUE(game_program_entries(Manifest{"1.0.0", 1, "Game.exe", entries({"a.pak"}), {}})
                    .files.empty());
}

}  // namespace
}  // namespace quarn
