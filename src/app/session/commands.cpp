#include "app/session/commands.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/session/job_control.h"
#include "app/session/session_loop.h"
#include "app/session/texts.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/own_folder.h"
#include "platform/paths.h"
#include "updater/apply.h"
#include "updater/folder_check.h"
#include "updater/installed.h"

namespace quarn {
namespace {

bool idle_or_downloading(const Session& s) {
    return s.jobState == JobState::idle || s.jobState == JobState::downloading;
}

void on_install(Session& s) {
    s.wantsInstall = true;
    s.paused = false;
    if (!s.latestManifest) {
        s.checked = false;
        start_check(s, false);
    }
}

void on_pause(Session& s) {
    if (s.jobState != JobState::downloading) return;
    cancel_job(s);
    s.paused = true;
}

void on_retry(Session& s) {
    s.errorText.reset();
    // Damaged files that the record could not take come first: a marking that fails again ends
    // the retry with its text, since until they are marked nothing would fetch them.
    if (!s.unmarkedRepairs.empty()) {
        mark_damaged_files(s, {});
        reload_installed(s);
        if (s.errorText) return;
    }
    s.paused = false;
    if (!s.latestManifest) {
        s.checked = false;
        start_check(s, false);
    }
}

void on_repair(Session& s) {
    if (!s.installed->manifest) return;
    if (!idle_or_downloading(s)) return;
    if (has_interrupted_apply(s)) return;
    if (check_game_running(s)) return;
    cancel_job(s);
    s.jobState = JobState::repairing;
    s.jobPercent = 0;
    start_verify_job(s);
}

void on_play(Session& s) {
    if (s.jobState != JobState::idle) return;
    if (bar_kind(derive_bar(build_bar_view(s, s.clock->now()))) != BarKind::ready) return;
    s.jobState = JobState::launching;
    s.playPending = true;
    start_check(s, true);
}

void on_move(Session& s, const std::string& folder) {
    // The folder is kept in its normal form, never as spelled: a ".." in it would otherwise
    // lead every later job through folders that the text names on its way.
    std::filesystem::path target = move_target(normal_folder_path(utf8_path(folder)));
    if (same_path(target, game_folder(s))) return;
    if (!idle_or_downloading(s)) return;
    if (has_interrupted_apply(s)) return;
    if (check_game_running(s)) return;
    cancel_job(s);

    const FolderCheck check = check_game_folder(target, manifest_facts(s).installedBytes);
    if (check.kind != FolderCheckKind::fit) {
        s.errorText = folder_problem_text(check);
        return;
    }
    s.errorText.reset();

    if (!s.installed->manifest) {
        // Nothing to carry over: what was staged for a first install stays behind and goes.
        (void)remove_tree(staging_folder(game_folder(s)));
        s.progress.reset();
        s.unmarkedRepairs.clear();  // they were found in the old folder
        change_settings(s, [&](Settings& settings) { settings.gameFolder = target; });
        reload_installed(s);
        return;
    }
    s.jobState = JobState::moving;
    s.jobPercent = 0;
    s.progress.reset();
    // The settings change only when the job reports success.
    start_move_job(s, std::move(target));
}

void on_uninstall(Session& s) {
    if (!idle_or_downloading(s)) return;
    if (check_game_running(s)) return;
    cancel_job(s);
    s.jobState = JobState::removing;
    start_uninstall_job(s);
}

void on_set_limit(Session& s, std::optional<std::uint64_t> limit) {
    if (limit == 0U) limit.reset();
    change_settings(s, [&](Settings& settings) { settings.limitBytesPerS = limit; });
    // A download reads its limit when it starts: a running one stops here, and the follow-up
    // step of this iteration starts it again with the new limit.
    cancel_job(s);
}

void on_window_shown(Session& s, bool shown) {
    s.windowShown = shown;
    // Shown again: ask for the server status on the next tick.
    if (shown) s.statusDue = s.clock->now();
}

}  // namespace

std::filesystem::path move_target(const std::filesystem::path& chosen) {
    const auto listing = list_folder(chosen, FolderLink::follow);
    if (!listing || listing->empty()) return chosen;
    const auto record = file_info(installed_json_path(chosen));
    if (record && record->kind == FileKind::regular) return chosen;
    return chosen / kMoveSubfolder;
}

void handle_command(Session& s, Cmd cmd) {
    std::visit(
        [&s](auto&& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, cmd::Install>) {
                on_install(s);
            } else if constexpr (std::is_same_v<C, cmd::Pause>) {
                on_pause(s);
            } else if constexpr (std::is_same_v<C, cmd::Resume>) {
                s.paused = false;
            } else if constexpr (std::is_same_v<C, cmd::Retry>) {
                on_retry(s);
            } else if constexpr (std::is_same_v<C, cmd::Repair>) {
                on_repair(s);
            } else if constexpr (std::is_same_v<C, cmd::Play>) {
                on_play(s);
            } else if constexpr (std::is_same_v<C, cmd::Move>) {
                on_move(s, c.folder);
            } else if constexpr (std::is_same_v<C, cmd::Uninstall>) {
                on_uninstall(s);
            } else if constexpr (std::is_same_v<C, cmd::SetLimit>) {
                on_set_limit(s, c.limit);
            } else if constexpr (std::is_same_v<C, cmd::WindowShown>) {
                on_window_shown(s, c.shown);
            } else if constexpr (std::is_same_v<C, cmd::SetCloseOnPlay>) {
                change_settings(s, [&](Settings& settings) { settings.closeOnPlay = c.value; });
            } else if constexpr (std::is_same_v<C, cmd::SetStartWithWindows>) {
                change_settings(s,
                                [&](Settings& settings) { settings.startWithWindows = c.value; });
            } else {
                static_assert(!sizeof(C), "every command has its handler");
            }
        },
        std::move(cmd));
}

}  // namespace quarn
