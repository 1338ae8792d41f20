// Times the session's snapshot with the largest game the launcher will meet (50,000 files) and
// an update that changes a tenth of them: planning that update alone, then the whole snapshot
// (bar view, bar, texts copied out of the record) and its comparison with the last published
// one, as the session does after every message and every tick. Prints the median of several
// runs of each.
//
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF
//   cmake --build build-release --target session_bar_bench && build-release/bench/...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/session/session.h"
#include "core/sha256.h"
#include "updater/update_plan.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each manifest holds this many entries, the size of the largest game the launcher will meet.
constexpr int kEntries = 50'000;
constexpr int kRuns = 15;
// The snapshot figure printed is each run's time divided by this count, so it is a per-snapshot
// cost.
constexpr int kSnapshotsPerRun = 1000;

// Entry paths and sizes depend only on the index, so every manifest made here has the same paths.
// With changed_every N above zero, the hash of each entry whose index divides by N is taken over
// the path plus the build text, so it differs from the one made with 0. With N = 10 that is 5,000
// of the 50,000 entries.
quarn::Manifest make_manifest(const char* build, std::uint64_t sequence, int changed_every) {
    quarn::Manifest m{build, sequence, "bin/Quarn.exe", {}, std::nullopt};
    m.files.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        char path[160];
        std::snprintf(path, sizeof path,
                      "content/world_%02d/region_%03d/Textures_%s/asset_%06d_diffuse.dds", i % 17,
                      i % 251, i % 10 == 0 ? "D\xC3\xA9tail" : "Standard", i);
        const std::string content =
            std::string(path) + (changed_every > 0 && i % changed_every == 0 ? build : "");
        // The size is i * 7919 mod 50,000,000; for example, i = 10 gives 79,190 bytes and entry 0
        // gets 0 bytes.
        m.files.push_back(quarn::FileEntry{
            path, static_cast<std::uint64_t>(i) * 7919u % 50'000'000u, quarn::sha256_hex(content)});
    }
    return m;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // With kRuns = 15 this is the eighth smallest value; for an even count it takes the upper of
    // the two middle values.
    return values[values.size() / 2];
}

double elapsed_us(Clock::time_point since) {
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

}  // namespace

int main() {
    const auto installed = std::make_shared<const quarn::Manifest>(make_manifest("1.24.7", 1, 0));
    // The installed build changes nothing and the latest changes every tenth entry, so the planned
    // update covers those 5,000 entries.
    const auto latest = std::make_shared<const quarn::Manifest>(make_manifest("1.24.8", 2, 10));

    auto [tx, rx] = quarn::make_channel<quarn::SessionMsg>();
    quarn::Settings settings;
    settings.gameFolder = "/home/player/Games/Quarn";
    settings.cachedNews.assign(
        20, quarn::Post{"id", "A title", std::string(8000, 'x'), "Event", "2026-11-14", {}});
    const Clock::time_point start = Clock::now();
    quarn::Session session = quarn::make_session(
        quarn::SessionInputs{.settings = std::move(settings), .sender = tx}, start);
    quarn::Installed record;
    record.manifest = *installed;
    // This copy is taken before the record is moved into the session, so plan_update gets its own
    // manifest.
    const std::optional<quarn::Manifest> installed_manifest = record.manifest;
    session.installed = std::make_shared<const quarn::Installed>(std::move(record));
    session.latestManifest = latest;
    session.checked = true;

    std::vector<double> plan_us, snapshot_us;
    std::uint64_t bytes = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto plan_start = Clock::now();
        bytes = quarn::plan_update(installed_manifest, latest->files).downloadBytes;
        plan_us.push_back(elapsed_us(plan_start));

        const auto snapshots_start = Clock::now();
        int published = 0;
        for (int i = 0; i < kSnapshotsPerRun; ++i) {
            // Every snapshot in a run is built with the same time point, so with an unchanged
            // session they should compare equal.
            quarn::Snapshot snapshot = quarn::build_snapshot(session, snapshots_start);
            // This publishes only on a change, as the session does. The first run publishes once,
            // and later runs should publish nothing because lastPublished carries over between
            // runs.
            if (!session.lastPublished || snapshot != *session.lastPublished) {
                session.lastPublished = std::move(snapshot);
                ++published;
            }
        }
        snapshot_us.push_back(elapsed_us(snapshots_start) / kSnapshotsPerRun);
        if (published > 1) {
            std::fprintf(stderr, "an unchanged record published %d snapshots\n", published);
            return 1;
        }
    }
    const auto* bar = std::get_if<quarn::bar::UpdateFound>(&session.lastPublished->bar);
    // This requires the bar to show the planned byte count and the manifest facts to have been
    // refreshed exactly once over all 15,000 snapshots.
    if (bar == nullptr || bar->bytes != bytes || session.manifestFacts.refreshes() != 1) {
        std::fprintf(stderr, "the benchmark's session does not show its update\n");
        return 1;
    }
    std::printf("manifests: %d entries each, update of %llu bytes\n", kEntries,
                static_cast<unsigned long long>(bytes));
    std::printf("plan_update:                    %9.1f us (median of %d)\n", median(plan_us),
                kRuns);
    std::printf("snapshot built and compared:    %9.2f us (median of %d runs of %d)\n",
                median(snapshot_us), kRuns, kSnapshotsPerRun);
    return 0;
}
