#pragma once

// How the session starts and stops its background work, and the step it takes by itself after
// every message and every tick.
//
// Every task and job runs on a thread of the session's runtime (the record's TaskSet) and
// reports back only by message. Starting a thread can fail like opening a file; a task whose
// thread cannot be created is handled as that task's failure: the session puts on its own
// channel the final report that the task would have sent had it failed at once, and the loop
// handles it in channel order like any other report. So a check that cannot start reports
// requestFailed for the configuration and the build, a download job a failed download (the
// connection text), a status or news request no answer, a file job the failure of its work,
// and the launch job the system's refusal. Each of those stops what would otherwise try again
// at once: an error text stops the follow-up step, and the due times have already moved on.
// The one exception is the verify job, whose report carries no failure: a repair that cannot
// start ends as one that found nothing to repair. A file job or the launch job whose work
// throws on the way (memory running out, a host operation that throws) ends with the same
// report, unless its own final report had gone already: every job sends exactly one, and the
// bar never stays on a job that has ended.
//
// The runtime's stop, fired when the session ends, reaches the jobs as well. A repair check
// ends within one read (inside a large file too) and what it found is dropped; the launch job
// starts no game after it and stops waiting for the prerequisite installer. A move, an apply
// or an uninstall ignores it and runs to its end, since stopping one half-way would leave the
// game folder neither old nor new; only they are waited for when the session ends.
//
// The follow-up step does nothing while the download is paused, whatever the download was
// for: also the files that an interrupted apply still lacks are fetched only after resume.
//
// The follow-up step runs at least four times a second. Its guards (job state, error text,
// the game running, the interrupted apply, the pause, the manifests) are all checked on the
// record before any file is touched, so while the installed build is the published one the
// step costs a few comparisons.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/session/session.h"
#include "core/url.h"

namespace quarn {

// How many files a download job fetches at once.
inline constexpr std::size_t kParallelDownloads = 4;

// The `gameFolder` of the settings.
const std::filesystem::path& game_folder(const Session& session);

// The installed-state record says an apply started and has not finished.
bool has_interrupted_apply(const Session& session);

// Starts an update check. An ordinary check does nothing while another runs; the check that
// play forces starts all the same and runs under the limit `playCheckLimit`. The next periodic
// check is due one `checkPeriod` after `now` (the clock's reading when none is given).
void start_check(Session& session, bool forced);
void start_check(Session& session, bool forced, std::chrono::steady_clock::time_point now);

// Starts a download job for the files, raising the job number; `manifest` is what the apply
// gets when the job succeeds.
void start_download(Session& session, std::vector<FileEntry> files,
                    std::shared_ptr<const Manifest> manifest);

// Cancels the running download job and waits until its thread has ended. Always raises the job
// number and forgets the download's manifest, so that the job's last reports are dropped;
// `progress` stays, so a paused download still shows how far it got.
void cancel_job(Session& session);

// Asks the host whether a game file is in use (never when nothing is installed) and keeps the
// answer in `gameRunning`. Blocks the session thread while the host opens the game's programs.
bool check_game_running(Session& session);

// Reads the game folder's installed-state record again.
void reload_installed(Session& session);

// The automatic step: finishes an interrupted apply, or downloads what the published build
// needs beyond the installed one, once the game folder has passed its check. Nothing while
// a job runs, an error text is shown, the game runs or the download is paused.
void follow_up(Session& session);

// Deletes what the staging folder holds beyond the files that the published build still needs
// (and their partial downloads), so that a download of the new build resumes from the rest.
void clean_staging(Session& session);

// The sizes of the regular files standing directly in the staging folder; folders and links
// count nothing, entries that cannot be read are skipped, a folder that cannot be listed gives 0.
std::uint64_t staged_bytes(const std::filesystem::path& staging);

// Room that a download needs: twice what it fetches (the staged copy and the copy put in
// place), less what is staged already, 0 at least; the largest value when twice is too large.
std::uint64_t needed_bytes(std::uint64_t download_bytes, std::uint64_t staged);

// The other tasks and jobs. Each only starts its work; the caller sets the job state first.
void start_status_task(Session& session, const Url& backend);
void start_news_task(Session& session, const Url& backend);
void start_apply_job(Session& session, Manifest manifest);
void start_finish_interrupted_apply(Session& session);
void start_verify_job(Session& session);
void start_move_job(Session& session, std::filesystem::path target);
void start_uninstall_job(Session& session);
// Starts the game from the installed build with the configuration.
void start_launch_job(Session& session, Config config);

}  // namespace quarn
