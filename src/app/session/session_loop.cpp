#include "app/session/session_loop.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/session/commands.h"
#include "app/session/job_control.h"
#include "app/session/texts.h"
#include "core/url.h"
#include "updater/installed.h"

namespace quarn {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// The backend's address, when the settings hold a configuration whose address is a URL.
std::optional<Url> backend_address(const Settings& settings) {
    if (!settings.config) return std::nullopt;
    return parse_url(settings.config->backendUrl);
}

// Milliseconds since 1970-01-01 00:00 UTC; 0 for a clock set earlier.
std::int64_t unix_ms(std::chrono::system_clock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return std::max<std::int64_t>(ms, 0);
}

// The remembered last-online time moves only when it is at least this much older.
constexpr std::int64_t kLastOnlineSaveStepMs = 60'000;

// Two checks can be under way at once (the one that play forces starts beside an ordinary one),
// and each refuses an older sequence only against the highest one known when it started. So
// the check that started first may report last, from a file host that has published since:
// a build older than one already taken. Taking it would cancel the newer download and delete
// what it staged. The whole report is of that older view (its configuration and notes were
// fetched before the newer ones) and nothing of it is kept.
bool reports_an_older_build(const Session& s, const CheckFinished& m) {
    return m.updateResult && m.updateResult->first.sequence < s.settings.highestSequence;
}

// What a check brought: the configuration, the notes and the published build.
void take_check_results(Session& s, CheckFinished m) {
    if (m.configResult) {
        change_settings(s, [&](Settings& settings) { settings.config = *m.configResult; });
    }
    if (m.notes) {
        s.notes = std::make_shared<const std::vector<BuildNotes>>(std::move(m.notes->builds));
    }
    if (m.updateResult) {
        // Named without a structured binding: clang 14 cannot capture one in a lambda.
        const Latest& latest = m.updateResult->first;
        Manifest& manifest = m.updateResult->second;
        change_settings(s, [&](Settings& settings) {
            settings.highestSequence = std::max(settings.highestSequence, latest.sequence);
        });
        if (!s.latestManifest || *s.latestManifest != manifest) {
            cancel_job(s);
            s.latestManifest = std::make_shared<const Manifest>(std::move(manifest));
            s.progress.reset();
            if (s.jobState == JobState::idle && !has_interrupted_apply(s)) clean_staging(s);
        }
    }
    // A failed stage (a HostError) is not shown: the bar says what the rest of the state means.
}

void on_check_finished(Session& s, CheckFinished m) {
    s.checked = true;
    s.checkInFlight = false;
    const bool forced = m.forced;
    if (!reports_an_older_build(s, m)) take_check_results(s, std::move(m));

    // A forced report ends the play request also when its content was dropped.
    if (!forced) return;
    s.playPending = false;
    s.jobState = JobState::idle;
    const Bar bar = derive_bar(build_bar_view(s, s.clock->now()));
    // Not ready (a new build was found, the world went offline): the play request is dropped.
    if (bar_kind(bar) != BarKind::ready) return;
    if (s.installed->manifest && s.settings.config) {
        s.jobState = JobState::launching;
        start_launch_job(s, *s.settings.config);
    } else {
        s.errorText = std::string(game_start_error_text());
    }
}

// The server runs a build that is neither the installed one nor a known update: most likely
// the file host has just published it, and the periodic check would learn of it only up to
// checkPeriod later, with PLAY off meanwhile. An ordinary check goes out at once instead, once
// for each build text, so that a server that runs ahead of its file host is not asked about
// at every answer. While a check runs nothing is started (nor remembered): the next answer
// asks again.
void check_for_server_build(Session& s) {
    if (!s.status || !s.status->build || !s.installed->manifest) return;
    const std::string& build = *s.status->build;
    if (build == s.installed->manifest->build || s.checkInFlight) return;
    if (manifest_facts(s).updateKnown || s.serverBuildsChecked.contains(build)) return;
    if (s.serverBuildsChecked.size() >= kServerBuildsRemembered) s.serverBuildsChecked.clear();
    s.serverBuildsChecked.insert(build);
    start_check(s, false);
}

void on_status_fetched(Session& s, StatusFetched m) {
    s.statusInFlight = false;
    if (m.status && m.status->online) {
        const std::int64_t now_ms = unix_ms(s.clock->wall_now());
        s.lastOnlineMs = now_ms;
        // The file keeps the time at most about once a minute; the page follows every answer.
        // (now_ms is never negative, so the subtraction below cannot overflow.)
        const std::optional<std::int64_t>& saved = s.settings.lastOnlineMs;
        if (!saved || *saved <= now_ms - kLastOnlineSaveStepMs) {
            change_settings(s, [&](Settings& settings) { settings.lastOnlineMs = now_ms; });
        }
    }
    s.status = std::move(m.status);
    check_for_server_build(s);
}

void on_news_fetched(Session& s, NewsFetched m) {
    s.newsInFlight = false;
    if (!m.posts) {
        s.newsStale = true;
        return;
    }
    change_settings(s, [&](Settings& settings) { settings.cachedNews = *m.posts; });
    s.news = std::make_shared<const std::vector<Post>>(std::move(*m.posts));
    s.newsStale = false;
}

void on_download_progress(Session& s, const DownloadProgress& m) {
    if (m.report.jobId != s.jobId) return;
    s.progress = DownloadAmounts{m.report.done, m.report.total, m.report.bytesPerS};
}

void on_download_finished(Session& s, DownloadFinished m) {
    if (m.jobId != s.jobId) return;
    // The job has ended; the runtime joins its thread when the iteration reaps.
    s.downloadJob.reset();
    s.jobState = JobState::idle;
    std::shared_ptr<const Manifest> manifest = std::exchange(s.downloadManifest, nullptr);

    if (m.result) {
        if (!manifest) return;
        // A running game or an unfinished apply leaves the staged files where they are; the
        // follow-up step downloads what is missing once the way is clear.
        if (!check_game_running(s) && !has_interrupted_apply(s)) {
            s.jobState = JobState::applying;
            start_apply_job(s, *manifest);
        }
        return;
    }
    const DownloadErrorKind kind = m.result.error().kind;
    if (kind == DownloadErrorKind::cancelled) return;
    s.progress.reset();
    s.errorText = kind == DownloadErrorKind::diskFull
                      ? std::string(install_error_text(InstallErrorKind::diskFull))
                      : std::string(connection_error_text());
}

void on_apply_finished(Session& s, const ApplyFinished& m) {
    s.jobState = JobState::idle;
    s.progress.reset();
    reload_installed(s);
    if (!m.result) s.errorText = std::string(install_error_text(m.result.error().kind));
}

void on_files_missing(Session& s, FilesMissing m) {
    s.jobState = JobState::idle;
    // A paused download is not started again by anything but resume; the list is found again
    // then.
    if (s.gameRunning || s.paused || !has_interrupted_apply(s)) return;
    s.progress.reset();
    start_download(s, std::move(m.files), std::make_shared<const Manifest>(*s.installed->applying));
}

void on_verify_finished(Session& s, VerifyFinished m) {
    s.jobState = JobState::idle;
    mark_damaged_files(s, std::move(m.damaged));
    reload_installed(s);
}

void on_move_finished(Session& s, MoveFinished m) {
    s.jobState = JobState::idle;
    if (m.result) {
        change_settings(s, [&](Settings& settings) { settings.gameFolder = std::move(m.folder); });
        // The move checked the copy of every file that the record does not mark against its
        // hash, so the kept paths are whole in the new folder (and named the old one).
        s.unmarkedRepairs.clear();
    } else {
        s.errorText = std::string(install_error_text(m.result.error().kind));
    }
    reload_installed(s);
}

void on_uninstall_finished(Session& s, const UninstallFinished& m) {
    s.jobState = JobState::idle;
    s.wantsInstall = false;
    s.paused = false;
    s.progress.reset();
    reload_installed(s);
    if (m.result) {
        s.errorText.reset();
        s.unmarkedRepairs.clear();  // the files are gone
    } else {
        s.errorText = std::string(install_error_text(m.result.error().kind));
    }
}

void on_launch_finished(Session& s, const LaunchFinished& m) {
    s.jobState = JobState::idle;
    if (!m.result) {
        s.errorText = std::string(game_start_error_text());
        return;
    }
    s.gameRunning = true;
    s.gameCheckDue = s.clock->now() + s.timings.gameCheckPeriod;
    // Asks the program's exit path to run; the session goes on until its Stop arrives.
    if (s.settings.closeOnPlay) s.hostOps.exitLauncher();
}

// Whether the running job is one that the session's end waits for: a job that writes the game
// folder, which a stop half-way would leave neither old nor new. A repair check only reads and
// ends at the runtime's stop, its findings dropped; the launch job ends there too.
bool runs_writing_job(JobState state) {
    switch (state) {
        case JobState::applying:
        case JobState::moving:
        case JobState::removing:
            return true;
        case JobState::idle:
        case JobState::downloading:
        case JobState::repairing:
        case JobState::launching:
            return false;
    }
    return false;
}

// The final report of a file job as the session's end sees it: what the report must leave
// behind is kept, nothing new is started. True when the message was such a report.
bool keep_final_report(Session& s, SessionMsg& message) {
    if (auto* m = std::get_if<MoveFinished>(&message)) {
        on_move_finished(s, std::move(*m));  // the game lives in the new folder now
        return true;
    }
    // The apply and the removal leave their record themselves; the files that an interrupted
    // apply still lacks are found again at the next start.
    return std::holds_alternative<ApplyFinished>(message) ||
           std::holds_alternative<UninstallFinished>(message) ||
           std::holds_alternative<FilesMissing>(message);
}

bool fair_coin() {
    // Only fairness matters here, not unpredictability: a generator per thread, seeded from the
    // clock, never fails.
    thread_local std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(
        std::chrono::steady_clock::now().time_since_epoch().count()));
    return (generator() & 1U) != 0;
}

}  // namespace

TickSchedule::TickSchedule(TimePoint first, Duration period)
    : next_(first), period_(std::max(period, Duration(1))) {}

void TickSchedule::served(TimePoint now) {
    const TimePoint scheduled = next_;
    if (now - scheduled > kLateTick) {
        const auto missed = (now - scheduled) / period_;
        next_ = scheduled + (missed + 1) * period_;
    } else {
        next_ = scheduled + period_;
    }
}

void mark_changed_files(Session& s) {
    const Installed& record = *s.installed;
    if (!record.manifest) return;
    const StampLookup recorded = stamp_lookup(record.files);
    std::vector<std::string> changed;
    for (const FileEntry& entry : record.manifest->files) {
        if (stamp_changed(game_folder(s), recorded, entry.path)) changed.push_back(entry.path);
    }
    if (changed.empty()) return;
    mark_damaged_files(s, std::move(changed));
    reload_installed(s);
}

void mark_damaged_files(Session& s, std::vector<std::string> paths) {
    std::vector<std::string>& unmarked = s.unmarkedRepairs;
    unmarked.insert(unmarked.end(), std::make_move_iterator(paths.begin()),
                    std::make_move_iterator(paths.end()));
    if (unmarked.empty()) return;
    // A repair check that finds the same files again must not make the list grow.
    std::sort(unmarked.begin(), unmarked.end());
    unmarked.erase(std::unique(unmarked.begin(), unmarked.end()), unmarked.end());
    auto marked = mark_for_repair(game_folder(s), unmarked);
    if (marked) {
        unmarked.clear();
    } else {
        s.errorText = std::string(install_error_text(marked.error().kind));
    }
}

void session_start(Session& s) {
    reload_installed(s);
    if (!has_interrupted_apply(s)) mark_changed_files(s);
    check_game_running(s);
    start_check(s, false);
}

void on_tick(Session& s, TimePoint now) {
    if (now >= s.gameCheckDue) {
        s.gameCheckDue = now + s.timings.gameCheckPeriod;
        check_game_running(s);
    }
    // While a check runs this does nothing and the due time stays: the check starts on the
    // first tick after the running one has reported.
    if (now >= s.checkDue) start_check(s, false, now);

    const std::optional<Url> backend = backend_address(s.settings);
    if (!backend) return;
    if (now >= s.statusDue && !s.statusInFlight) {
        s.statusInFlight = true;
        s.statusDue =
            now + (s.windowShown ? s.timings.statusPeriodShown : s.timings.statusPeriodHidden);
        start_status_task(s, *backend);
    }
    if (now >= s.newsDue && !s.newsInFlight) {
        s.newsInFlight = true;
        s.newsDue = now + s.timings.newsPeriod;
        start_news_task(s, *backend);
    }
}

void handle_message(Session& s, SessionMsg message) {
    std::visit(
        [&s](auto&& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Command>) {
                handle_command(s, std::move(m.cmd));
            } else if constexpr (std::is_same_v<M, Stop>) {
                // The loop ends the session itself (finish_session).
            } else if constexpr (std::is_same_v<M, CheckFinished>) {
                on_check_finished(s, std::move(m));
            } else if constexpr (std::is_same_v<M, StatusFetched>) {
                on_status_fetched(s, std::move(m));
            } else if constexpr (std::is_same_v<M, NewsFetched>) {
                on_news_fetched(s, std::move(m));
            } else if constexpr (std::is_same_v<M, DownloadProgress>) {
                on_download_progress(s, m);
            } else if constexpr (std::is_same_v<M, DownloadFinished>) {
                on_download_finished(s, std::move(m));
            } else if constexpr (std::is_same_v<M, ApplyFinished>) {
                on_apply_finished(s, m);
            } else if constexpr (std::is_same_v<M, FilesMissing>) {
                on_files_missing(s, std::move(m));
            } else if constexpr (std::is_same_v<M, JobProgress>) {
                s.jobPercent = m.percent;
            } else if constexpr (std::is_same_v<M, VerifyFinished>) {
                on_verify_finished(s, std::move(m));
            } else if constexpr (std::is_same_v<M, MoveFinished>) {
                on_move_finished(s, std::move(m));
            } else if constexpr (std::is_same_v<M, UninstallFinished>) {
                on_uninstall_finished(s, m);
            } else if constexpr (std::is_same_v<M, LaunchFinished>) {
                on_launch_finished(s, m);
            } else {
                static_assert(!sizeof(M), "every message has its handler");
            }
        },
        std::move(message));
}

void finish_session(Session& s, SessionReceiver& receiver) {
    cancel_job(s);
    if (!runs_writing_job(s.jobState)) return;
    // The job sends its final report as its last act, so once its thread has ended the report
    // is queued (also when the job could not start and the report stands in for it).
    if (s.fileJob) s.tasks->wait(*s.fileJob);
    while (std::optional<SessionMsg> message = receiver.try_receive()) {
        if (keep_final_report(s, *message)) return;
    }
}

void end_iteration(Session& s) {
    follow_up(s);
    Snapshot snapshot = build_snapshot(s, s.clock->now());
    if (s.lastPublished && snapshot == *s.lastPublished) return;
    if (s.publisher) s.publisher(snapshot);
    s.lastPublished = std::move(snapshot);
}

SessionLoop::SessionLoop(Session& session, SessionReceiver& receiver,
                         std::function<bool()> channel_first)
    : session_(session),
      receiver_(receiver),
      channel_first_(channel_first ? std::move(channel_first) : std::function<bool()>(fair_coin)),
      ticks_(session.clock->now(), session.timings.tickInterval) {}

void SessionLoop::start() {
    session_start(session_);
    ticks_ = TickSchedule(session_.clock->now(), session_.timings.tickInterval);
}

bool SessionLoop::iterate() {
    std::optional<SessionMsg> message;
    for (;;) {
        const TimePoint now = session_.clock->now();
        if (now >= ticks_.next()) {
            // Both may be ready: look at the channel first only when the coin says so.
            if (channel_first_()) message = receiver_.try_receive();
            break;
        }
        message = session_.clock->receive_until(receiver_, ticks_.next());
        if (message) break;
    }

    if (!message) {
        const TimePoint now = session_.clock->now();
        ticks_.served(now);
        on_tick(session_, now);
    } else if (std::holds_alternative<Stop>(*message)) {
        finish_session(session_, receiver_);
        return false;
    } else {
        handle_message(session_, std::move(*message));
    }
    end_iteration(session_);
    session_.tasks->reap();
    return true;
}

void SessionLoop::run() {
    start();
    while (iterate()) {
    }
}

void session_loop(Session& session, SessionReceiver& receiver,
                  std::function<bool()> channel_first) {
    SessionLoop loop(session, receiver, std::move(channel_first));
    loop.run();
}

}  // namespace quarn
