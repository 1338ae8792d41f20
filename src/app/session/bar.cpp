/*
 * Works out the bar afresh from the session record in two steps, and also names each bar kind and
 * counts the seconds until the next status request. build_bar_view reads the record at a given
 * time and fills a BarView; the activity comes from the job state, except that an idle or
 * launching session with a paused, progressed download still shows that download. derive_bar then
 * looks only at the view. No state is kept between calls, so the same view always gives the same
 * bar.
 */
#include "app/session/bar.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/session/session.h"
#include "app/session/texts.h"
#include "platform/paths.h"

namespace quarn {

std::string_view bar_kind_name(BarKind kind) {
    // The names stand in BarKind order, and the kind's numeric value is the index, so reordering
    // the enum or this list without the other mismatches every later name.
    static constexpr std::array<std::string_view, std::variant_size_v<Bar>> kNames = {
        "notInstalled",     "checking",    "updateFound", "downloading", "applying",
        "repairing",        "moving",      "removing",    "ready",       "worldOffline",
        "serverOtherBuild", "gameRunning", "error",
    };
    return kNames[static_cast<std::size_t>(kind)];
}

std::uint8_t retry_in_s(std::chrono::steady_clock::time_point now,
                        std::chrono::steady_clock::time_point statusDue) {
    // A due time that is now or already past counts as due: 0 seconds.
    if (statusDue <= now) return 0;
    const auto left = statusDue - now;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    // The part of the wait below one whole second, e.g. 200 ms of a 9.2 s wait.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole);
    // The seconds as a 32-bit float, whole seconds plus the nanoseconds; a float keeps about
    // seven digits, so a few nanoseconds beyond a whole second may vanish before the ceiling.
    const float seconds =
        static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9F;
    // Rounding up means any fraction left counts as a full second: 9.2 s shows 10, 100 µs shows 1.
    const float up = std::ceil(seconds);
    // Clamped before the narrowing cast, so waits of 254.5 s, 300 s or a day all show 255 instead
    // of going through an out-of-range conversion.
    if (up >= 255.0F) return 255;
    return static_cast<std::uint8_t>(up);
}

BarView build_bar_view(const Session& session, std::chrono::steady_clock::time_point now) {
    const ManifestFacts& facts = manifest_facts(session);
    // session.installed is dereferenced here and below without a test, so the record must always
    // hold an installed-state object.
    const std::optional<Manifest>& installed = session.installed->manifest;

    BarView view;
    view.folder = display_path(session.settings.gameFolder);
    if (installed) view.installedBuild = installed->build;
    if (facts.updateKnown) {
        // latestManifest is read only when the facts say an update is known.
        view.updateBuild = session.latestManifest->build;
        view.updateBytes = facts.updateBytes;
    }
    view.errorText = session.errorText;
    if (session.status) {
        view.statusBuild = session.status->build;
        view.online = session.status->online;
    }

    // Only the idle and launching cases can mark the view paused; a running download takes its
    // speed from the progress and is never shown paused.
    switch (session.jobState) {
        case JobState::idle:
        case JobState::launching:
            // A paused download keeps showing how far it got, as long as its update is still
            // the one published, or it fetched what an interrupted apply lacks (which may be
            // paused before any check has said what is published).
            if ((facts.updateKnown || session.installed->applying) && session.paused &&
                session.progress) {
                view.activity = Activity::downloading;
                view.paused = true;
                view.done = session.progress->done;
                view.total = session.progress->total;
                // The speed is forced to 0 so that derive_bar works out no seconds left for a
                // download that is not moving.
                view.bytesPerS = 0;
            }
            break;
        case JobState::downloading:
            view.activity = Activity::downloading;
            if (session.progress) {
                view.done = session.progress->done;
                view.total = session.progress->total;
                view.bytesPerS = session.progress->bytesPerS;
            }
            break;
        case JobState::applying:
            view.activity = Activity::applying;
            break;
        case JobState::repairing:
            view.activity = Activity::repairing;
            // Only repairing and moving carry a percent; the other activities leave it at 0.
            view.percent = session.jobPercent;
            break;
        case JobState::moving:
            view.activity = Activity::moving;
            view.percent = session.jobPercent;
            break;
        case JobState::removing:
            view.activity = Activity::removing;
            break;
    }

    // A play that waits for its check shows as checking even after a check has finished.
    view.checking = !session.checked || session.playPending;
    view.gameRunning = session.gameRunning;
    view.retryInS = retry_in_s(now, session.statusDue);
    return view;
}

Bar derive_bar(const BarView& view) {
    // An error text outranks everything, then a running game; only after those does the activity
    // count.
    if (view.errorText) return bar::Error{*view.errorText};
    if (view.gameRunning) return bar::GameRunning{};

    switch (view.activity) {
        case Activity::downloading: {
            // Clamped so that more done than total gives 0 left instead of an unsigned wrap. For
            // example, 300 of 1300 bytes at 300 B/s leaves 1000, and integer division gives 3 s,
            // rounded down; a speed of 0 gives 0 s.
            const std::uint64_t left = view.done >= view.total ? 0 : view.total - view.done;
            return bar::Downloading{
                .build = view.updateBuild.value_or(std::string()),
                .done = view.done,
                .total = view.total,
                .bytesPerS = view.bytesPerS,
                .secondsLeft = view.bytesPerS > 0 ? left / view.bytesPerS : 0,
                .paused = view.paused,
            };
        }
        case Activity::applying:
            return bar::Applying{};
        case Activity::repairing:
            return bar::Repairing{view.percent};
        case Activity::moving:
            return bar::Moving{view.percent};
        case Activity::removing:
            return bar::Removing{};
        case Activity::none:
            break;
    }

    if (view.installedBuild) {
        if (view.updateBuild) return bar::UpdateFound{*view.updateBuild, view.updateBytes};
        if (view.checking) return bar::Checking{};
        // Ready or ServerOtherBuild needs all three: a status, a build in it, and the server
        // online.
        if (view.statusBuild && *view.statusBuild && view.online) {
            const std::string& server_build = **view.statusBuild;
            if (server_build == *view.installedBuild) return bar::Ready{*view.installedBuild};
            return bar::ServerOtherBuild{server_build};
        }
        // Covers no status at all, a status with no build, and an offline server; the retry count
        // is shown only here.
        return bar::WorldOffline{*view.installedBuild, view.retryInS};
    }

    // With nothing installed, a known update is the whole install, so its bytes are the install
    // size.
    if (view.updateBuild) return bar::NotInstalled{view.updateBytes, view.folder};
    if (view.checking) return bar::Checking{};
    // Nothing installed, nothing published and no check running leaves only the connection
    // message.
    return bar::Error{std::string(connection_error_text())};
}

}  // namespace quarn
