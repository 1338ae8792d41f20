#pragma once

// The bar: the strip at the foot of the window, one line of text and one button that tell the
// player what the launcher is doing and what they can do next.
//
// The session never stores the bar. It works it out afresh whenever it needs it, in two steps:
// build_bar_view copies every input out of the session record into a BarView, and derive_bar,
// a pure function, turns that view into a Bar of one of thirteen kinds by a fixed order of
// decisions. The snapshot carries the Bar to the page, which draws it from the bar's texts
// (texts.h). The alternatives of Bar stand in the order of BarKind, so `bar.index()` is its kind.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarn {

struct Session;

enum class BarKind : std::uint8_t {
    notInstalled,
    checking,
    updateFound,
    downloading,
    applying,
    repairing,
    moving,
    removing,
    ready,
    worldOffline,
    serverOtherBuild,
    gameRunning,
    error,
};

namespace bar {
// Nothing installed and a build is published: the install would download `bytes`.
struct NotInstalled {
    std::uint64_t bytes = 0;
    std::string folder{};  // the game folder as display text
    friend bool operator==(const NotInstalled&, const NotInstalled&) = default;
};
struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
};
// A build newer than the installed one is published; the update would download `bytes`.
struct UpdateFound {
    std::string build{};
    std::uint64_t bytes = 0;
    friend bool operator==(const UpdateFound&, const UpdateFound&) = default;
};
// A download runs, or stands paused where it stopped.
struct Downloading {
    std::string build{};  // the build being fetched; empty when no update is known
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytesPerS = 0;
    std::uint64_t secondsLeft = 0;
    bool paused = false;
    friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Applying {
    friend bool operator==(const Applying&, const Applying&) = default;
};
struct Repairing {
    std::uint8_t percent = 0;
    friend bool operator==(const Repairing&, const Repairing&) = default;
};
struct Moving {
    std::uint8_t percent = 0;
    friend bool operator==(const Moving&, const Moving&) = default;
};
struct Removing {
    friend bool operator==(const Removing&, const Removing&) = default;
};
// Installed, up to date, and the server runs the same build.
struct Ready {
    std::string build{};
    friend bool operator==(const Ready&, const Ready&) = default;
};
// Installed and up to date, but the last status said nothing of a running server.
struct WorldOffline {
    std::string build{};
    std::uint8_t retryInS = 0;  // until the next status request may start
    friend bool operator==(const WorldOffline&, const WorldOffline&) = default;
};
// Installed and up to date, but the server runs another build.
struct ServerOtherBuild {
    std::string serverBuild{};
    friend bool operator==(const ServerOtherBuild&, const ServerOtherBuild&) = default;
};
struct GameRunning {
    friend bool operator==(const GameRunning&, const GameRunning&) = default;
};
// The message is one of the session's fixed English sentences.
struct Error {
    std::string message{};
    friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace bar

using Bar = std::variant<bar::NotInstalled, bar::Checking, bar::UpdateFound, bar::Downloading,
                         bar::Applying, bar::Repairing, bar::Moving, bar::Removing, bar::Ready,
                         bar::WorldOffline, bar::ServerOtherBuild, bar::GameRunning, bar::Error>;

static_assert(std::variant_size_v<Bar> == 13);
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(BarKind::error), Bar>,
                   bar::Error>);
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(BarKind::worldOffline), Bar>,
                   bar::WorldOffline>);

inline BarKind bar_kind(const Bar& b) {
    return static_cast<BarKind>(b.index());
}

// The kind's name as the page receives it: "notInstalled", "checking", ...
std::string_view bar_kind_name(BarKind kind);

// What the session is busy with, as far as the bar is concerned.
enum class Activity : std::uint8_t { none, downloading, applying, repairing, moving, removing };

// Every input of the bar, copied out of the session record.
struct BarView {
    std::string folder{};                         // the game folder as display text
    std::optional<std::string> installedBuild{};  // none when nothing is installed
    std::optional<std::string> updateBuild{};     // the published build when an update is known
    std::uint64_t updateBytes = 0;                // what that update downloads
    std::optional<std::string> errorText{};
    // The last status: none when there is none, then none when it carries no build.
    std::optional<std::optional<std::string>> statusBuild{};
    bool online = false;  // read only when the status carries a build
    Activity activity = Activity::none;
    bool paused = false;       // downloading: the shown download stands paused
    std::uint8_t percent = 0;  // repairing and moving
    std::uint64_t done = 0;    // downloading: bytes credited so far, bytes in all, speed
    std::uint64_t total = 0;
    std::uint64_t bytesPerS = 0;
    bool checking = false;  // no check has finished since the last reset, or play waits for one
    bool gameRunning = false;
    std::uint8_t retryInS = 0;

    friend bool operator==(const BarView&, const BarView&) = default;
};

// Whole seconds from now until the next status request may start, rounded up as a 32-bit
// float rounds them, 0 when it is due, at most 255.
std::uint8_t retry_in_s(std::chrono::steady_clock::time_point now,
                        std::chrono::steady_clock::time_point statusDue);

// Reads the record and the time it is handed; changes nothing the loop can see (the record's
// cache of what the two manifests imply is brought up to date when either manifest changed).
BarView build_bar_view(const Session& session, std::chrono::steady_clock::time_point now);

// The first rule that applies wins: an error text, a running game, a download, another job,
// then what the installed and published builds and the last status say.
Bar derive_bar(const BarView& view);

}  // namespace quarn
