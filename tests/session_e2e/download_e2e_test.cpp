// The download as the player steers it and as the network treats it: paused and resumed, its
// limit changed, a new build published under way, the host dying in the middle, and the
// launcher closed during it. Whatever stops a download, the next one goes on from the bytes
// already staged: a partial file is asked for from where it ends (a Range request in the
// server's log), never fetched from its start again.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "session_e2e.h"
#include "updater/installed.h"
#include "updater/staging.h"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPart = ".part";

// The small build with one file large enough to be caught half-way.
BuildSpec build_with_big_file(std::uint64_t big_size, std::string build = "1.0.0") {
    BuildSpec spec = small_build(std::move(build));
    spec.files.push_back({"data/big.pak", big_size, 0});
    return spec;
}

// The partial files in the staging folder: content hash and size.
std::map<std::string, std::uint64_t> partial_files(const fs::path& game) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& [name, size] : staging_entries(game)) {
        if (name.ends_with(kPart)) out[name.substr(0, name.size() - kPart.size())] = size;
    }
    return out;
}

std::uint64_t size_of(const PublishedBuild& build, const std::string& sha256) {
    for (const PublishedFile& f : build.files) {
        if (f.sha256 == sha256) return f.size;
    }
    ADD_FAILURE() << "no file of the build has the hash " << sha256;
    return 0;
}

// How many responses the file with the hash got, and how many of them began at its start.
std::size_t times_served(const GameWorld& world, const std::string& hash) {
    const std::vector<ServedRequest> served = game_files_served(world);
    return std::count_if(served.begin(), served.end(),
                         [&](const ServedRequest& r) { return r.target == hash; });
}
std::size_t times_served_from_start(const GameWorld& world, const std::string& hash) {
    const std::vector<ServedRequest> served = game_files_served(world);
    return std::count_if(served.begin(), served.end(), [&](const ServedRequest& r) {
        return r.target == hash && !range_start(r);
    });
}

// Every partial file (hash and size) went on from exactly where it ended: a Range request from
// its length, or no request at all when it already held the whole file; none was asked for
// from its start a second time. (The server's count of bytes sent says nothing here: it fills
// the socket's buffers far ahead of a launcher that reads slowly.)
void expect_resumed_where_they_ended(const GameWorld& world, const PublishedBuild& build,
                                     const std::map<std::string, std::uint64_t>& partials) {
    const std::vector<ServedRequest> served = game_files_served(world);
    for (const auto& [hash, size] : partials) {
        if (size == 0) continue;  // nothing to go on from
        EXPECT_LE(times_served_from_start(world, hash), 1u) << hash << " was fetched again";
        if (size >= size_of(build, hash)) {
            EXPECT_EQ(times_served(world, hash), 1u) << hash << " was whole already";
            continue;
        }
        const bool resumed = std::any_of(served.begin(), served.end(), [&](const ServedRequest& r) {
            return r.target == hash && r.status == 206 && range_start(r) == size;
        });
        EXPECT_TRUE(resumed) << "no request for " << hash << " from byte " << size;
    }
}

TEST_F(SessionE2e, PauseFreezesTheDownloadAndResumeGoesOnFromThePartialFiles) {
    constexpr std::uint64_t kLimit = 160 * 1024;
    const PublishedBuild& build = world_->publish(build_with_big_file(384 * 1024));
    auto under_way = start_limited_install(kLimit, 96 * 1024);
    ASSERT_TRUE(under_way);
    EXPECT_EQ(under_way->settings.limitBytesPerS, kLimit);

    std::size_t from = log().size();
    send(cmd::Pause{});
    auto paused = await("the download paused", [](const Snapshot& s) {
        const bar::Downloading* d = downloading(s);
        return d && d->paused;
    });
    ASSERT_TRUE(paused);
    const bar::Downloading frozen = *downloading(*paused);
    EXPECT_GE(frozen.done, downloading(*under_way)->done);
    EXPECT_LT(frozen.done, frozen.total);
    EXPECT_EQ(frozen.bytesPerS, 0u);
    EXPECT_EQ(bar_text(paused->bar),
              (BarText{"Updating to 1.0.0 · " + amounts_text(frozen.done, frozen.total), "RESUME",
                       true}));
    const std::map<std::string, std::uint64_t> staged = staging_entries(game());
    const std::map<std::string, std::uint64_t> partials = partial_files(game());
    ASSERT_TRUE(partials.contains(hash_of(build, "data/big.pak")));

    // While paused nothing moves: neither the bar nor the files.
    from = log().size();
    EXPECT_TRUE(none_within(
        [&](const Snapshot& s) {
            const bar::Downloading* d = downloading(s);
            return !d || !d->paused || d->done != frozen.done;
        },
        from, 1500ms))
        << bar_story(snapshots(), from);
    EXPECT_EQ(staging_entries(game()), staged);

    from = log().size();
    send(cmd::Resume{});
    auto done = await("the build installed", [](const Snapshot& s) {
        return s.installedBuild == "1.0.0" && bar_kind(s.bar) == BarKind::ready;
    });
    ASSERT_TRUE(done);
    const std::vector<Snapshot> seen = snapshots();
    for (std::size_t i = from; i < seen.size(); ++i) {
        if (const bar::Downloading* d = downloading(seen[i])) {
            EXPECT_FALSE(d->paused) << "[" << i << "]";
            EXPECT_GE(d->done, frozen.done) << "[" << i << "] the download started again";
        }
    }
    expect_resumed_where_they_ended(*world_, build, partials);
    // What was staged whole before the pause was not fetched again.
    for (const auto& [name, size] : staged) {
        if (!name.ends_with(kPart)) {
            EXPECT_EQ(times_served(*world_, name), 1u) << name;
        }
    }
    expect_installed(game(), build);
}

TEST_F(SessionE2e, ALimitChangedMidDownloadGoesOnAtTheNewLimit) {
    constexpr std::uint64_t kSlow = 48 * 1024;
    constexpr std::uint64_t kFast = 1024 * 1024;
    const PublishedBuild& build = world_->publish(build_with_big_file(1024 * 1024));
    auto under_way = start_limited_install(kSlow, 64 * 1024);
    ASSERT_TRUE(under_way);

    const std::size_t from = log().size();
    send(cmd::SetLimit{kFast});
    auto done = await("the build installed", [](const Snapshot& s) {
        return s.installedBuild == "1.0.0" && bar_kind(s.bar) == BarKind::ready;
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->settings.limitBytesPerS, kFast);
    EXPECT_EQ(saved_settings().limitBytesPerS, kFast);

    // The download went on without a pause of its own, from where it was, faster than the old
    // limit allowed.
    const std::vector<Snapshot> seen = snapshots();
    std::uint64_t done_before = 0;
    for (std::size_t i = 0; i < from; ++i) {
        if (const bar::Downloading* d = downloading(seen[i])) done_before = d->done;
    }
    std::uint64_t fastest = 0;
    for (std::size_t i = from; i < seen.size(); ++i) {
        if (const bar::Downloading* d = downloading(seen[i])) {
            EXPECT_FALSE(d->paused) << "[" << i << "]";
            EXPECT_GE(d->done, done_before) << "[" << i << "] the download started again";
            fastest = std::max(fastest, d->bytesPerS);
        }
    }
    EXPECT_GT(fastest, 2 * kSlow);
    const std::vector<ServedRequest> served = game_files_served(*world_);
    EXPECT_TRUE(std::any_of(served.begin(), served.end(), [&](const ServedRequest& r) {
        return r.target == hash_of(build, "data/big.pak") && r.status == 206;
    })) << "the big file was not resumed";
    expect_installed(game(), build);
}

TEST_F(SessionE2e, ABuildPublishedMidDownloadKeepsWhatItStillNeedsAndIsInstalled) {
    const PublishedBuild& first = world_->publish(build_with_big_file(512 * 1024));
    world_->set_file_rate(32 * 1024);
    SessionTimings timings = e2e_timings();
    timings.checkPeriod = 2s;
    start_session(timings);
    ASSERT_TRUE(await("the build offered", bar_is(BarKind::notInstalled)));
    send(cmd::Install{});

    // The dropped map is staged whole, the big file has begun.
    const std::string old_map = hash_of(first, "data/maps/old.map");
    const std::string big = hash_of(first, "data/big.pak");
    ASSERT_TRUE(await("the dropped map staged and the big file begun", [&](const Snapshot&) {
        return fs::exists(staging_folder(game()) / old_map) && partial_files(game()).contains(big);
    }));
    const std::map<std::string, std::uint64_t> staged = staging_entries(game());

    // Requests that start from now on are not slowed; the one for the big file goes on slowly.
    world_->set_file_rate(0);
    ServerStatus status = GameWorld::default_status();
    status.build = "1.0.1";
    world_->set_status(status);
    const PublishedBuild& second = world_->publish(next_build(first.spec, "1.0.1"));
    std::set<std::string> needed;
    for (const PublishedFile& f : second.files) needed.insert(f.sha256);

    auto switched = await("the download of the new build", [](const Snapshot& s) {
        const bar::Downloading* d = downloading(s);
        return d && d->build == "1.0.1";
    });
    ASSERT_TRUE(switched);
    // From this moment on, the staging folder holds only what the new build needs.
    for (const auto& [name, size] : staging_entries(game())) {
        std::string hash = name;
        if (hash.ends_with(kPart)) hash.resize(hash.size() - kPart.size());
        EXPECT_TRUE(needed.contains(hash)) << name << " was kept";
    }
    EXPECT_FALSE(fs::exists(staging_folder(game()) / old_map));

    ASSERT_TRUE(await("the new build installed", [](const Snapshot& s) {
        return s.installedBuild == "1.0.1" && bar_kind(s.bar) == BarKind::ready;
    }));
    expect_installed(game(), second);
    EXPECT_FALSE(fs::exists(game() / "data/maps/old.map"));
    EXPECT_FALSE(fs::exists(staging_folder(game())));
    // What stayed was used: the files staged whole were not fetched again, the big file went on
    // from where it was.
    for (const auto& [name, size] : staged) {
        if (!name.ends_with(kPart) && needed.contains(name)) {
            EXPECT_EQ(times_served(*world_, name), 1u) << name;
        }
    }
    const std::vector<ServedRequest> served = game_files_served(*world_);
    EXPECT_TRUE(std::any_of(served.begin(), served.end(), [&](const ServedRequest& r) {
        return r.target == big && r.status == 206 && range_start(r) > 0;
    })) << "the big file was not resumed";
    EXPECT_EQ(times_served_from_start(*world_, big), 1u);
}

TEST_F(SessionE2e, TheHostDyingMidDownloadShowsTheConnectionTextAndRetryResumes) {
    // Large enough that the big file cannot end before the host goes, however slowly the
    // test's own steps run; the rest comes at full speed after the restart.
    const PublishedBuild& build = world_->publish(build_with_big_file(1024 * 1024));
    world_->set_file_rate(32 * 1024);
    start_session();
    ASSERT_TRUE(await("the build offered", bar_is(BarKind::notInstalled)));
    send(cmd::Install{});
    const std::string big = hash_of(build, "data/big.pak");
    ASSERT_TRUE(await("the big file begun", [&](const Snapshot& s) {
        const bar::Downloading* d = downloading(s);
        return d && d->done >= 48 * 1024 && partial_files(game()).contains(big);
    }));

    const std::size_t from = log().size();
    world_->stop_server();
    auto failed = await("the download failed", bar_is(BarKind::error), from);
    ASSERT_TRUE(failed);
    EXPECT_EQ(bar_text(failed->bar),
              (BarText{"The download failed. Check your connection.", "RETRY", true}));
    const std::map<std::string, std::uint64_t> partials = partial_files(game());
    ASSERT_TRUE(partials.contains(big)) << testing::PrintToString(staging_entries(game()));
    ASSERT_GT(partials.at(big), 0u);
    EXPECT_FALSE(load_installed(game()).manifest);

    // The host comes back at full speed; Retry goes on from the partial files.
    world_->set_file_rate(0);
    world_->restart_server();
    send(cmd::Retry{});
    ASSERT_TRUE(await("the build installed", [](const Snapshot& s) {
        return s.installedBuild == "1.0.0" && !downloading(s) &&
               bar_kind(s.bar) != BarKind::applying;
    }));
    expect_resumed_where_they_ended(*world_, build, partials);
    expect_installed(game(), build);
}

TEST_F(SessionE2e, StopDuringADownloadEndsAtOnceAndLeavesNoThread) {
    world_->publish(build_with_big_file(512 * 1024));
    world_->set_file_rate(16 * 1024);
    const std::size_t threads_before = thread_count();
    start_session();
    ASSERT_TRUE(await("the build offered", bar_is(BarKind::notInstalled)));
    send(cmd::Install{});
    ASSERT_TRUE(await("the download under way", [](const Snapshot& s) {
        const bar::Downloading* d = downloading(s);
        return d && d->done > 0;
    }));

    stop_session();
    EXPECT_EQ(thread_count(), threads_before);
    // Nothing was published after the download's last snapshot: no pause, no other bar.
    const Snapshot last = snapshots().back();
    ASSERT_TRUE(downloading(last)) << bar_line(last);
    EXPECT_FALSE(downloading(last)->paused);
    // The session did not wait for the download: it is still half-way, kept for the next start.
    EXPECT_FALSE(partial_files(game()).empty());
    EXPECT_FALSE(load_installed(game()).manifest);
}

}  // namespace
}  // namespace quarn::test
