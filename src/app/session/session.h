#pragma once

// The session's one record: everything the launcher session knows and decides by.
//
// The session loop owns the record on the thread "session"; nothing else reads or writes it.
// Tasks and jobs never see it: they get copies (or shares of immutable values) of what they
// need when they start and report back by message. The record therefore takes no lock.
//
// The manifests, the installed-state record, the news and the patch notes are held as shared
// immutable values. A snapshot is built after every message and every tick, and with them
// neither building one nor comparing it with the last one copies the news or the notes, and the
// bar does not plan the update afresh each time: what the installed and the published manifest
// imply together (is an update known, what does it download, how big is the installation) is
// kept in a small cache that is worked out again only when one of the two pointers changes. A
// step that changes either one assigns a new pointer; nothing changes the values behind them.
//
// Invariants that the loop and its operations keep:
// - `downloadJob` is present only while `jobState` is downloading, and `jobState` becomes
//   downloading only when a download job starts.
// - `jobId` grows by exactly 1 at each cancellation and at each start of a download job,
//   whether or not a job was running; download reports of another number are dropped.
// - At most one update check, one status request and one news request run at a time (their
//   in-flight flags); only the check that play forces may start beside another check.
// - `playPending` is true only between an accepted play and the end of its forced check.
// - `latestManifest` is replaced only by a check that delivered a different manifest, never
//   by one whose build is older (a lower sequence) than the highest the settings record; it is
//   never cleared.
// - `errorText`, once set, stays until retry, a move whose folder check passes or a successful
//   removal clears it, or a later failure replaces it; while it is present no job starts by
//   itself.
// - `installed`, `news` and `notes` are never null.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/backend/post.h"
#include "app/session/bar.h"
#include "app/session/host_ops.h"
#include "app/session/session_clock.h"
#include "app/session/session_msg.h"
#include "app/session/snapshot.h"
#include "app/session/task_set.h"
#include "app/session/timings.h"
#include "app/settings/settings.h"
#include "manifest/documents.h"
#include "manifest/file_host.h"
#include "updater/installed.h"

namespace quarn {

// The session's one running job.
enum class JobState : std::uint8_t {
    idle,
    downloading,
    applying,
    repairing,
    moving,
    removing,
    launching,
};

// The download progress that the bar shows, in bytes and bytes per second.
struct DownloadAmounts {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytesPerS = 0;

    friend bool operator==(const DownloadAmounts&, const DownloadAmounts&) = default;
};

// The session's hold on a running download job: the source of the job's cancellation token,
// and the job's task in the session's runtime, which owns the thread. Cancelling is
// request_stop, then waiting for the task.
struct DownloadJobHandle {
    std::stop_source cancel{};
    TaskSet::TaskId task = 0;
};

// What the installed and the published manifest imply together.
struct ManifestFacts {
    // A manifest is published and differs from the installed one (in any field), or nothing
    // is installed.
    bool updateKnown = false;
    // What the update downloads (each distinct file content once); 0 without an update.
    std::uint64_t updateBytes = 0;
    // The sum of the installed manifest's file sizes; 0 when nothing is installed.
    std::uint64_t installedBytes = 0;

    friend bool operator==(const ManifestFacts&, const ManifestFacts&) = default;
};

// Keeps the facts of the last pair it was asked about, holding both values so that neither
// address can be reused by another value while the facts stand for it.
class ManifestFactsCache {
public:
    const ManifestFacts& facts(const std::shared_ptr<const Installed>& installed,
                               const std::shared_ptr<const Manifest>& latest);

    // How many times the facts have been worked out; a cheap way for a test or a benchmark to
    // see that an unchanged pair is not planned again.
    std::uint64_t refreshes() const { return refreshes_; }

private:
    bool filled_ = false;
    std::shared_ptr<const Installed> installed_{};
    std::shared_ptr<const Manifest> latest_{};
    ManifestFacts facts_;
    std::uint64_t refreshes_ = 0;
};

// How many server build texts the session remembers having checked for at once.
inline constexpr std::size_t kServerBuildsRemembered = 16;

struct Session {
    // Inputs kept for the session's life.
    Settings settings{};
    std::filesystem::path settingsPath{};
    HostOps hostOps{};
    SessionTimings timings{};
    std::shared_ptr<const FileHost> fileHost{};
    SnapshotPublisher publisher{};
    SessionSender sender;
    std::shared_ptr<SessionClock> clock{};  // never null

    // Installation.
    std::shared_ptr<const Installed> installed{};        // never null; empty: nothing installed
    std::shared_ptr<const Manifest> latestManifest{};    // null until a check delivers one
    std::shared_ptr<const Manifest> downloadManifest{};  // what the current download job fetches
    std::optional<DownloadAmounts> progress{};
    // The paths of damaged files that a repair check or the start found and that the record
    // could not be made to mark (its save failed); retry marks them first. They belong to the
    // game folder they were found in and are dropped when the game leaves it.
    std::vector<std::string> unmarkedRepairs{};
    // The installed manifest cut down to the entries that can be the game's program, and the
    // record it was cut from (held, so that its address cannot be reused by another record):
    // the game-running check asks about these every two seconds. See check_game_running.
    std::shared_ptr<const Installed> programsOf{};
    std::optional<Manifest> installedPrograms{};

    // Job control.
    JobState jobState = JobState::idle;
    std::uint64_t jobId = 0;
    std::optional<DownloadJobHandle> downloadJob{};
    std::uint8_t jobPercent = 0;  // last reported by the verify or the move job
    // The runtime that owns every thread the session starts; never null. Dropping it stops and
    // joins whatever still runs.
    std::unique_ptr<TaskSet> tasks{};
    // The task of the last file job started (apply, interrupted apply, verify, move, removal),
    // so that the session's end can wait for a running one and keep what it reports.
    std::optional<TaskSet::TaskId> fileJob{};

    // Flags.
    bool checked = false;  // a check has finished since the last install or retry
    bool checkInFlight = false;
    bool paused = false;        // the user paused the download
    bool wantsInstall = false;  // the user asked for the first install
    bool playPending = false;   // play waits for its forced check
    bool gameRunning = false;
    bool statusInFlight = false;
    bool newsStale = false;  // the last news request failed
    bool newsInFlight = false;
    bool windowShown = true;

    // Backend results.
    std::optional<ServerStatus> status{};
    std::optional<std::int64_t> lastOnlineMs{};
    SharedPosts news{};   // never null
    SharedNotes notes{};  // never null

    // Other.
    std::optional<std::string> errorText{};
    std::chrono::steady_clock::time_point statusDue{};
    std::chrono::steady_clock::time_point newsDue{};
    std::chrono::steady_clock::time_point checkDue{};
    std::chrono::steady_clock::time_point gameCheckDue{};
    std::optional<Snapshot> lastPublished{};
    // The build texts of the server for which a check was started at once because the server
    // ran a build that was neither installed nor a known update (see on_status_fetched); at
    // most kServerBuildsRemembered of them, emptied whole before one more is added.
    std::unordered_set<std::string> serverBuildsChecked{};

    // Derived from `installed` and `latestManifest`; see manifest_facts. Only the loop's thread
    // touches the record, so reading through a const record may bring the cache up to date.
    mutable ManifestFactsCache manifestFacts{};
};

// What the session is built from; everything else in the record starts empty, false or idle.
struct SessionInputs {
    Settings settings{};
    std::filesystem::path settingsPath{};
    HostOps hostOps{};
    SessionTimings timings{};
    std::shared_ptr<const FileHost> fileHost{};
    SnapshotPublisher publisher{};
    SessionSender sender;
    // The session's time; none: the system's clocks.
    std::shared_ptr<SessionClock> clock{};
    // How the runtime starts its threads; none: real threads.
    TaskSet::Starter starter{};
};

// The record with its initial values at the moment `now` (read from the inputs' clock by the
// session itself; a test may hand any moment): nothing installed or published, the
// window shown, the news and the last-online time taken from the settings, the status request,
// the news request and the game-running check due at once, the first periodic update check one
// `checkPeriod` later.
Session make_session(SessionInputs inputs, std::chrono::steady_clock::time_point now);

// The sum of the entries' sizes, stopping at the largest value rather than wrapping.
std::uint64_t total_size(const std::vector<FileEntry>& files);

// The facts of the record's current pair of manifests, worked out again only when `installed`
// or `latestManifest` has been replaced since the last call.
const ManifestFacts& manifest_facts(const Session& session);

// The snapshot of the record at `now` (the bar's retry time depends on it). It shares the news
// and the notes with the record.
Snapshot build_snapshot(const Session& session, std::chrono::steady_clock::time_point now);

}  // namespace quarn
