#include "app/shell/guard_keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "app/selfupdate/update_description.h"
#include "platform/process.h"
#include "support/environment.h"
#include "support/loopback_server.h"
#include "support/minisign_tool.h"
#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackServer;
using test::Reply;
using test::ScopedEnvironment;
using test::ScopedMount;
using test::TempFolder;
using TakeBack = GuardKeeper::TakeBack;

constexpr const char* kIdentifier = "com.quarn.guard-keeper-test";

// A launcher's answer to later starts, counted.
struct Answers {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    std::function<void()> callback() const {
        return [count = count] { ++*count; };
    }
    int operator()() const { return count->load(); }
};

// Who answers a later start of the launcher.
enum class Answerer { us, other, nobody };

void PrintTo(Answerer answerer, std::ostream* out) {
    constexpr const char* kNames[] = {"us", "the other launcher", "nobody"};
    *out << kNames[static_cast<int>(answerer)];
}

// A runtime folder and a temporary folder of the test's own: the lock and the socket of its
// launchers live there, never in the machine's.
class GuardKeeperTest : public ::testing::Test {
public:
    GuardKeeperTest() {
        fs::create_directory(runtime());
        fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directory(temporary());
    }
    fs::path runtime() const { return tmp_.path() / "run"; }
    fs::path temporary() const { return tmp_.path() / "tmp"; }

    // The start of another launcher: it becomes the first when the lock is free.
    std::optional<InstanceGuard> start_other() {
        auto started = start_single_instance(kIdentifier, other_.callback());
        if (!started) {
            ADD_FAILURE() << started.error().message;
            return std::nullopt;
        }
        if (auto* guard = std::get_if<InstanceGuard>(&*started)) return std::move(*guard);
        return std::nullopt;
    }

    // Starts the launcher once more, as a user would, and tells who answered it. A start that
    // nobody answers becomes the first itself, and gives its hold up again at once.
    Answerer later_start() {
        const int ours = ours_();
        const int others = other_();
        if (start_other()) return Answerer::nobody;
        if (ours_() == ours + 1 && other_() == others) return Answerer::us;
        if (other_() == others + 1 && ours_() == ours) return Answerer::other;
        ADD_FAILURE() << "a later start was answered, but not by one launcher alone";
        return Answerer::nobody;
    }

    TempFolder tmp_;
    ScopedEnvironment runtime_dir_{"XDG_RUNTIME_DIR", runtime().string()};
    ScopedEnvironment tmpdir_{"TMPDIR", temporary().string()};
    Answers ours_;
    Answers other_;
};

// The launcher's start, whose guard the keeper keeps.
void keep_first_start(GuardKeeper& keeper, const Answers& ours) {
    auto started = start_single_instance(kIdentifier, ours.callback());
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(std::holds_alternative<InstanceGuard>(*started));
    keeper.keep(std::get<InstanceGuard>(std::move(*started)));
}

TEST_F(GuardKeeperTest, TakesTheHoldBackUnlessAnotherLauncherOrTheWayOutHasIt) {
    // What happens between the lend and the take-back; `other` keeps another launcher's guard.
    struct Scene {
        GuardKeeperTest& test;
        GuardKeeper keeper;
        std::optional<InstanceGuard> other;
        std::unique_ptr<ScopedEnvironment> no_runtime;
        std::vector<std::unique_ptr<ScopedEnvironment>> no_own_places;
    };
    struct Case {
        const char* name;
        bool lend;
        std::function<void(Scene&)> meanwhile;
        TakeBack taken;
        Answerer later;
        int asked_other;  // how often the take-back asked the other launcher to show itself
    };
    const Case cases[] = {
        {"nothing happened", true, [](Scene&) {}, TakeBack::held, Answerer::us, 0},
        {"it was never lent", false, [](Scene&) {}, TakeBack::held, Answerer::us, 0},
        {"another launcher started", true,
         [](Scene& s) {
             s.other = s.test.start_other();
             ASSERT_TRUE(s.other);
         },
         TakeBack::anotherLauncher, Answerer::other, 1},
        {"the way out ran", true, [](Scene& s) { s.keeper.release(); }, TakeBack::ended,
         Answerer::nobody, 0},
        {"no runtime folder can be had", true,
         [](Scene& s) {
             const std::string missing = (s.test.tmp_.path() / "missing").string();
             s.no_runtime = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", missing);
             for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "HOME"}) {
                 s.no_own_places.push_back(std::make_unique<ScopedEnvironment>(name, std::nullopt));
             }
         },
         TakeBack::failed, Answerer::nobody, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene{*this, {}, {}, {}, {}};
        ASSERT_NO_FATAL_FAILURE(keep_first_start(scene.keeper, ours_));
        if (c.lend) {
            scene.keeper.lend();
            // Lent: the lock is free for the installer's launcher.
            EXPECT_EQ(later_start(), Answerer::nobody);
        }
        const int ours_before = ours_();
        const int others_before = other_();
        ASSERT_NO_FATAL_FAILURE(c.meanwhile(scene));
        EXPECT_EQ(scene.keeper.take_back(kIdentifier, ours_.callback()), c.taken);
        EXPECT_EQ(other_() - others_before, c.asked_other);
        EXPECT_EQ(ours_(), ours_before);
        scene.no_runtime.reset();
        scene.no_own_places.clear();
        EXPECT_EQ(later_start(), c.later);
    }
}

// The launcher's self-update with the keeper's hooks, an installer that the system cannot start,
// and real guards: the launcher goes on only when it holds the lock again.
TEST_F(GuardKeeperTest, AnInstallerThatCannotStartLeavesTheLockWithTheLauncherThatGoesOn) {
    const std::string script = "#!/bin/sh\nexit 0\n";
    const std::string no_program = "This is no program, and it has no interpreter line.\n";
    struct Case {
        const char* name;
        std::string installer;
        bool noexec_folder = false;           // the data folder is on a mount where nothing runs
        bool other_starts_meanwhile = false;  // right between the lend and the start
        StartUpEnd end = StartUpEnd::sessionStarted;
        Answerer later = Answerer::us;
    };
    const Case cases[] = {
        {"a file that is no program", no_program},
        {"a folder where nothing may run", script, true},
        {"another launcher took the lock meanwhile", no_program, false, true, StartUpEnd::replaced,
         Answerer::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server{{LoopbackServer::Tls::trusted}};
        TempFolder data;
        std::unique_ptr<ScopedMount> noexec;
        if (c.noexec_folder) {
            noexec = ScopedMount::tmpfs(data.path() / "noexec", "size=1m", true);
            if (!noexec) {
                std::printf("[ SKIPPED  ] %s: mounting is not allowed here\n", c.name);
                continue;
            }
        }
        const fs::path data_folder = c.noexec_folder ? noexec->path() : data.path();

        const fs::path signed_file = data.path() / "signing" / "installer";
        test::write_test_file(signed_file, c.installer);
        const test::MinisignKeys keys = test::update_test_keys();
        server.route("/installer", Reply::text(c.installer));
        server.route("/launcher/update.json",
                     Reply::text(nlohmann::json{
                         {"version", "0.2.0"},
                         {"url", server.url("/installer")},
                         {"signature",
                          test::minisign_sign(keys, signed_file,
                                              installer_trusted_comment("0.2.0", kUpdatePlatform))}}
                                     .dump()));

        SelfUpdateSettings settings;
        settings.file_host_base = *parse_url(server.url("/"));
        settings.work_folder = data_folder / "update";
        settings.update_key = keys.public_key_line();
        settings.running_version = "0.1.0";
        settings.request_limit = 60s;

        GuardKeeper keeper;
        ASSERT_NO_FATAL_FAILURE(keep_first_start(keeper, ours_));
        std::optional<InstanceGuard> other;
        int start_errors = 0;
        SelfUpdateHooks hooks;
        hooks.start_installer = [&](const fs::path& program,
                                    const std::vector<std::string>& arguments) {
            if (c.other_starts_meanwhile) other = start_other();
            auto started = start_program({program, arguments, std::nullopt});
            if (!started) ++start_errors;
            return started;
        };
        lend_guard_to_installer(hooks, keeper, kIdentifier, ours_.callback());

        int sessions = 0;
        EXPECT_EQ(start_up(settings, hooks, [&] { ++sessions; }, {}), c.end);
        EXPECT_EQ(start_errors, 1);
        EXPECT_EQ(sessions, c.end == StartUpEnd::sessionStarted ? 1 : 0);
        EXPECT_EQ(other.has_value(), c.other_starts_meanwhile);
        EXPECT_EQ(later_start(), c.later);
    }
}

// The way out tells later starts that this launcher is ending, whether the guard was kept
// before it began or only after (the self-update takes it back after a failed installer start):
// such a start waits for the release and then becomes the first launcher itself.
TEST_F(GuardKeeperTest, FromTheWayOutOnALaterStartWaitsForTheReleaseAndThenStarts) {
    for (const bool ending_first : {false, true}) {
        SCOPED_TRACE(ending_first ? "ending, then kept" : "kept, then ending");
        GuardKeeper keeper;
        if (!ending_first) {
            ASSERT_NO_FATAL_FAILURE(keep_first_start(keeper, ours_));
            EXPECT_EQ(later_start(), Answerer::us) << "before the way out";
        }
        keeper.set_ending();
        if (ending_first) {
            ASSERT_NO_FATAL_FAILURE(keep_first_start(keeper, ours_));
        }

        const int ours_before = ours_();
        auto waiting = std::async(std::launch::async, [this] { return later_start(); });
        // A guard against a start that does not wait: it would have ended long before this.
        EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout);
        keeper.release();
        ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(waiting.get(), Answerer::nobody);
        EXPECT_EQ(ours_(), ours_before) << "an ending launcher shows nothing";
    }
}

TEST_F(GuardKeeperTest, AGuardKeptInPlaceOfALentOneHoldsTheLock) {
    GuardKeeper keeper;
    ASSERT_NO_FATAL_FAILURE(keep_first_start(keeper, ours_));
    keeper.lend();
    ASSERT_NO_FATAL_FAILURE(keep_first_start(keeper, ours_));
    EXPECT_EQ(later_start(), Answerer::us);
    keeper.release();
    keeper.release();  // nothing left to release
    EXPECT_EQ(later_start(), Answerer::nobody);
}

}  // namespace
}  // namespace quarn
