// quarn-snapshot-samples: writes one snapshot of each bar kind, and a few variants, exactly as
// the session would publish them, so that the page can be tested against the native side's own
// JSON rather than against canned snapshots of its own.
//
//   quarn-snapshot-samples OUT_FILE
//
// OUT_FILE receives {"samples": [{"name": ..., "text": ...}, ...]}, each text the snapshot's JSON
// exactly as the publisher sends it. The names of the bar
// kinds (and "paused") are the state names of the page's fake bridge, so that the test can hold
// the two side by side.

#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/session/snapshot.h"
#include "app/session/texts.h"

namespace {

using namespace quarn;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;

SharedPosts posts() {
    return std::make_shared<const std::vector<Post>>(std::vector<Post>{
        {"harbour-opens", "The harbour of Vell opens its gates",
         "The merchant fleet is back.\n\nThe ferry fare is paid in salt.", "Event",
         "2026-11-14T09:30:00Z", "https://backend.quarn.example/pictures/harbour.png"},
        {"maintenance", "Maintenance on Thursday", "The world goes down for two hours.", "Server",
         "2026-11-12T16:00:00Z", std::nullopt},
        {"42", "Build 0.4.2 is out", "Faster loading of the northern marches.", std::nullopt,
         "2026-11-10T12:00:00Z", std::nullopt},
        {"guild-contest", "Guild banner contest <b>now</b>", "Show us your banner.", std::nullopt,
         "2026-11-02", std::nullopt},
        {"autumn", "Autumn in review", "A look back.", "Community", "2026-10-28", std::nullopt},
    });
}

SharedNotes notes() {
    return std::make_shared<const std::vector<BuildNotes>>(std::vector<BuildNotes>{
        {"0.4.3", "2026-11-20", 512 * kMiB, {"The salt islands"}, {"Fairer loot rolls"}, {}},
        {"0.4.2", "", 0, {}, {}, {"Mounts no longer sink into the bridge"}},
    });
}

// Installed 0.4.2, the world online on the same build, news and notes.
Snapshot installed_online(Bar bar) {
    return Snapshot{
        .bar = std::move(bar),
        .status = ServerStatus{true, 214, 1000, "Quarn EU-1", "0.4.2"},
        .lastOnlineMs = 1794657600000,
        .news = posts(),
        .newsStale = false,
        .notes = notes(),
        .settings = SnapshotSettings{"/home/player/Games/Quarn", 2097152, false, true},
        .installedBuild = "0.4.2",
        .installedBytes = 4187593113,
    };
}

// The first start: nothing installed, nothing heard from the backend yet.
Snapshot first_start(Bar bar) {
    return Snapshot{
        .bar = std::move(bar),
        .status = std::nullopt,
        .lastOnlineMs = std::nullopt,
        .news = std::make_shared<const std::vector<Post>>(),
        .newsStale = false,
        .notes = std::make_shared<const std::vector<BuildNotes>>(),
        .settings = SnapshotSettings{"/home/player/Games/Quarn", std::nullopt, true, false},
        .installedBuild = std::nullopt,
        .installedBytes = 0,
    };
}

// Installed, the world offline (no build), the news from the last time the backend answered.
Snapshot installed_offline(Bar bar) {
    Snapshot snapshot = installed_online(std::move(bar));
    snapshot.status = ServerStatus{false, 0, 0, "Quarn EU-1", std::nullopt};
    snapshot.newsStale = true;
    return snapshot;
}

std::vector<std::pair<std::string, Snapshot>> samples() {
    return {
        {"notInstalled", first_start(bar::NotInstalled{4617089843, "/home/player/Games/Quarn"})},
        {"checking", first_start(bar::Checking{})},
        {"updateFound", installed_online(bar::UpdateFound{"0.4.3", 512 * kMiB})},
        {"downloading", installed_online(bar::Downloading{.build = "0.4.3",
                                                          .done = 201 * kMiB,
                                                          .total = 512 * kMiB,
                                                          .bytesPerS = 3565158,
                                                          .secondsLeft = 91,
                                                          .paused = false})},
        {"paused", installed_online(bar::Downloading{.build = "0.4.3",
                                                     .done = 201 * kMiB,
                                                     .total = 512 * kMiB,
                                                     .bytesPerS = 0,
                                                     .secondsLeft = 0,
                                                     .paused = true})},
        {"downloadingGigabytes", first_start(bar::Downloading{.build = "0.4.2",
                                                              .done = kGiB,
                                                              .total = 3 * kGiB,
                                                              .bytesPerS = 0,
                                                              .secondsLeft = 0,
                                                              .paused = false})},
        {"applying", installed_online(bar::Applying{})},
        {"repairing", installed_online(bar::Repairing{35})},
        {"moving", installed_online(bar::Moving{60})},
        {"removing", installed_online(bar::Removing{})},
        {"ready", installed_online(bar::Ready{"0.4.2"})},
        {"worldOffline", installed_offline(bar::WorldOffline{"0.4.2", 7})},
        {"serverOtherBuild", installed_online(bar::ServerOtherBuild{"0.4.3"})},
        {"gameRunning", installed_online(bar::GameRunning{})},
        {"error", first_start(bar::Error{std::string(connection_error_text())})},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quarn-snapshot-samples OUT_FILE\n";
        return 2;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, snapshot] : samples()) {
        list.push_back({{"name", name}, {"text", snapshot_json_text(snapshot)}});
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << nlohmann::json{{"samples", std::move(list)}}.dump(2) << "\n";
    out.close();
    if (!out) {
        std::cerr << "quarn-snapshot-samples: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
