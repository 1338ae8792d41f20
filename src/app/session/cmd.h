#pragma once

// A command to the session. The page sends the first nine kinds (decoded from their wire form by
// the shell); the last three are made inside the program by the shell and the session start.
// The alternatives of Cmd stand in the order of CmdKind, so `cmd.index()` is its kind.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quarn {

enum class CmdKind : std::uint8_t {
    install,
    pause,
    resume,
    retry,
    repair,
    play,
    move,
    uninstall,
    setLimit,
    windowShown,
    setCloseOnPlay,
    setStartWithWindows,
};

namespace cmd {
struct Install {
    friend bool operator==(const Install&, const Install&) = default;
};
struct Pause {
    friend bool operator==(const Pause&, const Pause&) = default;
};
struct Resume {
    friend bool operator==(const Resume&, const Resume&) = default;
};
struct Retry {
    friend bool operator==(const Retry&, const Retry&) = default;
};
struct Repair {
    friend bool operator==(const Repair&, const Repair&) = default;
};
struct Play {
    friend bool operator==(const Play&, const Play&) = default;
};
// The folder the user chose, as the page sent it (UTF-8, not checked yet).
struct Move {
    std::string folder;
    friend bool operator==(const Move&, const Move&) = default;
};
struct Uninstall {
    friend bool operator==(const Uninstall&, const Uninstall&) = default;
};
// Bytes per second; none (and 0) is no limit.
struct SetLimit {
    std::optional<std::uint64_t> limit;
    friend bool operator==(const SetLimit&, const SetLimit&) = default;
};
struct WindowShown {
    bool shown = true;
    friend bool operator==(const WindowShown&, const WindowShown&) = default;
};
struct SetCloseOnPlay {
    bool value = true;
    friend bool operator==(const SetCloseOnPlay&, const SetCloseOnPlay&) = default;
};
struct SetStartWithWindows {
    bool value = false;
    friend bool operator==(const SetStartWithWindows&, const SetStartWithWindows&) = default;
};
}  // namespace cmd

using Cmd = std::variant<cmd::Install, cmd::Pause, cmd::Resume, cmd::Retry, cmd::Repair, cmd::Play,
                         cmd::Move, cmd::Uninstall, cmd::SetLimit, cmd::WindowShown,
                         cmd::SetCloseOnPlay, cmd::SetStartWithWindows>;

static_assert(std::variant_size_v<Cmd> == 12);
static_assert(std::is_same_v<
              std::variant_alternative_t<static_cast<std::size_t>(CmdKind::move), Cmd>, cmd::Move>);
static_assert(
    std::is_same_v<
        std::variant_alternative_t<static_cast<std::size_t>(CmdKind::setStartWithWindows), Cmd>,
        cmd::SetStartWithWindows>);

inline CmdKind cmd_kind(const Cmd& c) {
    return static_cast<CmdKind>(c.index());
}

}  // namespace quarn
