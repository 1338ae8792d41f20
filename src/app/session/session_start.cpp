#include "app/session/session_start.h"

#include <algorithm>
#include <utility>

#include "app/session/session.h"
#include "app/session/session_loop.h"
#include "platform/thread_name.h"

namespace quarn {

void run_session(SessionBundle bundle) {
    std::shared_ptr<SessionClock> clock =
        bundle.clock ? std::move(bundle.clock) : system_session_clock();
    const auto now = clock->now();
    Session session = make_session(
        SessionInputs{
            .settings = std::move(bundle.settings),
            .settingsPath = std::move(bundle.settingsPath),
            .hostOps = std::move(bundle.hostOps),
            .timings = bundle.timings,
            .fileHost = std::move(bundle.fileHost),
            .publisher = std::move(bundle.publisher),
            .sender = std::move(bundle.sender),
            .clock = std::move(clock),
            .starter = std::move(bundle.starter),
        },
        now);
    session_loop(session, bundle.receiver, std::move(bundle.channelFirst));
    // Requests still waiting on the network, the download, a repair check and a game start end
    // at once; a move, an apply or an uninstall runs to its end. Nothing the session started
    // outlives it.
    session.tasks->shutdown();
}

SessionThread::SessionThread(std::jthread thread, SessionSender sender)
    : thread_(std::move(thread)), sender_(std::move(sender)) {}

SessionThread& SessionThread::operator=(SessionThread&& other) noexcept {
    if (this != &other) {
        stop();
        thread_ = std::move(other.thread_);
        sender_ = std::move(other.sender_);
    }
    return *this;
}

SessionThread::~SessionThread() {
    stop();
}

void SessionThread::stop() {
    if (sender_) {
        stop_session(std::move(*sender_));
        sender_.reset();
    }
    if (thread_.joinable()) thread_.join();
}

bool has_minimized_switch(const std::vector<std::string>& arguments) {
    // Compared byte for byte: an argument that is not Unicode text can never equal the switch.
    return std::find(arguments.begin(), arguments.end(), kMinimizedSwitch) != arguments.end();
}

Result<SessionThread, std::string> start_session(SessionStart start) {
    auto slot = std::make_shared<LatestSnapshotSlot>();
    SnapshotPublisher publisher = make_snapshot_publisher(start.shell, slot);

    std::filesystem::path path = settings_path();
    Settings settings = load_settings(path);
    std::shared_ptr<const FileHost> file_host =
        start.fileHost ? std::move(start.fileHost)
                       : std::make_shared<const FileHost>(builtin_file_host());
    HostOps host_ops = default_host_ops(std::move(start.exitLauncher));
    auto [sender, receiver] = make_channel<SessionMsg>();

    // A std::function must be copyable, the channel's receiving end is not: the bundle waits in
    // a shared holder until the thread takes it.
    auto bundle = std::make_shared<SessionBundle>(SessionBundle{
        .settings = std::move(settings),
        .settingsPath = std::move(path),
        .fileHost = std::move(file_host),
        .hostOps = std::move(host_ops),
        .timings = SessionTimings{},
        .receiver = std::move(receiver),
        .sender = sender,
        .publisher = std::move(publisher),
    });
    std::function<void(SessionBundle)> body =
        start.body ? std::move(start.body) : std::function<void(SessionBundle)>(run_session);
    TaskSet::Starter starter = start.starter ? std::move(start.starter) : start_system_thread;

    std::optional<std::jthread> thread = starter([bundle, body = std::move(body)] {
        name_this_thread("session");
        body(std::move(*bundle));
    });
    if (!thread) return Err{std::string(kSessionThreadStarts)};
    SessionThread handle(std::move(*thread), sender);

    if (has_minimized_switch(start.arguments)) {
        start.shell->minimize_main_window();
        (void)sender.send(Command{cmd::WindowShown{false}});
    }

    // A shell that keeps a state already keeps nothing of this one: dropping it here sends the
    // new session its Stop.
    auto state = std::make_shared<LauncherState>(std::move(sender), std::move(slot));
    (void)start.shell->register_state(std::move(state));
    return handle;
}

}  // namespace quarn
