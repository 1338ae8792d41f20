/*
 * Helpers and the SessionE2e fixture for end-to-end tests of a running launcher session. SetUp
 * points the XDG data and config folders into the test's temporary folder and starts a GameWorld,
 * skipping the test if one cannot start. start_session builds a RunningSession from the settings
 * file on disk and a fresh SnapshotLog, so settings must be written before it is called. The free
 * helpers read that log's snapshots and the world server's served requests to tell what the bar
 * showed and which game files were fetched. The session is always stopped before the world is
 * reset.
 */
#include "session_e2e.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>
#include <utility>
#include <variant>

#include "app/session/host_ops.h"
#include "core/sha256.h"
#include "manifest/file_host.h"
#include "net/http_test_util.h"
#include "updater/installed.h"
#include "updater/staging.h"

namespace quarn::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Served targets with this prefix are game file fetches; game_files_served strips it, and
// hashes_served treats what is left as a file's hash.
constexpr std::string_view kGameFiles = "/files/game/files/";

}  // namespace

// Short periods so that the periodic checks fall inside the tests' waits; every other timing keeps
// its default.
SessionTimings e2e_timings() {
    SessionTimings timings;
    timings.checkPeriod = 1s;
    timings.gameCheckPeriod = 500ms;
    return timings;
}

std::string bar_line(const Snapshot& snapshot) {
    return bar_text(snapshot.bar).line;
}

SnapshotCheck bar_is(BarKind kind) {
    return [kind](const Snapshot& s) { return bar_kind(s.bar) == kind; };
}

const bar::Downloading* downloading(const Snapshot& snapshot) {
    return std::get_if<bar::Downloading>(&snapshot.bar);
}

// Collapses runs of equal kinds, and drops a leading run that only continues the kind shown just
// before `from`. Example: kinds [ready, ready, checking, checking, ready] with from=1 give
// before=ready, skip index 1, and return [checking, ready]; from=0 has no kind before it and
// returns [ready, checking, ready].
std::vector<BarKind> bar_kinds(const std::vector<Snapshot>& snapshots, std::size_t from) {
    std::vector<BarKind> kinds;
    std::optional<BarKind> before;
    if (from > 0 && from <= snapshots.size()) before = bar_kind(snapshots[from - 1].bar);
    for (std::size_t i = from; i < snapshots.size(); ++i) {
        const BarKind kind = bar_kind(snapshots[i].bar);
        if (kinds.empty() && kind == before) continue;
        if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    }
    return kinds;
}

// Drops the listed kinds and collapses again, so [downloading, serverOtherBuild, downloading,
// applying] without serverOtherBuild becomes [downloading, applying] rather than keeping two
// downloading entries.
std::vector<BarKind> leaving_out(const std::vector<BarKind>& kinds,
                                 std::initializer_list<BarKind> transient) {
    std::vector<BarKind> out;
    for (BarKind kind : kinds) {
        if (std::find(transient.begin(), transient.end(), kind) != transient.end()) continue;
        if (out.empty() || out.back() != kind) out.push_back(kind);
    }
    return out;
}

// One line per change of the bar's text, each tagged with its snapshot index; used in failure
// messages to show what the bar went through.
std::string bar_story(const std::vector<Snapshot>& snapshots, std::size_t from) {
    std::ostringstream out;
    std::string last;
    for (std::size_t i = from; i < snapshots.size(); ++i) {
        const std::string line = bar_line(snapshots[i]);
        if (line == last) continue;
        out << "\n  [" << i << "] " << line;
        last = line;
    }
    return out.str();
}

// Files with the same hash are fetched once, so each distinct hash counts once: two 10-byte files
// with equal content give 10 here but 20 from installed_bytes.
std::uint64_t download_bytes(const PublishedBuild& build) {
    std::set<std::string> seen;
    std::uint64_t sum = 0;
    for (const PublishedFile& f : build.files) {
        if (seen.insert(f.sha256).second) sum += f.size;
    }
    return sum;
}

std::uint64_t installed_bytes(const PublishedBuild& build) {
    std::uint64_t sum = 0;
    for (const PublishedFile& f : build.files) sum += f.size;
    return sum;
}

// An unknown path records a failure but still returns a string, so the caller's comparison fails
// instead of dereferencing null.
std::string hash_of(const PublishedBuild& build, std::string_view path) {
    const PublishedFile* file = build.find(path);
    if (!file) ADD_FAILURE() << "the build has no file " << path;
    return file ? file->sha256 : std::string("<none>");
}

// Takes its own copy of the served list; `from` is an index into the server's whole list, as taken
// from served().size() before the step under test.
std::vector<ServedRequest> game_files_served(const GameWorld& world, std::size_t from) {
    std::vector<ServedRequest> out;
    const std::vector<ServedRequest> served = world.server().served();
    for (std::size_t i = from; i < served.size(); ++i) {
        if (!served[i].target.starts_with(kGameFiles)) continue;
        ServedRequest r = served[i];
        r.target = r.target.substr(kGameFiles.size());
        out.push_back(std::move(r));
    }
    return out;
}

// The set sorts and de-duplicates, so repeated requests for one file count once and the result can
// be compared with a sorted vector.
std::vector<std::string> hashes_served(const GameWorld& world, std::size_t from) {
    std::set<std::string> hashes;
    for (const ServedRequest& r : game_files_served(world, from)) hashes.insert(r.target);
    return {hashes.begin(), hashes.end()};
}

// Accepts only an open-ended "bytes=N-": "bytes=1024-" gives 1024, while "bytes=0-99" and
// "bytes=-" give nullopt.
std::optional<std::uint64_t> range_start(const ServedRequest& request) {
    constexpr std::string_view kBytes = "bytes=";
    const std::string& range = request.range;
    if (!range.starts_with(kBytes) || !range.ends_with("-")) return std::nullopt;
    std::uint64_t start = 0;
    const char* first = range.data() + kBytes.size();
    const char* last = range.data() + range.size() - 1;
    const auto [end, error] = std::from_chars(first, last, start);
    if (error != std::errc() || end != last) return std::nullopt;
    return start;
}

// A missing or non-regular path yields "<missing>", which never equals an expected hash, so the
// comparison fails without throwing.
std::string file_hash(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return "<missing>";
    return sha256_hex(read_test_file(path));
}

// Maps each staged name to its size; a missing staging folder leaves the iterator's error in ec
// and gives an empty map, and a size that cannot be read counts as 0.
std::map<std::string, std::uint64_t> staging_entries(const fs::path& game) {
    std::map<std::string, std::uint64_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(staging_folder(game), ec)) {
        std::error_code size_error;
        const std::uint64_t size = entry.file_size(size_error);
        out[entry.path().filename().string()] = size_error ? 0 : size;
    }
    return out;
}

// Checks every file's content, then that the record names the build, has no apply under way and
// lists as many files as the build; the ASSERT returns early when no build is recorded.
void expect_installed(const fs::path& game, const PublishedBuild& build) {
    for (const PublishedFile& f : build.files) {
        EXPECT_EQ(file_hash(game / f.path), f.sha256) << f.path;
    }
    const Installed record = load_installed(game);
    ASSERT_TRUE(record.manifest) << "no build is recorded in " << game;
    EXPECT_EQ(record.manifest->build, build.spec.build);
    EXPECT_FALSE(record.applying);
    EXPECT_EQ(record.files.size(), build.files.size());
}

// XOR with a nonzero value always changes the middle byte, so the file's hash is sure to differ;
// an empty file fails the assertion instead.
void flip_a_byte(const fs::path& path) {
    std::string content = read_test_file(path);
    ASSERT_FALSE(content.empty()) << path;
    content[content.size() / 2] = static_cast<char>(content[content.size() / 2] ^ 0x5a);
    write_test_file(path, content);
}

// The variables are set before the world starts; derived fixtures check IsSkipped after calling
// this.
void SessionE2e::SetUp() {
    // The launcher's data folder (its settings and the default game folder) lies in this
    // test's own temporary folder.
    data_env_.emplace("XDG_DATA_HOME", data_home().string());
    config_env_.emplace("XDG_CONFIG_HOME", (tmp_.path() / "xdg-config").string());
    fs::create_directories(scratch());
    world_ = GameWorld::start();
    if (!world_) GTEST_SKIP() << GameWorld::why_not();
}

// The session goes first, while the world it talks to still exists.
void SessionE2e::TearDown() {
    stop_session();
    world_.reset();
}

// Each start gets a new SnapshotLog while the earlier ones stay in logs_, and the settings are
// read from the file now, so changes written with write_settings apply from the next start.
void SessionE2e::start_session(SessionTimings timings) {
    stop_session();
    logs_.push_back(std::make_unique<SnapshotLog>());
    session_ = std::make_unique<RunningSession>(
        SessionSetup{
            .settings = load_settings(settings_path()),
            .settingsPath = settings_path(),
            .fileHost = std::make_shared<const FileHost>(world_->file_host()),
            // The program's own operations; ending the launcher is only counted here; the
            // program's exit path would stop the session next, as the test does.
            .hostOps = default_host_ops([this] { ++exits_; }),
            .timings = timings,
        },
        log());
}

void SessionE2e::stop_session() {
    if (session_) session_->stop();
    session_.reset();
}

// The ASSERT returns from this function only; the calling test goes on.
void SessionE2e::send(Cmd cmd) {
    ASSERT_TRUE(session_) << "no session runs";
    session_->send(std::move(cmd));
}

// On timeout the failure lists the bars seen since `from`.
std::optional<Snapshot> SessionE2e::await(std::string_view what, const SnapshotCheck& check,
                                          std::size_t from, std::chrono::milliseconds timeout) {
    std::optional<Snapshot> found = log().wait_for(check, from, timeout);
    if (!found) {
        ADD_FAILURE() << "no snapshot came that shows " << what << "; the bars since [" << from
                      << "]:" << bar_story(snapshots(), from);
    }
    return found;
}

// Rescans from `from` for the first matching snapshot, so the index is that of the earliest match
// after `from`.
std::optional<std::size_t> SessionE2e::await_index(std::string_view what,
                                                   const SnapshotCheck& check, std::size_t from,
                                                   std::chrono::milliseconds timeout) {
    if (!await(what, check, from, timeout)) return std::nullopt;
    const std::vector<Snapshot> seen = snapshots();
    for (std::size_t i = from; i < seen.size(); ++i) {
        if (check(seen[i])) return i;
    }
    return std::nullopt;
}

// Checks the whole list, then waits for any one new snapshot with the time left, and checks again.
bool SessionE2e::story_within(const StoryCheck& check, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::vector<Snapshot> seen = snapshots();
        if (check(seen)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return false;
        // The next snapshot, whatever it shows, is the next chance.
        (void)log().wait_for([](const Snapshot&) { return true; }, seen.size(), left);
    }
}

bool SessionE2e::await_story(std::string_view what, const StoryCheck& check,
                             std::chrono::milliseconds timeout) {
    if (story_within(check, timeout)) return true;
    ADD_FAILURE() << "the snapshots never showed " << what
                  << "; the bars:" << bar_story(snapshots());
    return false;
}

// Waits the whole window when nothing matches; true means no matching snapshot came.
bool SessionE2e::none_within(const SnapshotCheck& check, std::size_t from,
                             std::chrono::milliseconds window) {
    return !log().wait_for(check, from, window);
}

// Waits until the build is recorded as installed, no download or apply is shown, and a status has
// arrived.
std::optional<Snapshot> SessionE2e::install_latest(SessionTimings timings) {
    const PublishedBuild* build = world_->latest();
    if (!build) {
        ADD_FAILURE() << "nothing is published";
        return std::nullopt;
    }
    start_session(timings);
    if (!await("the build offered", bar_is(BarKind::notInstalled))) return std::nullopt;
    send(cmd::Install{});
    const std::string wanted = build->spec.build;
    // Installed, and the backend's first answer in: until then the bar says the world is
    // offline, and a test that starts from here would race the status request.
    return await("the build " + wanted + " installed", [wanted](const Snapshot& s) {
        return s.installedBuild == wanted && !downloading(s) &&
               bar_kind(s.bar) != BarKind::applying && s.status.has_value();
    });
}

// Overwrites the settings file with defaults plus the limit, then waits until the download has
// done at least `under_way` bytes.
std::optional<Snapshot> SessionE2e::start_limited_install(std::uint64_t limit,
                                                          std::uint64_t under_way) {
    Settings settings = default_settings();
    settings.limitBytesPerS = limit;
    write_settings(settings);
    start_session();
    if (!await("the build offered", bar_is(BarKind::notInstalled))) return std::nullopt;
    send(cmd::Install{});
    return await("the download under way", [under_way](const Snapshot& s) {
        const bar::Downloading* d = downloading(s);
        return d && d->done >= under_way;
    });
}

// Reads the file on disk, so it shows what the session saved, not what it holds in memory.
Settings SessionE2e::saved_settings() const {
    return load_settings(settings_path());
}

void SessionE2e::write_settings(const Settings& settings) const {
    save_settings(settings_path(), settings);
}

}  // namespace quarn::test
