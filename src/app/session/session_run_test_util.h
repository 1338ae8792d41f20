#pragma once

// A whole session on its own thread, as the program runs it, for tests that watch it from the
// outside: commands go in, snapshots come out, and nothing of a window is needed.
//
//   test::SnapshotLog log;
//   test::RunningSession session({.settings = settings, .settingsPath = path,
//                                 .fileHost = host, .hostOps = default_host_ops([] {}),
//                                 .timings = timings},
//                                log);
//   session.send(cmd::Install{});
//   auto ready = log.wait_for([](const Snapshot& s) { return bar_kind(s.bar) == BarKind::ready; });
//   session.stop();   // Stop, then every thread joined
//
// RecordingShell stands in for the window code where start_session or the publisher of the
// program is under test: it keeps every event, counts minimizations and keeps the registered
// state like the shell does.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/session/launcher_state.h"
#include "app/session/session_start.h"
#include "app/session/snapshot.h"

namespace quarn::test {

// Keeps every snapshot published, in order, and lets a test wait for one.
class SnapshotLog {
public:
    // A publisher that appends to this log; the log must outlive the session.
    SnapshotPublisher publisher() {
        return [this](Snapshot snapshot) {
            {
                std::lock_guard lock(mutex_);
                snapshots_.push_back(std::move(snapshot));
            }
            changed_.notify_all();
        };
    }

    std::vector<Snapshot> snapshots() const {
        std::lock_guard lock(mutex_);
        return snapshots_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return snapshots_.size();
    }

    // The first snapshot at or after position `from` that satisfies the predicate, waiting up
    // to the timeout for it; none when it does not come.
    std::optional<Snapshot> wait_for(const std::function<bool(const Snapshot&)>& predicate,
                                     std::size_t from = 0,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        std::optional<Snapshot> found;
        changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < snapshots_.size(); ++i) {
                if (predicate(snapshots_[i])) {
                    found = snapshots_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    mutable std::mutex mutex_;  // guards snapshots_
    std::condition_variable changed_;
    std::vector<Snapshot> snapshots_;
};

// What a running session is built from; see SessionBundle.
struct SessionSetup {
    Settings settings{};
    std::filesystem::path settingsPath{};
    std::shared_ptr<const FileHost> fileHost{};
    HostOps hostOps{};
    SessionTimings timings{};
};

// run_session on a thread of its own, publishing into a SnapshotLog.
class RunningSession {
public:
    RunningSession(SessionSetup setup, SnapshotLog& log) {
        auto [sender, receiver] = make_channel<SessionMsg>();
        sender_.emplace(sender);
        auto bundle = std::make_shared<SessionBundle>(SessionBundle{
            .settings = std::move(setup.settings),
            .settingsPath = std::move(setup.settingsPath),
            .fileHost = std::move(setup.fileHost),
            .hostOps = std::move(setup.hostOps),
            .timings = setup.timings,
            .receiver = std::move(receiver),
            .sender = sender,
            .publisher = log.publisher(),
        });
        thread_ = SessionThread(std::jthread([bundle] { run_session(std::move(*bundle)); }),
                                std::move(sender));
    }

    // Puts a command, or any message, on the session's channel.
    void send(Cmd cmd) { (void)sender_->send(Command{std::move(cmd)}); }
    void send(SessionMsg message) { (void)sender_->send(std::move(message)); }

    // Sends Stop and waits until the session and all its threads have ended.
    void stop() { thread_.stop(); }

private:
    std::optional<SessionSender> sender_;
    SessionThread thread_;
};

// The shell as the session meets it, recording everything.
class RecordingShell final : public SessionShell {
public:
    struct Event {
        std::string name;
        std::string json;
    };

    void send_event(std::string_view name, std::string_view json) override {
        if (onEvent) onEvent(name, json);
        {
            std::lock_guard lock(mutex_);
            events_.push_back(Event{std::string(name), std::string(json)});
        }
        changed_.notify_all();
    }
    void minimize_main_window() override {
        std::lock_guard lock(mutex_);
        ++minimized_;
    }
    bool register_state(std::shared_ptr<LauncherState> state) override {
        std::lock_guard lock(mutex_);
        ++registrations_;
        if (refuseRegistration || state_) return false;
        state_ = std::move(state);
        return true;
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits up to the timeout until at least `count` events have been sent.
    bool wait_for_events(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }
    int minimized() const {
        std::lock_guard lock(mutex_);
        return minimized_;
    }
    int registrations() const {
        std::lock_guard lock(mutex_);
        return registrations_;
    }
    std::shared_ptr<LauncherState> state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    // Lets go of the registered state, as the shell does at its end.
    void drop_state() {
        std::shared_ptr<LauncherState> state;
        {
            std::lock_guard lock(mutex_);
            state.swap(state_);
        }
    }

    // Called with each event before it is recorded, on the sending thread.
    std::function<void(std::string_view name, std::string_view json)> onEvent;
    // Refuse every registration, as a shell that keeps a state already does.
    bool refuseRegistration = false;

private:
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::vector<Event> events_;
    int minimized_ = 0;
    int registrations_ = 0;
    std::shared_ptr<LauncherState> state_;
};

}  // namespace quarn::test
