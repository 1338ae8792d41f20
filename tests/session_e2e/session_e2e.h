#pragma once

// The launcher session end to end, without a window: run_session on a thread of its own against
// a game world (tests/support/game_world.h: nginx serving the file host and the backend over
// HTTPS on 127.0.0.1), with the real host operations (the test game is a real program), the
// launcher's data folder under a temporary XDG_DATA_HOME, and a publisher that records every
// snapshot. A scenario sends commands as the page would and checks what the player would see
// (the bar, its texts, the news, the status) and what lies on disk afterwards.
//
//   TEST_F(SessionE2e, Something) {
//       world_->publish(test::small_build("1.0.0"));
//       start_session();
//       auto shown = await("not installed", bar_is(BarKind::notInstalled));
//       ASSERT_TRUE(shown);
//       send(cmd::Install{});
//       ...
//   }
//
// Every wait is on the snapshot log, with a deadline; a wait that runs out fails the test and
// prints the bars seen so far.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session/bar.h"
#include "app/session/cmd.h"
#include "app/session/session_run_test_util.h"
#include "app/session/snapshot.h"
#include "app/session/texts.h"
#include "app/session/timings.h"
#include "app/settings/settings.h"
#include "support/environment.h"
#include "support/game_world.h"
#include "support/nginx_host.h"
#include "support/scratch.h"

namespace quarn::test {

using SnapshotCheck = std::function<bool(const Snapshot&)>;
// A check over everything published so far, for what no single snapshot shows (a countdown
// that started again, a number of answers).
using StoryCheck = std::function<bool(const std::vector<Snapshot>&)>;

// How long a wait for something the session must do may take on a loaded machine.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(30);

// The session's rhythms in these scenarios: the program's own, except that a build published
// while the session runs is noticed within a second (the periodic check) and the end of a
// running game within half a second (the game-running check). A scenario that is about another
// rhythm sets it itself.
SessionTimings e2e_timings();

// --- What a snapshot shows.

// The bar's line, as the page shows it.
std::string bar_line(const Snapshot& snapshot);
SnapshotCheck bar_is(BarKind kind);
// The download's bar, or none.
const bar::Downloading* downloading(const Snapshot& snapshot);
// The kinds of bar that followed each other from position `from` on, each once for a run of
// snapshots of that kind. A run of the kind shown just before `from` is left out at the start:
// a status answer can repeat the bar before the step that the test is about takes effect.
std::vector<BarKind> bar_kinds(const std::vector<Snapshot>& snapshots, std::size_t from = 0);
// The kinds without those that only show when a check or a status answer comes later than
// usual (checking, the world offline), runs merged again.
std::vector<BarKind> leaving_out(const std::vector<BarKind>& kinds,
                                 std::initializer_list<BarKind> transient);
// The lines of the bars in order, one per run of equal lines, for failure messages.
std::string bar_story(const std::vector<Snapshot>& snapshots, std::size_t from = 0);

// --- Builds and what the server served.

// What installing the build downloads: each distinct content once.
std::uint64_t download_bytes(const PublishedBuild& build);
// The sizes of all of the build's files.
std::uint64_t installed_bytes(const PublishedBuild& build);
// The content hash of a game file in the build.
std::string hash_of(const PublishedBuild& build, std::string_view path);
// The game file responses from position `from` of the server's log on (targets under
// "/files/game/files/"), with their targets cut down to the content hash.
std::vector<ServedRequest> game_files_served(const GameWorld& world, std::size_t from = 0);
// The content hashes of those responses, sorted, once each.
std::vector<std::string> hashes_served(const GameWorld& world, std::size_t from = 0);
// Where a Range request began, or none for a response without one.
std::optional<std::uint64_t> range_start(const ServedRequest& request);

// --- Files.

// The SHA-256 of a file's content, or "<missing>".
std::string file_hash(const std::filesystem::path& path);
// The staging folder's entries: name and size.
std::map<std::string, std::uint64_t> staging_entries(const std::filesystem::path& game);
// Every file of the build stands in the game folder with its published content, and the
// installed-state record names the build with no apply unfinished.
void expect_installed(const std::filesystem::path& game, const PublishedBuild& build);
// Changes one byte in the middle of the file, keeping its size.
void flip_a_byte(const std::filesystem::path& path);

class SessionE2e : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a session from the settings file, as the program does. A running one is stopped
    // first; each session publishes into a log of its own.
    void start_session(SessionTimings timings = e2e_timings());
    // Sends Stop and returns once the session and every thread it started have ended.
    void stop_session();
    void send(Cmd cmd);
    // The log of the session started last.
    SnapshotLog& log() { return *logs_.back(); }
    std::vector<Snapshot> snapshots() { return log().snapshots(); }
    // How many times the session asked the program to end (close on play).
    int exits() const { return exits_.load(); }

    // The first snapshot from position `from` on that passes the check, waiting up to the
    // timeout; the test fails, naming what was awaited and showing the bars seen, when none
    // comes.
    std::optional<Snapshot> await(std::string_view what, const SnapshotCheck& check,
                                  std::size_t from = 0,
                                  std::chrono::milliseconds timeout = kPatience);
    // The same, giving the snapshot's position in the log.
    std::optional<std::size_t> await_index(std::string_view what, const SnapshotCheck& check,
                                           std::size_t from = 0,
                                           std::chrono::milliseconds timeout = kPatience);
    // Waits until the snapshots published so far pass the check; fails the test as await does
    // when they do not within the timeout.
    bool await_story(std::string_view what, const StoryCheck& check,
                     std::chrono::milliseconds timeout = kPatience);
    // Whether they pass it within the timeout; no failure.
    bool story_within(const StoryCheck& check, std::chrono::milliseconds timeout);
    // True when no snapshot from position `from` on passes the check during the window.
    bool none_within(const SnapshotCheck& check, std::size_t from,
                     std::chrono::milliseconds window);

    // From a fresh start: waits for the published build to be offered, installs it and returns
    // the snapshot that shows it installed (with the bar the status then implies).
    std::optional<Snapshot> install_latest(SessionTimings timings = e2e_timings());

    // From a fresh start with a speed limit in the settings: installs the published build and
    // returns the first snapshot whose download has at least `under_way` bytes done.
    std::optional<Snapshot> start_limited_install(std::uint64_t limit, std::uint64_t under_way);

    // The launcher's data folder, its settings and the default game folder.
    std::filesystem::path data_home() const { return tmp_.path() / "xdg-data"; }
    Settings saved_settings() const;
    // Writes the settings file as an earlier run would have left it.
    void write_settings(const Settings& settings) const;
    std::filesystem::path game() const { return default_game_folder(); }
    // A folder of the test's own for places it needs (move targets, mounts).
    std::filesystem::path scratch() const { return tmp_.path() / "scratch"; }

    std::unique_ptr<GameWorld> world_;

private:
    TempFolder tmp_;
    std::optional<ScopedEnvironment> data_env_;
    std::optional<ScopedEnvironment> config_env_;
    std::vector<std::unique_ptr<SnapshotLog>> logs_;
    std::unique_ptr<RunningSession> session_;
    std::atomic<int> exits_{0};
};

}  // namespace quarn::test
