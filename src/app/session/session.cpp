/*
 * Builds the session record and derives from it what the page sees. make_session gives the initial
 * record, and build_snapshot reads it, taking the installed size through manifest_facts.
 * manifest_facts asks the record's ManifestFactsCache, which works the facts out again only when
 * the installed or the latest pointer differs from the pair it last saw. total_size sums the file
 * sizes without wrapping.
 */
#include "app/session/session.h"

#include <utility>

#include "core/saturating.h"
#include "platform/paths.h"
#include "updater/update_plan.h"

namespace quarn {

std::uint64_t total_size(const std::vector<FileEntry>& files) {
    std::uint64_t sum = 0;
    for (const FileEntry& file : files) sum = saturating_add(sum, file.size);
    return sum;
}

const ManifestFacts& ManifestFactsCache::facts(const std::shared_ptr<const Installed>& installed,
                                               const std::shared_ptr<const Manifest>& latest) {
    // A hit is decided by pointer identity, not by content. Because the cache holds both shares,
    // an equal address means the same object.
    if (filled_ && installed == installed_ && latest == latest_) return facts_;

    // When `installed` is null, the manifest of a default Installed is used, so `current` binds to
    // a live reference either way.
    static const Installed kNothingInstalled;
    const std::optional<Manifest>& current =
        installed ? installed->manifest : kNothingInstalled.manifest;
    // The installed size depends only on the installed record, so a change of `latest` alone skips
    // summing the files again.
    if (!filled_ || installed != installed_) {
        facts_.installedBytes = current ? total_size(current->files) : 0;
    }
    // For example: nothing installed with a published manifest gives true, equal manifests give
    // false, and no published manifest gives false.
    facts_.updateKnown = latest && (!current || *latest != *current);
    // plan_update runs only when updateKnown is true, which implies that `latest` is non-null.
    facts_.updateBytes = facts_.updateKnown ? plan_update(current, latest->files).downloadBytes : 0;

    installed_ = installed;
    latest_ = latest;
    filled_ = true;
    // This counts only real recomputations, since a hit returns earlier.
    ++refreshes_;
    return facts_;
}

Session make_session(SessionInputs inputs, std::chrono::steady_clock::time_point now) {
    // The news and the last-online time start as the settings remember them, so the page shows
    // what was known before the first answer of the backend.
    auto news = std::make_shared<const std::vector<Post>>(inputs.settings.cachedNews);
    const std::optional<std::int64_t> last_online = inputs.settings.lastOnlineMs;
    const auto check_due = now + inputs.timings.checkPeriod;
    // A missing clock or starter falls back to the system clock or a default TaskSet, so the
    // record's never-null rules hold.
    auto clock = inputs.clock ? std::move(inputs.clock) : system_session_clock();
    auto tasks = inputs.starter ? std::make_unique<TaskSet>(std::move(inputs.starter))
                                : std::make_unique<TaskSet>();
    return Session{
        .settings = std::move(inputs.settings),
        .settingsPath = std::move(inputs.settingsPath),
        .hostOps = std::move(inputs.hostOps),
        .timings = inputs.timings,
        .fileHost = std::move(inputs.fileHost),
        .publisher = std::move(inputs.publisher),
        .sender = std::move(inputs.sender),
        .clock = std::move(clock),
        .installed = std::make_shared<const Installed>(),
        .tasks = std::move(tasks),
        .lastOnlineMs = last_online,
        .news = std::move(news),
        .notes = std::make_shared<const std::vector<BuildNotes>>(),
        .statusDue = now,
        .newsDue = now,
        .checkDue = check_due,
        .gameCheckDue = now,
    };
}

const ManifestFacts& manifest_facts(const Session& session) {
    return session.manifestFacts.facts(session.installed, session.latestManifest);
}

Snapshot build_snapshot(const Session& session, std::chrono::steady_clock::time_point now) {
    // A build text is reported only when the installed record holds a manifest; otherwise
    // installedBuild is none.
    const std::optional<Manifest>& installed = session.installed->manifest;
    Snapshot snapshot{
        .bar = derive_bar(build_bar_view(session, now)),
        .status = session.status,
        .lastOnlineMs = session.lastOnlineMs,
        .news = session.news,
        .newsStale = session.newsStale,
        .notes = session.notes,
        .settings =
            SnapshotSettings{
                .gameFolder = display_path(session.settings.gameFolder),
                .limitBytesPerS = session.settings.limitBytesPerS,
                .closeOnPlay = session.settings.closeOnPlay,
                .startWithWindows = session.settings.startWithWindows,
            },
        .installedBuild = installed ? std::optional<std::string>(installed->build) : std::nullopt,
        .installedBytes = manifest_facts(session).installedBytes,
    };
    return snapshot;
}

}  // namespace quarn
