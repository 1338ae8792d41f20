#include "app/session/job_control.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <variant>

#include "app/backend/backend_tasks.h"
#include "app/session/host_ops.h"
#include "app/session/texts.h"
#include "core/saturating.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "updater/apply.h"
#include "updater/check_task.h"
#include "updater/download_job.h"
#include "updater/file_jobs.h"
#include "updater/folder_check.h"
#include "updater/update_plan.h"

namespace quarn {
namespace {

// Runs the body on a thread of the session's runtime. When no thread can be had, the report
// that the task would have ended with, had it failed at once, goes on the session's channel
// instead, and the loop handles it like the task's own.
std::optional<TaskSet::TaskId> spawn_or_report(Session& s, TaskSet::Body body, SessionMsg instead) {
    std::optional<TaskSet::TaskId> id = s.tasks->spawn(std::move(body));
    if (!id) (void)s.sender.send(std::move(instead));
    return id;
}

// A file job's work: it reports through the sink and is handed the runtime's stop token, which
// only the verify job looks at.
using FileJobWork = std::function<void(const ReportSink& sink, std::stop_token shutdown)>;

// The same, for a file job: the session keeps its task so that its end can wait for it. The job
// ends with exactly one final report however its work ends: when the work throws before its own
// final report has gone (the sink notes it), the report that stands in for a job that cannot
// start goes instead, so that the job state never waits for a report that will not come.
void spawn_file_job(Session& s, FileJobWork work, SessionMsg instead) {
    auto reported = std::make_shared<std::atomic<bool>>(false);
    ReportSink sink = [forward = report_sink(s.sender), reported](Report report) {
        const bool final = !std::holds_alternative<JobProgress>(report);
        forward(std::move(report));
        if (final) reported->store(true);
    };
    TaskSet::Body body = [work = std::move(work), sink = std::move(sink), reported,
                          sender = s.sender, instead](std::stop_token shutdown) {
        try {
            work(sink, shutdown);
        } catch (...) {
            if (!reported->load()) (void)sender.send(instead);
        }
    };
    s.fileJob = spawn_or_report(s, std::move(body), std::move(instead));
}

// What a file job reports when it cannot start, or when it fails on the way without reporting;
// the text is never shown.
InstallError job_failed() {
    return InstallError::failed("the job could not run to its end");
}

}  // namespace

const std::filesystem::path& game_folder(const Session& session) {
    return session.settings.gameFolder;
}

bool has_interrupted_apply(const Session& session) {
    return session.installed->applying.has_value();
}

void start_check(Session& s, bool forced) {
    start_check(s, forced, s.clock->now());
}

void start_check(Session& s, bool forced, std::chrono::steady_clock::time_point now) {
    if (!forced && s.checkInFlight) return;
    s.checkInFlight = true;
    s.checkDue = now + s.timings.checkPeriod;

    CheckRequest request{
        .timeLimit = forced ? std::optional(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  s.timings.playCheckLimit))
                            : std::nullopt,
        .fileHost = s.fileHost,
        .sink = report_sink(s.sender),
        .highestSequence = s.settings.highestSequence,
        .forced = forced,
    };
    const HostError failed = HostError::of(HostError::Kind::requestFailed);
    (void)spawn_or_report(
        s,
        [request = std::move(request)](std::stop_token shutdown) mutable {
            check_task(std::move(request), shutdown);
        },
        CheckFinished{Err{failed}, Err{failed}, std::nullopt, forced});
}

void start_download(Session& s, std::vector<FileEntry> files,
                    std::shared_ptr<const Manifest> manifest) {
    std::filesystem::path staging = staging_folder(game_folder(s));
    s.jobId += 1;
    const std::uint64_t job_id = s.jobId;
    if (!s.progress) s.progress = DownloadAmounts{0, total_size(files), 0};

    std::stop_source cancel;
    DownloadJob job{
        .files = std::move(files),
        .staging = std::move(staging),
        .limitBytesPerS = s.settings.limitBytesPerS,
        .parallelDownloads = kParallelDownloads,
        .fileHost = s.fileHost,
        .sink = report_sink(s.sender),
        .cancel = cancel.get_token(),
        .jobId = job_id,
    };
    const std::optional<TaskSet::TaskId> task = spawn_or_report(
        s,
        [job = std::move(job), cancel](std::stop_token shutdown) {
            // The runtime's shutdown stops the job as the session's cancellation would.
            std::stop_callback on_shutdown(shutdown, [cancel]() mutable { cancel.request_stop(); });
            run_download_job(job);
        },
        DownloadFinished{Err{DownloadError::request_failed()}, job_id});

    if (task) s.downloadJob = DownloadJobHandle{cancel, *task};
    s.downloadManifest = std::move(manifest);
    s.jobState = JobState::downloading;
}

void cancel_job(Session& s) {
    if (std::optional<DownloadJobHandle> job = std::exchange(s.downloadJob, std::nullopt)) {
        job->cancel.request_stop();
        // Its DownloadFinished carries the old number and is dropped when it arrives.
        s.tasks->wait(job->task);
    }
    s.jobId += 1;
    s.downloadManifest.reset();
    if (s.jobState == JobState::downloading) s.jobState = JobState::idle;
}

bool check_game_running(Session& s) {
    const std::optional<Manifest>& installed = s.installed->manifest;
    if (!installed) {
        // Nothing installed: the programs of a record that is gone are not kept either.
        s.installedPrograms.reset();
        s.programsOf.reset();
        s.gameRunning = false;
        return false;
    }
    // Cut once per installed record: the check runs every two seconds, and walking every entry
    // of a large game each time was most of what an idle session cost.
    if (s.programsOf != s.installed || !s.installedPrograms) {
        s.installedPrograms = game_program_entries(*installed);
        s.programsOf = s.installed;
    }
    const bool running = s.hostOps.isGameFileInUse(game_folder(s), *s.installedPrograms);
    s.gameRunning = running;
    return running;
}

void reload_installed(Session& s) {
    s.installed = std::make_shared<const Installed>(load_installed(game_folder(s)));
}

void follow_up(Session& s) {
    // A paused download stays paused until resume, also one that fetched what an interrupted
    // apply lacks: finishing that apply would only name the same files again and fetch them.
    if (s.jobState != JobState::idle || s.errorText || s.gameRunning || s.paused) return;
    if (has_interrupted_apply(s)) {
        s.jobState = JobState::applying;
        start_finish_interrupted_apply(s);
        return;
    }
    const std::optional<Manifest>& installed = s.installed->manifest;
    if (!installed && !s.wantsInstall) return;
    // Published and different from what is installed (nothing installed counts as different).
    if (!manifest_facts(s).updateKnown) return;

    UpdatePlan plan = plan_update(installed, s.latestManifest->files);
    const std::uint64_t needed =
        needed_bytes(plan.downloadBytes, staged_bytes(staging_folder(game_folder(s))));
    const FolderCheck check = check_game_folder(game_folder(s), needed);
    if (check.kind != FolderCheckKind::fit) {
        s.errorText = folder_problem_text(check);
        return;
    }
    const std::uint64_t done = s.progress ? std::min(s.progress->done, plan.downloadBytes) : 0;
    s.progress = DownloadAmounts{done, plan.downloadBytes, 0};
    start_download(s, std::move(plan.changed), s.latestManifest);
}

void clean_staging(Session& s) {
    if (!s.latestManifest) return;
    std::unordered_set<std::string> needed;
    {
        const UpdatePlan plan = plan_update(s.installed->manifest, s.latestManifest->files);
        for (const FileEntry& e : plan.changed) needed.insert(e.sha256);
    }
    const std::filesystem::path staging = staging_folder(game_folder(s));
    // A link standing in place of the staging folder is not listed through: nothing outside the
    // game folder is ever deleted.
    auto listing = list_folder(staging, FolderLink::refuse);
    if (!listing) return;
    for (const FolderEntry& entry : *listing) {
        const std::string name = display_path(entry.name);
        if (needed.contains(std::string(staging_name_hash(name)))) continue;
        // A folder is refused and a file in use fails; both stay.
        (void)remove_file(staging / entry.name);
    }
}

std::uint64_t staged_bytes(const std::filesystem::path& staging) {
    auto listing = list_folder(staging, FolderLink::refuse);
    if (!listing) return 0;
    std::uint64_t sum = 0;
    for (const FolderEntry& entry : *listing) {
        if (entry.info && entry.info->kind == FileKind::regular) {
            sum = saturating_add(sum, entry.info->size);
        }
    }
    return sum;
}

std::uint64_t needed_bytes(std::uint64_t download_bytes, std::uint64_t staged) {
    const std::uint64_t twice = saturating_mul(download_bytes, 2);
    return twice > staged ? twice - staged : 0;
}

void start_status_task(Session& s, const Url& backend) {
    (void)spawn_or_report(
        s,
        [backend, sender = s.sender](std::stop_token shutdown) {
            status_task(backend, sender, shutdown);
        },
        StatusFetched{std::nullopt});
}

void start_news_task(Session& s, const Url& backend) {
    (void)spawn_or_report(
        s,
        [backend, sender = s.sender](std::stop_token shutdown) {
            news_task(backend, sender, shutdown);
        },
        NewsFetched{std::nullopt});
}

void start_apply_job(Session& s, Manifest manifest) {
    spawn_file_job(
        s,
        [folder = game_folder(s), manifest = std::move(manifest),
         install = s.hostOps.installFromStaging](const ReportSink& sink, std::stop_token) mutable {
            apply_job(std::move(folder), std::move(manifest), std::move(install), sink);
        },
        ApplyFinished{Err{job_failed()}});
}

void start_finish_interrupted_apply(Session& s) {
    spawn_file_job(
        s,
        [folder = game_folder(s)](const ReportSink& sink, std::stop_token) {
            finish_interrupted_apply(folder, sink);
        },
        ApplyFinished{Err{job_failed()}});
}

void start_verify_job(Session& s) {
    // The one file job that the runtime's stop ends: a check is only reading, and a launcher
    // that is closing has no use for what it would find.
    spawn_file_job(
        s,
        [folder = game_folder(s)](const ReportSink& sink, std::stop_token shutdown) {
            verify_job(folder, sink, shutdown);
        },
        VerifyFinished{});
}

void start_move_job(Session& s, std::filesystem::path target) {
    MoveFinished instead{Err{job_failed()}, target};
    spawn_file_job(
        s,
        [folder = game_folder(s), target = std::move(target)](
            const ReportSink& sink, std::stop_token) { move_job(folder, target, sink); },
        std::move(instead));
}

void start_uninstall_job(Session& s) {
    spawn_file_job(
        s,
        [folder = game_folder(s)](const ReportSink& sink, std::stop_token) {
            uninstall_job(folder, sink);
        },
        UninstallFinished{Err{job_failed()}});
}

void start_launch_job(Session& s, Config config) {
    // The installed manifest is shared with the record rather than copied.
    LaunchJob job{
        .folder = game_folder(s),
        .manifest = std::shared_ptr<const Manifest>(s.installed, &*s.installed->manifest),
        .config = std::move(config),
        .isPrereqMissing = s.hostOps.isPrereqMissing,
        .runPrereqInstaller = s.hostOps.runPrereqInstaller,
        .startGame = s.hostOps.startGame,
        .sender = s.sender,
    };
    const IoError refused =
        io_error_from(std::make_error_code(std::errc::resource_unavailable_try_again));
    const LaunchFinished instead{Err{refused}};
    // The job's report is its last act, so a job that throws has sent none: the report that
    // stands in for a job that cannot start goes instead. The runtime's stop keeps the job from
    // starting the game and from waiting for the prerequisite installer.
    (void)spawn_or_report(
        s,
        [job = std::move(job), sender = s.sender, instead](std::stop_token shutdown) mutable {
            try {
                launch_job(std::move(job), shutdown);
            } catch (...) {
                (void)sender.send(instead);
            }
        },
        instead);
}

}  // namespace quarn
