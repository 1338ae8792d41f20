/*
 * Tests has_minimized_switch, start_session and a whole session run against a real web server.
 * MessageLog stands in for the session thread's body, so a test sees exactly which messages
 * start_session, the handle and the shell's registered state put on the channel; RecordingShell
 * stands in for the window. The StartSession fixture gives each test its own temporary data folder
 * through XDG_DATA_HOME. SessionAgainstNginx publishes a small build into a folder served by
 * nginx, runs the real session through RunningSession, and afterwards checks the game folder, the
 * saved settings and that the process has as many threads as before.
 */
#include "app/session/session_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/session/session_harness_test_util.h"
#include "app/session/session_run_test_util.h"
#include "net/http_test_util.h"
#include "publisher.h"
#include "support/environment.h"
#include "support/nginx_host.h"
#include "support/scratch.h"
#include "updater/apply.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Arguments are compared whole and byte for byte: a repeated switch still counts, while a changed
// case, a suffix, a single dash or a trailing space do not, and an empty list is never minimized.
TEST(MinimizedSwitch, OnlyTheExactArgumentCounts) {
    struct Case {
        std::vector<std::string> arguments;
        bool minimized;
    };
    const std::vector<Case> cases = {
        {{"/usr/bin/quarn-launcher"}, false},
        {{"/usr/bin/quarn-launcher", "--minimized"}, true},
        {{"/usr/bin/quarn-launcher", "--minimized", "--minimized"}, true},
        {{"/usr/bin/quarn-launcher", "\xff\xfe", "--minimized"}, true},
        {{"/usr/bin/quarn-launcher", "--Minimized"}, false},
        {{"/usr/bin/quarn-launcher", "--minimized=1"}, false},
        {{"/usr/bin/quarn-launcher", "-minimized"}, false},
        {{"/usr/bin/quarn-launcher", "--minimized "}, false},
        {{}, false},
    };
    // Printing the argument list with each failure shows which case broke, since the cases have no
    // names.
    for (const Case& c : cases) {
        EXPECT_EQ(has_minimized_switch(c.arguments), c.minimized)
            << testing::PrintToString(c.arguments);
    }
}

// Stands in for the session: keeps every message that reaches it until Stop.
class MessageLog {
public:
    // The returned body captures this, so the MessageLog must outlive the thread it runs on; it
    // does, because each test's handle is destroyed before the fixture's members.
    std::function<void(SessionBundle)> body() {
        return [this](SessionBundle bundle) {
            // The stop token is never requested, so the loop ends at Stop or when receive gives
            // nothing; returning ends the thread, which lets the handle's join return.
            while (auto message = bundle.receiver.receive(std::stop_token{})) {
                // The kind is read before the message is moved into the log, where it can no
                // longer be looked at here.
                const bool stop = std::holds_alternative<Stop>(*message);
                {
                    std::lock_guard lock(mutex_);
                    messages_.push_back(std::move(*message));
                }
                changed_.notify_all();
                if (stop) return;
            }
        };
    }
    // True when at least count messages have arrived within 60 seconds; false on timeout, so a
    // missing message fails the test instead of hanging it.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return messages_.size() >= count; });
    }
    std::vector<SessionMsg> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SessionMsg> messages_;
};

class StartSession : public testing::Test {
protected:
    // Starter and fileHost stay empty, so start_session uses a real thread and the built-in file
    // host, while the body is the log's.
    SessionStart start(std::vector<std::string> arguments) {
        return SessionStart{
            .shell = shell_,
            .arguments = std::move(arguments),
            .exitLauncher = [] {},
            .body = log_.body(),
        };
    }

    test::TempFolder tmp_;
    // Set after tmp_ is made and restored before it is removed, since members are destroyed in
    // reverse order.
    test::ScopedEnvironment data_{"XDG_DATA_HOME", tmp_.path().string()};
    std::shared_ptr<test::RecordingShell> shell_ = std::make_shared<test::RecordingShell>();
    MessageLog log_;
};

// Two switches still give one minimization, because start_session checks the whole list once; the
// WindowShown message precedes the Stop that stop() sends.
TEST_F(StartSession, MinimizesTheWindowOnceAndTellsTheSessionItIsNotShown) {
    auto handle = start_session(start({"/usr/bin/quarn-launcher", "--minimized", "--minimized"}));
    ASSERT_TRUE(handle);
    EXPECT_EQ(shell_->minimized(), 1);
    ASSERT_TRUE(shell_->state());
    handle->stop();
    // stop() joins the thread, so the log is complete by the time it is compared below.
    EXPECT_FALSE(handle->joinable());
    EXPECT_EQ(log_.messages(), (std::vector<SessionMsg>{Command{cmd::WindowShown{false}}, Stop{}}));
}

// Neither argument is exactly the switch, so nothing is minimized and no WindowShown message is
// sent.
TEST_F(StartSession, WithoutTheSwitchTheWindowStaysAsItIs) {
    auto handle = start_session(start({"/usr/bin/quarn-launcher", "--Minimized", "--minimized=1"}));
    ASSERT_TRUE(handle);
    EXPECT_EQ(shell_->minimized(), 0);
    EXPECT_EQ(shell_->registrations(), 1);
    // The shell's end drops the state, which stops the session.
    shell_->drop_state();
    // The Stop from the dropped state reaches the thread asynchronously, hence the wait rather
    // than an immediate read.
    ASSERT_TRUE(log_.wait_for(1));
    EXPECT_EQ(log_.messages(), (std::vector<SessionMsg>{Stop{}}));
    handle->stop();
}

// The shell refuses the state, so start_session drops the only reference to it at its end, and
// that alone sends Stop.
TEST_F(StartSession, AStateRegisteredAlreadyStopsTheNewSession) {
    shell_->refuseRegistration = true;
    auto handle = start_session(start({"/usr/bin/quarn-launcher"}));
    ASSERT_TRUE(handle);
    EXPECT_EQ(shell_->registrations(), 1);
    EXPECT_FALSE(shell_->state());
    // The Stop came from the dropped state, not from the handle.
    ASSERT_TRUE(log_.wait_for(1));
    EXPECT_EQ(log_.messages(), (std::vector<SessionMsg>{Stop{}}));
    handle->stop();
}

// The starter fails before the minimize check and the registration run, so neither happens, and
// the body never runs, leaving the log empty.
TEST_F(StartSession, AThreadThatCannotBeCreatedFailsWithItsTextAndRegistersNothing) {
    SessionStart refused = start({"/usr/bin/quarn-launcher", "--minimized"});
    refused.starter = [](std::function<void()>) -> std::optional<std::jthread> {
        return std::nullopt;
    };
    const auto handle = start_session(std::move(refused));
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), "the session thread starts");
    EXPECT_EQ(shell_->registrations(), 0);
    EXPECT_EQ(shell_->minimized(), 0);
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(StartSession, TheSessionGetsTheGivenFileHostElseTheBuiltInOne) {
    // An address that differs from the built-in one, with the built-in key, so the two runs can be
    // told apart by base address alone.
    auto given = std::make_shared<const FileHost>(
        FileHost{*parse_url("https://127.0.0.1:1/elsewhere/"), builtin_file_host().documentKey});
    for (const bool give : {true, false}) {
        std::shared_ptr<const FileHost> received;
        SessionStart start_with = start({"/usr/bin/quarn-launcher"});
        if (give) start_with.fileHost = given;
        // The body only records the host and returns, so the thread ends at once; stop() joins it
        // before received is read.
        start_with.body = [&received](SessionBundle bundle) { received = bundle.fileHost; };
        auto handle = start_session(std::move(start_with));
        ASSERT_TRUE(handle);
        handle->stop();
        ASSERT_TRUE(received);
        EXPECT_EQ(received->baseAddress.href(),
                  give ? "https://127.0.0.1:1/elsewhere/" : builtin_file_host().baseAddress.href());
        // RecordingShell refuses a second registration while it keeps a state, so the state is
        // released before the next round.
        shell_->drop_state();
    }
}

// Settings are saved to settings_path() first so the session loaded by start_session must show
// them in its first published snapshot.
TEST_F(StartSession, RunsTheSessionFromTheSettingsFileAndPublishesThroughTheShell) {
    Settings settings = default_settings();
    settings.gameFolder = tmp_.path() / "games" / "Quarn";
    settings.closeOnPlay = false;
    save_settings(settings_path(), settings);
    ASSERT_TRUE(fs::exists(settings_path()));

    SessionStart real = start({"/usr/bin/quarn-launcher"});
    // An empty body makes start_session fall back to run_session.
    real.body = nullptr;  // run_session
    auto handle = start_session(std::move(real));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(shell_->wait_for_events(1));
    handle->stop();

    const auto events = shell_->events();
    ASSERT_FALSE(events.empty());
    const nlohmann::json first = nlohmann::json::parse(events[0].json);
    EXPECT_EQ(events[0].name, "snapshot");
    EXPECT_EQ(first["settings"]["gameFolder"], (tmp_.path() / "games" / "Quarn").string());
    EXPECT_EQ(first["settings"]["closeOnPlay"], false);
    // What the page would be answered is what it was last told.
    const auto state = shell_->state();
    ASSERT_TRUE(state);
    // The slot is shared by the publisher and the registered state, so after stop it holds the
    // snapshot behind the last event sent.
    const auto latest = state->latestSnapshot->load();
    ASSERT_TRUE(latest);
    EXPECT_EQ(snapshot_json_text(*latest), events.back().json);
}

// A published build served by nginx over HTTPS on 127.0.0.1; the backend is the same server,
// which answers its requests with 404.
class SessionAgainstNginx : public testing::Test {
protected:
    // When nginx cannot be started the test is skipped, not failed, with the reason the helper
    // gives.
    void SetUp() override {
        auto pair = publisher::read_secret_key(fs::path(QUARN_SOURCE_DIR) /
                                               "tests/support/keys/test.secret");
        ASSERT_TRUE(pair);
        test::write_test_file(tmp_.path() / "build/Quarn.exe", "MZ the game");
        // 1 << 20 is 1048576 bytes, large enough that a limited download takes a while.
        test::write_test_file(tmp_.path() / "build/data/world.pak", std::string(1 << 20, 'w'));
        nginx_ = test::NginxHost::start({.root = tmp_.path() / "host"});
        if (!nginx_) GTEST_SKIP() << test::NginxHost::why_not();
        publisher::PublishOptions options;
        options.game_files = tmp_.path() / "build";
        options.build = "1.2.3";
        options.sequence = 40;
        options.key = pair->secret_key;
        options.backend_url = nginx_->url();
        options.server = "127.0.0.1:7777";
        ASSERT_TRUE(publisher::publish(options, tmp_.path() / "host"));
        host_ = std::make_shared<FileHost>(
            FileHost{test::url_of(nginx_->url()), pair->public_key, false});
    }

    test::SessionSetup setup(std::optional<std::uint64_t> limit = std::nullopt) {
        Settings settings = default_settings();
        settings.gameFolder = game();
        settings.limitBytesPerS = limit;
        return test::SessionSetup{
            .settings = settings,
            .settingsPath = tmp_.path() / "data" / "settings.json",
            .fileHost = host_,
            .hostOps = default_host_ops([] {}),
        };
    }
    fs::path game() const { return tmp_.path() / "game"; }

    test::TempFolder tmp_;
    std::unique_ptr<test::NginxHost> nginx_;
    std::shared_ptr<const FileHost> host_;
};

// The inner scope destroys the RunningSession before files, settings and threads are checked.
TEST_F(SessionAgainstNginx, InstallsThePublishedBuildAndLeavesNoThreadBehind) {
    const std::size_t threads_before = test::thread_count();
    test::SnapshotLog log;
    {
        test::RunningSession session(setup(), log);
        ASSERT_TRUE(log.wait_for(
            [](const Snapshot& s) { return bar_kind(s.bar) == BarKind::notInstalled; }));
        session.send(cmd::Install{});
        // Up to date; the backend has no status, so the world shows offline.
        const auto done = log.wait_for(
            [](const Snapshot& s) { return bar_kind(s.bar) == BarKind::worldOffline; });
        ASSERT_TRUE(done);
        EXPECT_EQ(done->installedBuild, "1.2.3");
        // 1048576 bytes of world.pak plus the 11 bytes of "MZ the game".
        EXPECT_EQ(done->installedBytes, (1u << 20) + 11);
        session.stop();
    }
    EXPECT_EQ(test::read_test_file(game() / "Quarn.exe"), "MZ the game");
    EXPECT_EQ(fs::file_size(game() / "data/world.pak"), 1u << 20);
    EXPECT_FALSE(fs::exists(staging_folder(game())));
    const Settings saved = load_settings(tmp_.path() / "data" / "settings.json");
    // 40 is the sequence the build was published with.
    EXPECT_EQ(saved.highestSequence, 40u);
    ASSERT_TRUE(saved.config);
    EXPECT_EQ(saved.config->backendUrl, nginx_->url());
    EXPECT_EQ(test::thread_count(), threads_before);
}

// A limit of 64 * 1024 = 65536 bytes per second makes the 1048576-byte file take about 16 seconds,
// leaving time to stop mid-download.
TEST_F(SessionAgainstNginx, StopDuringADownloadPublishesNothingMoreAndJoinsEveryThread) {
    const std::size_t threads_before = test::thread_count();
    test::SnapshotLog log;
    test::RunningSession session(setup(64 * 1024), log);
    session.send(cmd::Install{});
    // Waiting until some bytes are done ensures the download is really under way when Stop is
    // sent.
    ASSERT_TRUE(log.wait_for([](const Snapshot& s) {
        const auto* d = std::get_if<bar::Downloading>(&s.bar);
        return d && d->done > 0;
    }));
    session.stop();
    // Checked straight after stop(), since stop() returns only once every thread the session
    // started has been joined.
    EXPECT_EQ(test::thread_count(), threads_before);
    // The last snapshot is the download's: ending the session published nothing after it.
    const auto snapshots = log.snapshots();
    const auto* last = std::get_if<bar::Downloading>(&snapshots.back().bar);
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->paused);
    // The partial file stays for the next start to resume.
    EXPECT_TRUE(fs::exists(staging_folder(game())));
}

}  // namespace
}  // namespace quarn
