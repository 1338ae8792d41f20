/*
 * Tests for handle_command and move_target, run against a SessionHarness that holds a session
 * together with a fake clock, routed file replies, a host and a counting job starter. Most tests
 * put the game on disk with install_game or make_ready, send commands through h.command, and then
 * check session fields, the saved settings and the last published bar. A dropped command is
 * detected by comparing a Fingerprint taken before and after the command. Tests that leave a
 * download running end with cancel_job.
 */
#include "app/session/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/session/job_control.h"
#include "app/session/session_harness_test_util.h"
#include "app/session/texts.h"
#include "platform/fs.h"
#include "support/game_files.h"
#include "updater/installed.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
using test::SessionHarness;

// Two files of 11 and 5000 bytes, so a full download of this game totals 5011 bytes, the figure
// the downloading bars below expect.
const std::vector<test::GameFile> kGame = {
    {"Game.exe", "MZ the game"},
    {"data/world.pak", std::string(5000, 'w')},
};

// Writes the files, saves a record of build "1.0.0" (build number 1) and reloads the session, so
// the session sees the game as installed. It returns the manifest so callers can also publish that
// same build as the latest.
std::shared_ptr<const Manifest> install_game(SessionHarness& h,
                                             const std::vector<test::GameFile>& files = kGame) {
    const Manifest manifest = test::make_manifest("1.0.0", 1, files);
    test::write_game(h.game(), files);
    Installed record;
    record.manifest = manifest;
    // The record's file list is taken from the files just written, so the installed game starts
    // out matching its record.
    record.files = stamp_files(h.game(), manifest.files);
    EXPECT_TRUE(save_installed(h.game(), record));
    // The session keeps its own copy of the record, so without this reload h->installed would not
    // show the manifest just saved.
    reload_installed(h.session());
    return std::make_shared<const Manifest>(manifest);
}

// Marks an apply to build 2 as under way in the saved record. has_interrupted_apply makes repair
// and move drop on this, while uninstall still goes ahead.
void record_interrupted_apply(SessionHarness& h) {
    Installed record = load_installed(h.game());
    record.applying = test::make_manifest("1.1.0", 2, kGame);
    ASSERT_TRUE(save_installed(h.game(), record));
    reload_installed(h.session());
}

// Installed, up to date and the world online at the same build: the bar is ready.
void make_ready(SessionHarness& h) {
    // Each play case below breaks one of these conditions to show that play drops: the published
    // build equals the installed one, the check is done, the world is online at build "1.0.0" (the
    // field that the case at 434 changes), and a config is set.
    h->latestManifest = install_game(h);
    h->checked = true;
    h->status = ServerStatus{true, 3, 100, "Quarn", "1.0.0"};
    h->settings.config = Config{"https://api.quarn-game.net/", "eu.quarn-game.net:7000"};
}

// What a dropped command must leave as it was.
struct Fingerprint {
    JobState jobState;
    std::uint64_t jobId;
    std::optional<std::string> errorText;
    bool paused;
    bool wantsInstall;
    bool playPending;
    bool checkInFlight;
    std::optional<DownloadAmounts> progress;
    fs::path gameFolder;
    // The number of jobs the starter has started, so a dropped command must not start any job, a
    // check included.
    std::size_t started;

    static Fingerprint of(SessionHarness& h) {
        return {h->jobState,
                h->jobId,
                h->errorText,
                h->paused,
                h->wantsInstall,
                h->playPending,
                h->checkInFlight,
                h->progress,
                h->settings.gameFolder,
                h.starter().started()};
    }
    // The defaulted equality compares every field, so any change made by a dropped command fails
    // the test.
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// Each case gets a fresh harness, runs its set_up, sends its command and expects the Fingerprint
// to be unchanged and no "elsewhere" folder under the harness root.
TEST(Commands, AFailedGuardDropsTheCommand) {
    struct Case {
        const char* what;
        std::function<void(SessionHarness&)> set_up;
        Cmd cmd;
    };
    const auto state = [](JobState s) { return [s](SessionHarness& h) { h->jobState = s; }; };
    const auto installed_in = [](JobState s) {
        return [s](SessionHarness& h) {
            install_game(h);
            h->jobState = s;
        };
    };
    // The game is installed first, so that repair gets past its installed guard and each command
    // reaches the check that asks the host whether the game runs.
    const auto game_running = [](SessionHarness& h) {
        install_game(h);
        h.host().gameRunning = true;
    };
    const std::vector<Case> cases = {
        {"pause while idle", state(JobState::idle), cmd::Pause{}},
        {"pause while applying", state(JobState::applying), cmd::Pause{}},
        {"pause while repairing", state(JobState::repairing), cmd::Pause{}},
        {"repair with nothing installed", state(JobState::idle), cmd::Repair{}},
        {"repair while applying", installed_in(JobState::applying), cmd::Repair{}},
        {"repair with an interrupted apply",
         [](SessionHarness& h) {
             install_game(h);
             record_interrupted_apply(h);
         },
         cmd::Repair{}},
        {"repair while the game runs", game_running, cmd::Repair{}},
        {"play while downloading",
         [](SessionHarness& h) {
             make_ready(h);
             h->jobState = JobState::downloading;
         },
         cmd::Play{}},
        {"play with the world offline",
         [](SessionHarness& h) {
             make_ready(h);
             h->status.reset();
         },
         cmd::Play{}},
        {"play while the server runs another build",
         [](SessionHarness& h) {
             make_ready(h);
             h->status->build = "0.9.0";
         },
         cmd::Play{}},
        {"play with an update found",
         [](SessionHarness& h) {
             make_ready(h);
             h->latestManifest = test::manifest("1.1.0", {test::entry("Game.exe", 3, 'f')});
         },
         cmd::Play{}},
        {"move to the game folder written with a trailing separator",
         [](SessionHarness& h) { install_game(h); }, cmd::Move{path_utf8(fs::path())}},
        {"move while removing", installed_in(JobState::removing), cmd::Move{"/elsewhere"}},
        {"move with an interrupted apply",
         [](SessionHarness& h) {
             install_game(h);
             record_interrupted_apply(h);
         },
         cmd::Move{"/elsewhere"}},
        {"move while the game runs", game_running, cmd::Move{"/elsewhere"}},
        {"uninstall while moving", installed_in(JobState::moving), cmd::Uninstall{}},
        {"uninstall while the game runs", game_running, cmd::Uninstall{}},
    };
    for (const Case& c : cases) {
        SessionHarness h;
        c.set_up(h);
        Cmd cmd = c.cmd;
        // The game folder is only known once the harness exists, so a Move with an empty folder is
        // sent to that folder plus a trailing "/". move_target keeps it because it holds
        // installed.json, same_path then matches the current folder, and the move drops.
        if (auto* move = std::get_if<cmd::Move>(&cmd); move && move->folder.empty()) {
            move->folder = path_utf8(h.game()) + "/";
        }
        const Fingerprint before = Fingerprint::of(h);
        handle_command(h.session(), cmd);
        EXPECT_TRUE(Fingerprint::of(h) == before) << c.what;
        EXPECT_FALSE(fs::exists(h.root() / "elsewhere")) << c.what;
    }
}

// The config route never answers, so the first check stays in flight. Install clears checked
// because no build is known, yet the starter count stays at 1, so the test expects start_check not
// to start a second ordinary check.
TEST(Commands, InstallWhileACheckRunsShowsCheckingWithoutASecondCheck) {
    SessionHarness h;
    h.files.route("/config.json", Reply::never_answers());
    start_check(h.session(), false);
    h->checked = true;
    h.command(cmd::Install{});
    EXPECT_TRUE(h->wantsInstall);
    EXPECT_FALSE(h->checked);
    EXPECT_EQ(h.starter().started(), 1u);
    EXPECT_EQ(h.published.back().bar, Bar(bar::Checking{}));
}

TEST(Commands, InstallWithABuildKnownStartsTheDownloadInTheSameIteration) {
    SessionHarness h;
    const Manifest manifest = test::make_manifest("1.0.0", 1, kGame);
    for (const FileEntry& e : manifest.files) {
        // Every file fetch hangs, so the download started by install keeps running while the test
        // inspects it.
        h.files.route("/game/files/" + e.sha256, Reply::never_answers());
    }
    h->latestManifest = std::make_shared<const Manifest>(manifest);
    h->checked = true;
    h->paused = true;
    h.command(cmd::Install{});
    EXPECT_FALSE(h->paused);
    EXPECT_EQ(h->jobState, JobState::downloading);
    // 5011 is 11 + 5000, the two files of kGame; nothing has been fetched yet.
    EXPECT_EQ(h.published.back().bar, Bar(bar::Downloading{"1.0.0", 0, 5011, 0, 0, false}));

    // Paused: stopped and awaited, the amounts kept on the bar.
    h->progress = DownloadAmounts{2000, 5011, 500};
    const std::uint64_t job = h->jobId;
    h.command(cmd::Pause{});
    // Pause cancels the job, which raises jobId by one and leaves the state idle with no download
    // job.
    EXPECT_EQ(h->jobId, job + 1);
    EXPECT_EQ(h->jobState, JobState::idle);
    EXPECT_FALSE(h->downloadJob);
    EXPECT_TRUE(h->paused);
    EXPECT_EQ(h.published.back().bar, Bar(bar::Downloading{"1.0.0", 2000, 5011, 0, 0, true}));

    // Resumed in the iteration of the command, from where it stood.
    h.command(cmd::Resume{});
    EXPECT_FALSE(h->paused);
    EXPECT_EQ(h->jobState, JobState::downloading);
    // The restart raises jobId once more. The byte counts carry over, and the last amount of the
    // progress goes back to 0.
    EXPECT_EQ(h->jobId, job + 2);
    EXPECT_EQ(h->progress, (DownloadAmounts{2000, 5011, 0}));
    // Cancelled so no download keeps running after the test ends.
    cancel_job(h.session());
}

// The next start after an apply that was cut off with a staged file lost: the file is fetched.
// Pausing that download holds, through messages and ticks alike, with the bar paused where it
// stood; resume takes the apply up again, which fetches the file.
TEST(Commands, PauseHoldsTheDownloadOfWhatAnInterruptedApplyLacks) {
    SessionHarness h;
    install_game(h);
    // Only Game.exe changes in build 2, so after the interrupted apply that single file is missing
    // and must be fetched.
    const std::vector<test::GameFile> next_files = {{"Game.exe", "MZ the game, faster"},
                                                    {"data/world.pak", std::string(5000, 'w')}};
    const Manifest next = test::make_manifest("1.1.0", 2, next_files);
    Installed record = load_installed(h.game());
    record.applying = next;
    ASSERT_TRUE(save_installed(h.game(), record));
    reload_installed(h.session());
    // The fetch of the changed Game.exe never answers, so the download begins but never ends.
    h.files.route("/game/files/" + next.files[0].sha256, Reply::never_answers());
    h->checked = true;

    // The record shows an interrupted apply, so the follow-up step takes up the apply first, and
    // the apply reports FilesMissing, which turns the job into a download.
    end_iteration(h.session());
    ASSERT_EQ(h->jobState, JobState::applying);
    h.run_until<FilesMissing>();
    ASSERT_EQ(h->jobState, JobState::downloading);
    h->progress = DownloadAmounts{6, 19, 3};

    h.command(cmd::Pause{});
    EXPECT_TRUE(h->paused);
    const std::size_t started = h.starter().started();
    const Bar paused = bar::Downloading{"", 6, 19, 0, 0, true};
    // Eight ticks of 250 ms move the fake clock 2 s on, and the paused download must not start
    // again on any of them.
    for (int i = 0; i < 8; ++i) {
        h.clock().advance(250ms);
        h.tick();
        EXPECT_EQ(h->jobState, JobState::idle);
        EXPECT_EQ(h.published.back().bar, paused);
    }
    // A check that says what is published does not take it up either.
    h.step(CheckFinished{Err{HostError::of(HostError::Kind::httpStatus)},
                         std::pair{Latest{2, next.build, "game/manifests/2.json"}, next},
                         std::nullopt, false});
    EXPECT_EQ(h->jobState, JobState::idle);
    EXPECT_EQ(h.starter().started(), started);

    // Resume goes back through the apply, which fetches the missing file into a download of build
    // 2's manifest.
    h.command(cmd::Resume{});
    EXPECT_FALSE(h->paused);
    EXPECT_EQ(h->jobState, JobState::applying);
    h.run_until<FilesMissing>();
    EXPECT_EQ(h->jobState, JobState::downloading);
    EXPECT_EQ(*h->downloadManifest, next);
    cancel_job(h.session());
}

// No build is known here, so retry clears the error and the pause and starts a fresh check.
TEST(Commands, RetryClearsTheErrorAndChecksAgainWhenNothingIsPublished) {
    SessionHarness h;
    h->errorText = std::string(connection_error_text());
    h->paused = true;
    h->checked = true;
    h.command(cmd::Retry{});
    EXPECT_FALSE(h->errorText);
    EXPECT_FALSE(h->paused);
    EXPECT_FALSE(h->checked);
    EXPECT_TRUE(h->checkInFlight);
    EXPECT_EQ(h.starter().started(), 1u);

    // With a build published, retry only clears: the follow-up step does the rest.
    SessionHarness known;
    known->latestManifest = test::manifest("1.0.0", {});
    known->checked = true;
    known->errorText = "earlier";
    known.command(cmd::Retry{});
    EXPECT_TRUE(known->checked);
    EXPECT_EQ(known.starter().started(), 0u);
}

TEST(Commands, RepairStopsTheDownloadAndChecksEveryFile) {
    SessionHarness h;
    const auto manifest = install_game(h);
    // Same size but different bytes, so only the check of file content can find world.pak damaged.
    test::write_test_file(h.game() / "data/world.pak", std::string(5000, 'x'));
    const std::vector<test::GameFile> next = {{"Game.exe", "MZ the game"}, {"new.pak", "new"}};
    const Manifest latest = test::make_manifest("1.1.0", 2, next);
    // Only new.pak, which build 2 adds, needs fetching, and its route hangs, so a download is
    // running when repair arrives.
    h.files.route("/game/files/" + latest.files[1].sha256, Reply::never_answers());
    h->latestManifest = std::make_shared<const Manifest>(latest);
    end_iteration(h.session());
    ASSERT_EQ(h->jobState, JobState::downloading);
    const std::uint64_t job = h->jobId;

    // Set to 70 so the test can see that repair starts its bar from 0.
    h->jobPercent = 70;
    h.command(cmd::Repair{});
    // The download is cancelled, so jobId is one higher and no download job remains.
    EXPECT_EQ(h->jobId, job + 1);
    EXPECT_FALSE(h->downloadJob);
    EXPECT_EQ(h->jobState, JobState::repairing);
    EXPECT_EQ(h.published.back().bar, Bar(bar::Repairing{0}));

    // The verify job reports world.pak, the file overwritten above, and Game.exe is left out of
    // the damaged list.
    const auto found = h.next<VerifyFinished>();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->damaged, (std::vector<std::string>{"data/world.pak"}));
}

// Unlike install, play starts its forced check even while an ordinary check hangs, which makes 2
// started jobs.
TEST(Commands, PlayWaitsForAForcedCheckEvenWhileAnOrdinaryOneRuns) {
    SessionHarness h;
    make_ready(h);
    h.files.route("/config.json", Reply::never_answers());
    start_check(h.session(), false);
    h.command(cmd::Play{});
    EXPECT_EQ(h->jobState, JobState::launching);
    EXPECT_TRUE(h->playPending);
    EXPECT_EQ(h.starter().started(), 2u);
    // The bar shows the check that play waits for.
    EXPECT_EQ(h.published.back().bar, Bar(bar::Checking{}));
}

// The cases cover an empty folder, a folder with a user file, a game folder, a folder holding only
// .launcher, a missing path, a plain file, and a link to the busy folder.
TEST(MoveTarget, AFolderHoldingOtherThingsGetsASubfolder) {
    test::TempFolder tmp;
    const fs::path empty = tmp.path() / "empty";
    fs::create_directories(empty);
    const fs::path busy = tmp.path() / "busy";
    test::write_test_file(busy / "notes.txt", "mine");
    const fs::path game = tmp.path() / "game";
    test::write_test_file(installed_json_path(game), "{}");
    const fs::path launcher_only = tmp.path() / "launcher-only";
    fs::create_directories(launcher_only / ".launcher");
    const fs::path file = tmp.path() / "a-file";
    test::write_test_file(file, "x");
    fs::create_directory_symlink(busy, tmp.path() / "link-to-busy");

    struct Case {
        fs::path chosen;
        fs::path target;
    };
    // A link is followed for listing, but the result is built on the chosen path, so link-to-busy
    // becomes "link-to-busy/Quarn" and not "busy/Quarn". launcher_only holds no installed.json, so
    // it counts as busy.
    for (const Case& c : {Case{empty, empty}, Case{busy, busy / "Quarn"}, Case{game, game},
                          Case{launcher_only, launcher_only / "Quarn"},
                          Case{tmp.path() / "missing", tmp.path() / "missing"}, Case{file, file},
                          Case{tmp.path() / "link-to-busy", tmp.path() / "link-to-busy/Quarn"}}) {
        EXPECT_EQ(move_target(c.chosen), c.target) << c.chosen;
    }
}

// With no game installed, the move needs no job: the staging folder of the old place is removed,
// the progress and the error are cleared, and the new folder is saved at once.
TEST(Commands, MoveWithNothingInstalledChangesTheFolderAtOnce) {
    SessionHarness h;
    test::write_test_file(staging_folder(h.game()) / "aaaa.part", "staged for the old folder");
    h->progress = DownloadAmounts{1, 2, 0};
    h->errorText = "earlier";
    const fs::path target = h.root() / "elsewhere";
    h.command(cmd::Move{path_utf8(target)});
    EXPECT_EQ(h->settings.gameFolder, target);
    ASSERT_TRUE(h.saved());
    EXPECT_EQ(h.saved()->gameFolder, target);
    EXPECT_FALSE(fs::exists(staging_folder(h.game())));
    EXPECT_FALSE(h->progress);
    EXPECT_FALSE(h->errorText);
    EXPECT_EQ(h->jobState, JobState::idle);
    EXPECT_EQ(h.starter().started(), 0u);
}

// A chosen folder is kept in its normal form: kept as spelled, "new/../E/new2" would make every
// later job create the missing "new" on its way to the folder.
TEST(Commands, MoveKeepsTheTargetInItsNormalForm) {
    // The move runs twice, once with a job (a game installed) and once without.
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed);
        SessionHarness h;
        if (installed) install_game(h);
        fs::create_directories(h.root() / "E");
        // Doubled and trailing separators and a ".." through a folder that does not exist:
        // normalising gives root/E/new2, and "new" is never created.
        const std::string spelled = path_utf8(h.root()) + "/new/.././E//new2/";
        h.command(cmd::Move{spelled});
        if (installed) h.run_until<MoveFinished>();
        const fs::path target = h.root() / "E" / "new2";
        // native() compares the exact text, which path equality alone would not, so a leftover
        // separator or ".." in the stored folder fails here.
        EXPECT_EQ(h->settings.gameFolder.native(), target.native());
        ASSERT_TRUE(h.saved());
        EXPECT_EQ(h.saved()->gameFolder.native(), target.native());
        EXPECT_FALSE(fs::exists(h.root() / "new"));
        EXPECT_EQ(h->jobState, JobState::idle);
    }
}

TEST(Commands, MoveWithAGameInstalledRunsTheMoveJob) {
    SessionHarness h;
    install_game(h);
    // library holds a user file, so move_target puts the game in library/Quarn.
    test::write_test_file(h.root() / "library" / "photos.txt", "mine");
    h->progress = DownloadAmounts{1, 2, 0};
    h.command(cmd::Move{path_utf8(h.root() / "library")});
    EXPECT_EQ(h->jobState, JobState::moving);
    EXPECT_EQ(h->jobPercent, 0);
    EXPECT_FALSE(h->progress);
    // The settings and the saved file stay on the old folder until the move job reports success.
    EXPECT_EQ(h->settings.gameFolder, h.game());  // until the job reports
    EXPECT_FALSE(h.saved());

    h.run_until<MoveFinished>();
    const fs::path target = h.root() / "library" / "Quarn";
    EXPECT_EQ(h->settings.gameFolder, target);
    ASSERT_TRUE(h.saved());
    EXPECT_EQ(h.saved()->gameFolder, target);
    EXPECT_EQ(test::read_test_file(target / "Game.exe"), "MZ the game");
    ASSERT_TRUE(h->installed->manifest);
    EXPECT_EQ(h->jobState, JobState::idle);
}

TEST(Commands, MoveToAFolderHoldingAGameShowsItsText) {
    SessionHarness h;
    install_game(h);
    const fs::path other = h.root() / "other";
    // Holding installed.json, the folder is kept as chosen, so the move job starts and then
    // refuses the folder itself.
    test::write_test_file(installed_json_path(other), "{}");
    h.command(cmd::Move{path_utf8(other)});
    ASSERT_EQ(h->jobState, JobState::moving);
    h.run_until<MoveFinished>();
    EXPECT_EQ(h->errorText, install_error_text(InstallErrorKind::folderHasGame));
    EXPECT_EQ(h->settings.gameFolder, h.game());
    // The refused move leaves the game where it was, with its files in place.
    EXPECT_TRUE(fs::exists(h.game() / "Game.exe"));
}

TEST(Commands, MoveToAFolderThatCannotTakeTheGameShowsWhy) {
    SessionHarness h;
    // The record claims 10 MiB of game; no file needs to be that large for the check.
    Manifest manifest = test::make_manifest("1.0.0", 1, kGame);
    // The size lives only in the record; no file is written, since the folder check reads
    // installedBytes from the manifest facts.
    manifest.files[1].size = 10 * 1024 * 1024;
    Installed record;
    record.manifest = manifest;
    ASSERT_TRUE(save_installed(h.game(), record));
    reload_installed(h.session());

    struct Case {
        const char* what;
        std::function<std::optional<fs::path>(SessionHarness&)> target;
        std::string text;
    };
    // Each mount is kept until after the loop, so its folder stays mounted while its command is
    // checked, and clearing the vector at the end unmounts them all.
    std::vector<std::unique_ptr<test::ScopedMount>> mounts;
    const auto full = [&](SessionHarness& hh) -> std::optional<fs::path> {
        // A 1 MiB disk cannot take the 10 MiB the record claims.
        auto disk = test::ScopedMount::tmpfs(hh.root() / "small", "size=1m");
        if (!disk) return std::nullopt;
        mounts.push_back(std::move(disk));
        return hh.root() / "small";
    };
    const auto read_only = [&](SessionHarness& hh) -> std::optional<fs::path> {
        auto disk = test::ScopedMount::tmpfs(hh.root() / "ro", "size=64m");
        if (!disk || !disk->make_read_only()) return std::nullopt;
        mounts.push_back(std::move(disk));
        return hh.root() / "ro";
    };
    const std::vector<Case> cases = {
        {"not a full path", [](SessionHarness&) { return fs::path("games/Quarn"); },
         "That is not a full path to a folder. Choose another one."},
        {"inside the launcher's folder",
         [](SessionHarness&) { return current_program_path()->parent_path() / "games"; },
         "The game cannot live in the launcher's own folder. Choose another one."},
        {"read-only", read_only, "The launcher cannot write to this folder. Choose another one."},
        {"too small", full, "The game needs 10 MB of free space and this drive has "},
    };
    for (const Case& c : cases) {
        // The cases that need a mount come last; where mounting is impossible they are skipped.
        const auto target = c.target(h);
        // GTEST_SKIP ends the whole test, which is why the mount cases come last: the path cases
        // have already run by then.
        if (!target) GTEST_SKIP() << c.what << ": mounting is not allowed here";
        h->errorText.reset();
        h.command(cmd::Move{path_utf8(*target)});
        ASSERT_TRUE(h->errorText) << c.what;
        // Only the start of each text is compared, because the free-space text goes on with the
        // amount this drive has.
        EXPECT_EQ(h->errorText->substr(0, c.text.size()), c.text) << c.what;
        EXPECT_EQ(h->jobState, JobState::idle) << c.what;
        EXPECT_EQ(h->settings.gameFolder, h.game()) << c.what;
    }
    mounts.clear();
}

// on_uninstall has neither an installed guard nor an interrupted-apply guard, so it goes ahead in
// both cases.
TEST(Commands, UninstallIsAcceptedWithAnInterruptedApplyAndWithNothingInstalled) {
    for (const bool installed : {true, false}) {
        SessionHarness h;
        if (installed) {
            install_game(h);
            record_interrupted_apply(h);
        }
        test::write_test_file(h.game() / "mine.txt", "the player's own");
        h.command(cmd::Uninstall{});
        EXPECT_EQ(h->jobState, JobState::removing);
        h.run_until<UninstallFinished>();
        EXPECT_EQ(h->jobState, JobState::idle);
        EXPECT_FALSE(h->errorText);
        EXPECT_FALSE(fs::exists(h.game() / "Game.exe"));
        // Removal takes only the game's files; a file the player put in the folder survives.
        EXPECT_EQ(test::read_test_file(h.game() / "mine.txt"), "the player's own");
    }
}

TEST(Commands, SetLimitStoresZeroAsNoLimitAndAlwaysRestartsTheDownload) {
    struct Case {
        std::optional<std::uint64_t> before;
        std::optional<std::uint64_t> given;
        std::optional<std::uint64_t> stored;
        bool saved;
    };
    // Each case is the old limit, the given limit, the stored limit, and whether the settings were
    // saved. Sending 0 over 2097152 stores none and saves; sending 0 over none stores none and
    // saves nothing; sending the same limit again saves nothing.
    for (const Case c :
         {Case{std::nullopt, 2097152, 2097152, true}, Case{2097152, 0, std::nullopt, true},
          Case{2097152, std::nullopt, std::nullopt, true},
          Case{std::nullopt, 0, std::nullopt, false}, Case{2097152, 2097152, 2097152, false}}) {
        SessionHarness h;
        const Manifest manifest = test::make_manifest("1.0.0", 1, kGame);
        for (const FileEntry& e : manifest.files) {
            h.files.route("/game/files/" + e.sha256, Reply::never_answers());
        }
        h->settings.limitBytesPerS = c.before;
        h->latestManifest = std::make_shared<const Manifest>(manifest);
        // wantsInstall with a known build makes end_iteration start a download, so each case
        // begins with a running download.
        h->wantsInstall = true;
        end_iteration(h.session());
        ASSERT_EQ(h->jobState, JobState::downloading);
        const std::uint64_t job = h->jobId;

        h.command(cmd::SetLimit{c.given});
        EXPECT_EQ(h->settings.limitBytesPerS, c.stored);
        EXPECT_EQ(h.saved().has_value(), c.saved);
        // Cancelled and started again in the same iteration, with the new limit.
        EXPECT_EQ(h->jobId, job + 2);
        EXPECT_EQ(h->jobState, JobState::downloading);
        cancel_job(h.session());
    }
}

TEST(Commands, WindowShownAsksForTheStatusAtOnceOnlyWhenShown) {
    SessionHarness h;
    // statusDue is set 50 s ahead, so hiding the window can be seen to leave it alone.
    h->statusDue = h.clock().now() + 50s;
    h.command(cmd::WindowShown{false});
    EXPECT_FALSE(h->windowShown);
    EXPECT_EQ(h->statusDue, h.clock().now() + 50s);
    h.command(cmd::WindowShown{true});
    EXPECT_TRUE(h->windowShown);
    EXPECT_EQ(h->statusDue, h.clock().now());
}

TEST(Commands, SettingsCommandsSaveOnlyWhatChanged) {
    SessionHarness h;
    // Both values equal the current settings, so nothing is saved.
    h.command(cmd::SetCloseOnPlay{true});        // already on
    h.command(cmd::SetStartWithWindows{false});  // already off
    EXPECT_FALSE(h.saved());

    h.command(cmd::SetCloseOnPlay{false});
    ASSERT_TRUE(h.saved());
    EXPECT_FALSE(h.saved()->closeOnPlay);
    // Clearing the saved copy lets the next save be checked on its own. That next save still
    // carries closeOnPlay off, so each save writes the whole settings.
    h.forget_saved();
    h.command(cmd::SetStartWithWindows{true});
    ASSERT_TRUE(h.saved());
    EXPECT_TRUE(h.saved()->startWithWindows);
    EXPECT_FALSE(h.saved()->closeOnPlay);
    EXPECT_TRUE(h.published.back().settings.startWithWindows);
}

}  // namespace
}  // namespace quarn
