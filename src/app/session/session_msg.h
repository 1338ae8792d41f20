#pragma once

// Everything that arrives on the session channel: the page's commands, the stop request, and
// the reports of the tasks and jobs that the session starts.
//
// The game-file tasks and jobs know nothing of the session: they report through a ReportSink
// (updater/report.h), and report_sink wraps each Report into the SessionMsg of the same name on
// the channel. The alternatives stand in a fixed order, the numbering of SessionMsgKind.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "app/backend/post.h"
#include "app/session/cmd.h"
#include "core/channel.h"
#include "core/result.h"
#include "platform/fs.h"
#include "updater/report.h"

namespace quarn {

// A command from the page or the shell.
struct Command {
    Cmd cmd;
    friend bool operator==(const Command&, const Command&) = default;
};

// The session is to end.
struct Stop {
    friend bool operator==(const Stop&, const Stop&) = default;
};

// The status task has ended: none when the request or the answer failed.
struct StatusFetched {
    std::optional<ServerStatus> status;
    friend bool operator==(const StatusFetched&, const StatusFetched&) = default;
};

// The news task has ended: none when the request or the answer failed; an empty list is a list.
struct NewsFetched {
    std::optional<std::vector<Post>> posts;
    friend bool operator==(const NewsFetched&, const NewsFetched&) = default;
};

// Starting the game: ok, or the system's error.
using LaunchResult = Result<void, IoError>;

// The launch job has ended.
struct LaunchFinished {
    LaunchResult result;
    friend bool operator==(const LaunchFinished&, const LaunchFinished&) = default;
};

enum class SessionMsgKind : std::uint8_t {
    command,
    stop,
    checkFinished,
    statusFetched,
    newsFetched,
    downloadProgress,
    downloadFinished,
    applyFinished,
    filesMissing,
    jobProgress,
    verifyFinished,
    moveFinished,
    uninstallFinished,
    launchFinished,
};

using SessionMsg =
    std::variant<Command, Stop, CheckFinished, StatusFetched, NewsFetched, DownloadProgress,
                 DownloadFinished, ApplyFinished, FilesMissing, JobProgress, VerifyFinished,
                 MoveFinished, UninstallFinished, LaunchFinished>;

static_assert(std::variant_size_v<SessionMsg> == 14);
static_assert(
    std::is_same_v<std::variant_alternative_t<
                       static_cast<std::size_t>(SessionMsgKind::launchFinished), SessionMsg>,
                   LaunchFinished>);
static_assert(
    std::is_same_v<std::variant_alternative_t<
                       static_cast<std::size_t>(SessionMsgKind::checkFinished), SessionMsg>,
                   CheckFinished>);

inline SessionMsgKind session_msg_kind(const SessionMsg& m) {
    return static_cast<SessionMsgKind>(m.index());
}

using SessionSender = Sender<SessionMsg>;
using SessionReceiver = Receiver<SessionMsg>;

// The same report as a session message.
SessionMsg to_session_msg(Report report);

// A sink that puts every report on the session channel; a send to a session that has ended is
// dropped, as the sinks' contract says.
ReportSink report_sink(SessionSender sender);

}  // namespace quarn
