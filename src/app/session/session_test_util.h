#pragma once

// Small builders shared by the session's tests: manifests, file entries and a session record
// with its initial values.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/session/session.h"

namespace quarn::test {

// An entry whose hash is 64 copies of one hexadecimal digit.
inline FileEntry entry(std::string path, std::uint64_t size, char digit) {
    return FileEntry{std::move(path), size, std::string(64, digit)};
}

inline std::shared_ptr<const Manifest> manifest(std::string build, std::vector<FileEntry> files,
                                                std::uint64_t sequence = 1) {
    return std::make_shared<const Manifest>(
        Manifest{std::move(build), sequence, "Game.exe", std::move(files), std::nullopt});
}

inline std::shared_ptr<const Installed> installed(const std::shared_ptr<const Manifest>& m) {
    Installed record;
    if (m) record.manifest = *m;
    return std::make_shared<const Installed>(std::move(record));
}

inline Settings settings_with_folder(std::filesystem::path folder) {
    Settings settings;
    settings.gameFolder = std::move(folder);
    return settings;
}

// A session at `now` whose channel's receiving end is already gone (sends fail quietly).
inline Session session_at(std::chrono::steady_clock::time_point now,
                          Settings settings = settings_with_folder("/games/Quarn")) {
    auto [tx, rx] = make_channel<SessionMsg>();
    return make_session(
        SessionInputs{
            .settings = std::move(settings),
            .settingsPath = "/data/Quarn Launcher/settings.json",
            .hostOps = HostOps{},
            .timings = SessionTimings{},
            .fileHost = nullptr,
            .publisher = SnapshotPublisher{},
            .sender = tx,
        },
        now);
}

}  // namespace quarn::test
