#pragma once

// A session record on a test bench: real files in a temporary folder, a real settings file, a
// real channel whose messages the test reads, a clock that the test moves, host operations that
// record their calls, and a thread starter that counts what the runtime ran and can refuse or
// hold a thread. The session's steps run on the test's own thread, one message or tick at a
// time, exactly as the loop runs them; the tasks and jobs they start run for real.
//
//   test::SessionHarness h;
//   h.command(cmd::Install{});        // the command and the end of its iteration
//   auto done = h.next<CheckFinished>();  // what the check that it started reported
//   h.step(std::move(done));

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/session/commands.h"
#include "app/session/job_control.h"
#include "app/session/session.h"
#include "app/session/session_loop.h"
#include "app/session/session_test_util.h"
#include "app/settings/settings.h"
#include "core/base64.h"
#include "core/ed25519.h"
#include "core/unicode.h"
#include "core/url.h"
#include "manifest/file_host.h"
#include "platform/fs.h"
#include "support/loopback_server.h"
#include "support/scratch.h"
#include "updater/apply.h"

namespace quarn::test {

// A clock that moves only when told. A wait with nothing queued moves it to the deadline at
// once, so an iteration that would wait for the tick serves the tick without sleeping.
class ManualClock final : public SessionClock {
public:
    static constexpr TimePoint kStart = TimePoint(std::chrono::hours(1000));
    // 2025-11-14 10:30 UTC.
    static constexpr std::chrono::system_clock::time_point kWallStart =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1'763'116'200'000));

    TimePoint now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    std::chrono::system_clock::time_point wall_now() override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    std::optional<SessionMsg> receive_until(SessionReceiver& receiver,
                                            TimePoint deadline) override {
        if (auto message = receiver.try_receive()) return message;
        std::lock_guard lock(mutex_);
        if (now_ < deadline) move_locked(deadline - now_);
        return std::nullopt;
    }

    void advance(std::chrono::steady_clock::duration by) {
        std::lock_guard lock(mutex_);
        move_locked(by);
    }
    void set_wall(std::chrono::system_clock::time_point wall) {
        std::lock_guard lock(mutex_);
        wall_ = wall;
    }

private:
    void move_locked(std::chrono::steady_clock::duration by) {
        now_ += by;
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    }

    std::mutex mutex_;
    TimePoint now_ = kStart;
    std::chrono::system_clock::time_point wall_ = kWallStart;
};

// Starts the runtime's threads for real and counts them; can refuse every thread, or hold each
// body until released, so that a job is known to be still running.
class TestStarter {
public:
    TaskSet::Starter starter() {
        return [state = state_](std::function<void()> run) -> std::optional<std::jthread> {
            {
                std::lock_guard lock(state->mutex);
                if (state->refuse) return std::nullopt;
                ++state->started;
            }
            return start_system_thread([state, run = std::move(run)] {
                {
                    std::unique_lock lock(state->mutex);
                    state->changed.wait(lock, [&] { return !state->hold; });
                }
                run();
            });
        };
    }
    std::size_t started() const {
        std::lock_guard lock(state_->mutex);
        return state_->started;
    }
    void refuse(bool refuse) {
        std::lock_guard lock(state_->mutex);
        state_->refuse = refuse;
    }
    void hold() {
        std::lock_guard lock(state_->mutex);
        state_->hold = true;
    }
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->hold = false;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::size_t started = 0;
        bool refuse = false;
        bool hold = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Host operations that record their calls. The game counts as running while `gameRunning` is
// set; the staged build is applied for real.
class TestHost {
public:
    struct Start {
        std::filesystem::path folder;
        std::string exe;
        Config config;
    };

    std::atomic<bool> gameRunning{false};
    std::atomic<int> gameChecks{0};
    std::atomic<int> exits{0};
    std::optional<IoError> startFailure;

    HostOps ops() {
        HostOps ops;
        ops.isGameFileInUse = [this](const std::filesystem::path&, const Manifest&) {
            ++gameChecks;
            return gameRunning.load();
        };
        ops.isPrereqMissing = [] { return false; };
        ops.runPrereqInstaller = [](const std::filesystem::path&, const Manifest&,
                                    std::stop_token) -> OsResult { return ok; };
        ops.startGame = [this](const std::filesystem::path& folder, const Manifest& manifest,
                               const Config& config) -> OsResult {
            std::lock_guard lock(mutex_);
            starts_.push_back(Start{folder, manifest.exe, config});
            if (startFailure) return Err{*startFailure};
            return ok;
        };
        ops.exitLauncher = [this] { ++exits; };
        ops.installFromStaging = [](const std::filesystem::path& folder, const Manifest& manifest) {
            return install_from_staging(folder, manifest);
        };
        return ops;
    }

    std::vector<Start> starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Start> starts_;
};

// The test key's public half, which the file host record needs even where nothing is signed.
inline std::string test_document_key() {
    return read_test_file(std::filesystem::path(QUARN_SOURCE_DIR) / "tests/support/keys/test.pub");
}

inline Ed25519PublicKey test_public_key() {
    const auto bytes = decode_base64(trim_trailing_white_space(test_document_key()));
    return *Ed25519PublicKey::from_bytes(*bytes);
}

struct HarnessOptions {
    SessionTimings timings{};
    // The settings before the game folder is set to the harness's own.
    Settings settings{};
};

class SessionHarness {
public:
    explicit SessionHarness(HarnessOptions options = {})
        : channel_(make_channel<SessionMsg>()), clock_(std::make_shared<ManualClock>()) {
        // The loopback server speaks plain http, which only a record of a test may allow; the
        // key is the test key that the published documents are signed with.
        FileHost host{*parse_url(files.url("/")), test_public_key(), true};
        Settings settings = std::move(options.settings);
        settings.gameFolder = game();
        session_ = std::make_unique<Session>(make_session(
            SessionInputs{
                .settings = std::move(settings),
                .settingsPath = settings_file(),
                .hostOps = host_.ops(),
                .timings = options.timings,
                .fileHost = std::make_shared<const FileHost>(std::move(host)),
                .publisher =
                    [this](Snapshot snapshot) { published.push_back(std::move(snapshot)); },
                .sender = channel_.first,
                .clock = clock_,
                .starter = starter_.starter(),
            },
            clock_->now()));
    }
    ~SessionHarness() {
        // A held thread must run before the runtime can join it.
        starter_.release();
        session_->tasks->shutdown();
    }
    SessionHarness(const SessionHarness&) = delete;
    SessionHarness& operator=(const SessionHarness&) = delete;

    Session& session() { return *session_; }
    Session* operator->() { return session_.get(); }
    ManualClock& clock() { return *clock_; }
    TestStarter& starter() { return starter_; }
    TestHost& host() { return host_; }
    SessionReceiver& receiver() { return channel_.second; }
    const SessionSender& sender() { return channel_.first; }

    std::filesystem::path game() const { return tmp_.path() / "game"; }
    std::filesystem::path settings_file() const { return tmp_.path() / "data" / "settings.json"; }
    const std::filesystem::path& root() const { return tmp_.path(); }

    // The settings file as the next start would read it; none while no save has happened
    // since the last forget_saved().
    std::optional<Settings> saved() const {
        if (!std::filesystem::exists(settings_file())) return std::nullopt;
        return load_settings(settings_file());
    }
    void forget_saved() { std::filesystem::remove(settings_file()); }

    // One iteration for a message: its handling, then the end of the iteration.
    void step(SessionMsg message) {
        handle_message(*session_, std::move(message));
        end_iteration(*session_);
    }
    void command(Cmd cmd) { step(Command{std::move(cmd)}); }
    // One iteration for a tick at the clock's time.
    void tick() {
        on_tick(*session_, clock_->now());
        end_iteration(*session_);
    }

    // The next message of the kind on the channel, waiting up to 30 s; messages of other kinds
    // that come first are set aside in `skipped`. Fails the test when none comes.
    template <class T>
    std::optional<T> next(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto message = channel_.second.receive_until(deadline)) {
            if (auto* wanted = std::get_if<T>(&*message)) return std::move(*wanted);
            skipped.push_back(std::move(*message));
        }
        ADD_FAILURE() << "no message of the awaited kind came";
        return std::nullopt;
    }

    // Handles every message as the loop would, until one of the kind has been handled.
    template <class T>
    void run_until(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto message = channel_.second.receive_until(deadline)) {
            const bool last = std::holds_alternative<T>(*message);
            step(std::move(*message));
            if (last) return;
        }
        ADD_FAILURE() << "no message of the awaited kind came";
    }

    std::vector<Snapshot> published;
    std::vector<SessionMsg> skipped;
    // Answers 404 to everything unless a test routes a target: a file host and a backend that
    // are there but publish nothing.
    LoopbackServer files;

private:
    TempFolder tmp_;
    std::pair<SessionSender, SessionReceiver> channel_;
    std::shared_ptr<ManualClock> clock_;
    TestStarter starter_;
    TestHost host_;
    std::unique_ptr<Session> session_;
};

}  // namespace quarn::test
