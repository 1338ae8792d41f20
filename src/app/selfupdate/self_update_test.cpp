#include "app/selfupdate/self_update.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <vector>

#include "app/selfupdate/installer.h"
#include "app/selfupdate/minisign.h"
#include "app/selfupdate/update_description.h"
#include "support/loopback_server.h"
#include "support/minisign_tool.h"
#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackServer;
using test::MinisignKeys;
using test::Reply;
using test::TempFolder;
using End = SelfUpdateOutcome::End;

// The texts the page must see, spelled out byte for byte (U+2026 is E2 80 A6 in UTF-8).
const std::string kAnnounced = "\"Updating the launcher to 0.2.0\xE2\x80\xA6\"";
const std::string kCleared = "\"\"";

const std::string kInstaller = "#!/bin/sh\necho \"$@\" > installed\n";

struct StartCall {
    fs::path program;
    std::vector<std::string> arguments;
    fs::perms file_mode{};
    fs::perms folder_mode{};
    std::string content;
    int hooks_before = 0;  // how often the lock hook had run when the start came
};

// The comment that the publisher writes for the installer of a version for this platform.
std::string binding(const std::string& version) {
    return installer_trusted_comment(version, kUpdatePlatform);
}

// One launcher start against a loopback file host over https: the settings, the hooks, and
// what the hooks saw.
struct Scene {
    LoopbackServer server{{LoopbackServer::Tls::trusted}};
    TempFolder tmp;
    MinisignKeys keys = test::update_test_keys();
    SelfUpdateSettings settings;
    std::vector<std::string> event_names;
    std::vector<std::string> events;  // the payloads, in order
    std::vector<StartCall> starts;
    int hook_calls = 0;
    int take_backs = 0;      // how often the hook after a failed start ran
    bool taken_back = true;  // what that hook answers
    bool start_fails = false;
    std::unique_ptr<LoopbackServer> plain;  // a plain http server, when a case needs one

    Scene() {
        settings.file_host_base = *parse_url(server.url("/"));
        settings.work_folder = tmp.path() / "data" / "launcher-update";
        settings.update_key = keys.public_key_line();
        settings.running_version = "0.1.0";
        // Generous, so that a loaded test machine (TLS under the sanitizers) never runs into it;
        // the cases about the limit set a short one.
        settings.request_limit = 60s;
    }

    SelfUpdateHooks hooks() {
        SelfUpdateHooks h;
        h.emit = [this](std::string_view name, std::string_view payload) {
            event_names.emplace_back(name);
            events.emplace_back(payload);
        };
        h.before_installer_start = [this] { ++hook_calls; };
        h.after_failed_start = [this] {
            ++take_backs;
            return taken_back;
        };
        h.start_installer =
            [this](const fs::path& program,
                   const std::vector<std::string>& arguments) -> Result<void, IoError> {
            starts.push_back({program, arguments, fs::status(program).permissions(),
                              fs::status(program.parent_path()).permissions(),
                              test::read_test_file(program), hook_calls});
            if (start_fails) return Err{IoError{IoErrorClass::other, 8, "Exec format error"}};
            return ok;
        };
        return h;
    }

    // The signature file text that minisign makes for the content with the given keys and
    // trusted comment; by default the installer of 0.2.0 for this platform, signed with the
    // test key.
    std::string sign(const std::string& content, const MinisignKeys& with,
                     const std::string& comment = binding("0.2.0")) {
        const fs::path file = tmp.path() / "signing" / "installer";
        test::write_test_file(file, content);
        return test::minisign_sign(with, file, comment);
    }
    std::string sign(const std::string& content) { return sign(content, keys); }

    void describe(const std::string& version, const std::string& url,
                  const std::string& signature) {
        nlohmann::json description = {
            {"version", version},
            {"notes", "A newer launcher"},
            {"pub_date", "2024-05-01T12:00:00Z"},
            {"platforms",
             {{"linux-x86_64", {{"url", url}, {"signature", signature}}},
              {"windows-x86_64", {{"url", "https://127.0.0.1:1/x.exe"}, {"signature", "w"}}}}}};
        server.route("/launcher/update.json", Reply::text(description.dump()));
    }

    // A newer version whose installer is served and signed as it should be.
    void publish(const std::string& version = "0.2.0") {
        server.route("/installer", Reply::text(kInstaller));
        describe(version, server.url("/installer"), sign(kInstaller, keys, binding(version)));
    }

    // What an earlier update left in the private folder: its installer, and links that point
    // at a file and a folder outside, which must survive whatever becomes of the folder.
    fs::path outside() const { return tmp.path() / "outside"; }
    void leave_earlier_update() {
        test::write_test_file(outside() / "file", "not ours");
        test::write_test_file(outside() / "folder" / "inside", "not ours either");
        test::write_test_file(settings.work_folder / std::string(kInstallerFileName), kInstaller);
        fs::create_symlink(outside() / "file", settings.work_folder / "link-to-file");
        fs::create_directory_symlink(outside() / "folder", settings.work_folder / "link-to-folder");
    }
    void expect_outside_untouched() const {
        EXPECT_EQ(test::read_test_file(outside() / "file"), "not ours");
        EXPECT_EQ(test::read_test_file(outside() / "folder" / "inside"), "not ours either");
    }

    SelfUpdateOutcome run(std::stop_token stop = {}) {
        return self_update(settings, hooks(), stop);
    }

    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.target);
        return out;
    }
};

TEST(SelfUpdateTest, ANewerVersionIsDownloadedVerifiedAndStartedPassively) {
    Scene scene;
    scene.publish();
    scene.settings.max_installer_bytes = kInstaller.size();  // exactly at the cap

    bool session_started = false;
    const StartUpEnd end =
        start_up(scene.settings, scene.hooks(), [&] { session_started = true; }, {});

    EXPECT_EQ(end, StartUpEnd::exitAfterUpdate);
    EXPECT_FALSE(session_started);
    EXPECT_EQ(scene.event_names, (std::vector<std::string>{"launcher-update"}));
    EXPECT_EQ(scene.events, (std::vector<std::string>{kAnnounced}));
    EXPECT_EQ(scene.targets(), (std::vector<std::string>{"/launcher/update.json", "/installer"}));

    ASSERT_EQ(scene.starts.size(), 1u);
    const StartCall& call = scene.starts[0];
    EXPECT_EQ(call.program, scene.settings.work_folder / "quarn-launcher-installer");
    EXPECT_EQ(call.arguments, (std::vector<std::string>{"--passive"}));
    EXPECT_EQ(call.content, kInstaller);
    EXPECT_EQ(call.file_mode, fs::perms::owner_all);
    EXPECT_EQ(call.folder_mode, fs::perms::owner_all);
    EXPECT_EQ(call.hooks_before, 1);
    EXPECT_EQ(scene.hook_calls, 1);
    EXPECT_EQ(scene.take_backs, 0);
    // The installer runs from the folder: it stays.
    EXPECT_TRUE(fs::exists(call.program));
}

TEST(SelfUpdateTest, RedirectsBetweenHttpsAddressesAreFollowed) {
    Scene scene;
    scene.settings.file_host_base = *parse_url(scene.server.url("/files/"));
    scene.server.route("/files/launcher/update.json", Reply::redirect("/moved/update.json"));
    scene.server.route("/moved/update.json",
                       Reply::text(nlohmann::json{{"version", "0.2.0"},
                                                  {"url", scene.server.url("/download")},
                                                  {"signature", scene.sign(kInstaller)}}
                                       .dump()));
    scene.server.route("/download", Reply::redirect(scene.server.url("/installer"), 307));
    scene.server.route("/installer", Reply::text(kInstaller));

    EXPECT_EQ(scene.run().end, End::installerStarted);
    EXPECT_EQ(scene.targets(),
              (std::vector<std::string>{"/files/launcher/update.json", "/moved/update.json",
                                        "/download", "/installer"}));
    ASSERT_EQ(scene.starts.size(), 1u);
    EXPECT_EQ(scene.starts[0].content, kInstaller);
}

// Roads that end before an update is found: the page hears nothing, nothing is downloaded, and
// the installer that an earlier update left in the private folder goes with the folder.
TEST(SelfUpdateTest, NoUpdateOrAFailedCheckTellsThePageNothingAndRemovesAnEarlierInstaller) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> arrange;
        End end;
        std::optional<UpdateError> error;
    };
    const Case cases[] = {
        {"equal version", [](Scene& s) { s.publish("0.1.0"); }, End::noUpdate, std::nullopt},
        {"equal version with leading zeros", [](Scene& s) { s.publish("00.1.00"); }, End::noUpdate,
         std::nullopt},
        {"older version", [](Scene& s) { s.publish("0.0.9"); }, End::noUpdate, std::nullopt},
        {"invalid version", [](Scene& s) { s.publish("0.2"); }, End::noUpdate, std::nullopt},
        {"version with a suffix", [](Scene& s) { s.publish("0.2.0-rc1"); }, End::noUpdate,
         std::nullopt},
        {"no description", [](Scene&) {}, End::checkFailed, UpdateError::httpStatus},
        {"description not json",
         [](Scene& s) { s.server.route("/launcher/update.json", Reply::text("{\"version\":")); },
         End::checkFailed, UpdateError::badDescription},
        {"no installer for this platform",
         [](Scene& s) {
             s.server.route("/launcher/update.json",
                            Reply::text(R"({"version":"0.2.0","platforms":{"windows-x86_64":)"
                                        R"({"url":"https://127.0.0.1:1/x","signature":"s"}}})"));
         },
         End::checkFailed, UpdateError::badDescription},
        {"description over its cap",
         [](Scene& s) {
             s.publish();
             s.settings.max_description_bytes = 100;
         },
         End::checkFailed, UpdateError::tooLarge},
        {"description stalls past the request limit",
         [](Scene& s) {
             Reply stalled = Reply::text(std::string(1000, ' ') + "{}");
             stalled.piece_size = 10;
             stalled.stall_after = 10;
             s.server.route("/launcher/update.json", stalled);
             s.settings.request_limit = 300ms;
         },
         End::checkFailed, UpdateError::requestFailed},
        {"no answer within the request limit",
         [](Scene& s) {
             s.server.route("/launcher/update.json", Reply::never_answers());
             s.settings.request_limit = 300ms;
         },
         End::checkFailed, UpdateError::requestFailed},
        {"description redirected to plain http",
         [](Scene& s) {
             s.server.route("/launcher/update.json",
                            Reply::redirect("http://127.0.0.1:" + std::to_string(s.server.port()) +
                                            "/launcher/update.json"));
         },
         End::checkFailed, UpdateError::addressNotAllowed},
        {"unusable update key",
         [](Scene& s) {
             s.publish();
             s.settings.update_key = "RWQ";
         },
         End::checkFailed, UpdateError::badSetting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        c.arrange(scene);
        scene.leave_earlier_update();
        const SelfUpdateOutcome outcome = scene.run();
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_TRUE(scene.events.empty());
        EXPECT_TRUE(scene.starts.empty());
        EXPECT_EQ(scene.hook_calls, 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(scene.settings.work_folder)));
        scene.expect_outside_untouched();
        for (const auto& target : scene.targets()) EXPECT_NE(target, "/installer");
    }
}

TEST(SelfUpdateTest, APlainHttpFileHostIsNeverAsked) {
    Scene scene;
    LoopbackServer plain;
    plain.route("/launcher/update.json", Reply::text(R"({"version":"0.2.0"})"));
    scene.settings.file_host_base = *parse_url(plain.url("/"));

    const SelfUpdateOutcome outcome = scene.run();
    EXPECT_EQ(outcome.end, End::checkFailed);
    EXPECT_EQ(outcome.error, UpdateError::addressNotAllowed);
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(scene.events.empty());
}

// Roads on which an announced update fails: the page hears the version, then "", nothing is
// started, and nothing of the download stays.
TEST(SelfUpdateTest, AFailedUpdateClearsThePageTextAndStartsNothing) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> arrange;
        UpdateError error;
        bool start_tried = false;
    };
    const std::string tampered = [] {
        std::string t = kInstaller;
        t[t.size() - 2] ^= 0x20;
        return t;
    }();
    // The installer at /installer; the signature text comes from the case.
    auto with_signature = [](Scene& s, const std::string& served, const std::string& signature) {
        s.server.route("/installer", Reply::text(served));
        s.describe("0.2.0", s.server.url("/installer"), signature);
    };
    const Case cases[] = {
        {"tampered installer", [&](Scene& s) { with_signature(s, tampered, s.sign(kInstaller)); },
         UpdateError::badSignature},
        {"signature of another key",
         [&](Scene& s) {
             const MinisignKeys other = test::minisign_generate(s.tmp.path());
             with_signature(s, kInstaller, s.sign(kInstaller, other));
         },
         UpdateError::wrongKey},
        {"trusted comment rewritten to the announced version's",
         [&](Scene& s) {
             std::string signature = s.sign(kInstaller, s.keys, binding("0.1.9"));
             const auto at = signature.find(binding("0.1.9"));
             ASSERT_NE(at, std::string::npos);
             signature.replace(at, binding("0.1.9").size(), binding("0.2.0"));
             with_signature(s, kInstaller, signature);
         },
         UpdateError::badTrustedComment},
        {"signature text that is no signature",
         [&](Scene& s) {
             with_signature(s, kInstaller,
                            "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3");
         },
         UpdateError::badSignature},
        {"installer over plain http",
         [&](Scene& s) {
             s.plain = std::make_unique<LoopbackServer>();
             s.plain->route("/installer", Reply::text(kInstaller));
             s.describe("0.2.0", s.plain->url("/installer"), s.sign(kInstaller));
         },
         UpdateError::addressNotAllowed},
        {"installer address that does not parse",
         [&](Scene& s) { s.describe("0.2.0", "https://[::1", s.sign(kInstaller)); },
         UpdateError::addressNotAllowed},
        {"installer redirected to plain http",
         [&](Scene& s) {
             s.server.route("/installer",
                            Reply::redirect("http://127.0.0.1:" + std::to_string(s.server.port()) +
                                            "/installer"));
             s.describe("0.2.0", s.server.url("/installer"), s.sign(kInstaller));
         },
         UpdateError::addressNotAllowed},
        {"installer not found",
         [&](Scene& s) { s.describe("0.2.0", s.server.url("/missing"), s.sign(kInstaller)); },
         UpdateError::httpStatus},
        {"installer breaks off",
         [&](Scene& s) {
             Reply broken = Reply::text(kInstaller);
             broken.piece_size = 4;
             broken.break_after = 8;
             s.server.route("/installer", broken);
             s.describe("0.2.0", s.server.url("/installer"), s.sign(kInstaller));
         },
         UpdateError::requestFailed},
        {"installer still arriving at the update deadline",
         [&](Scene& s) {
             Reply stalled = Reply::text(kInstaller);
             stalled.stall_after = 8;
             stalled.piece_size = 4;
             s.server.route("/installer", stalled);
             s.describe("0.2.0", s.server.url("/installer"), s.sign(kInstaller));
             s.settings.update_deadline = 500ms;  // well inside the request limit
         },
         UpdateError::deadlinePassed},
        {"installer over its cap, announced",
         [&](Scene& s) {
             s.publish();
             s.settings.max_installer_bytes = kInstaller.size() - 1;
         },
         UpdateError::tooLarge},
        {"installer over its cap, not announced",
         [&](Scene& s) {
             Reply unannounced = Reply::text(kInstaller);
             unannounced.content_length = false;
             unannounced.close_connection = true;
             unannounced.piece_size = 5;
             s.server.route("/installer", unannounced);
             s.describe("0.2.0", s.server.url("/installer"), s.sign(kInstaller));
             s.settings.max_installer_bytes = kInstaller.size() - 1;
         },
         UpdateError::tooLarge},
        {"installer that the system cannot start",
         [&](Scene& s) {
             s.publish();
             s.start_fails = true;
         },
         UpdateError::startFailed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        c.arrange(scene);
        const SelfUpdateOutcome outcome = scene.run();
        EXPECT_EQ(outcome.end, End::updateFailed);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(scene.events, (std::vector<std::string>{kAnnounced, kCleared}));
        EXPECT_EQ(scene.starts.size(), c.start_tried ? 1u : 0u);
        EXPECT_EQ(scene.hook_calls, c.start_tried ? 1 : 0);
        EXPECT_EQ(scene.take_backs, c.start_tried ? 1 : 0);
        EXPECT_FALSE(fs::exists(scene.settings.work_folder));
        if (scene.plain) {
            EXPECT_TRUE(scene.plain->requests().empty());
        }
    }
}

// The description is not signed: whoever controls it could point a newer version at any
// installer ever signed with the key, an old and vulnerable launcher among them, which would
// then be installed again at every start. The signature's trusted comment binds the installer
// to its version and platform, and nothing else is taken.
TEST(SelfUpdateTest, AnOlderSignedInstallerAnnouncedAsNewerIsRefusedAndTheHonestOneStarted) {
    Scene scene;
    const std::string old_installer = "#!/bin/sh\necho old launcher\n";
    scene.server.route("/old-installer", Reply::text(old_installer));
    scene.server.route("/installer", Reply::text(kInstaller));
    // A genuine signature, made with the update key when 0.1.5 was published.
    scene.describe("0.2.0", scene.server.url("/old-installer"),
                   scene.sign(old_installer, scene.keys, "quarn-launcher 0.1.5 linux-x86_64"));

    const SelfUpdateOutcome replayed = scene.run();
    EXPECT_EQ(replayed.end, End::updateFailed);
    EXPECT_EQ(replayed.error, UpdateError::wrongTrustedComment);
    EXPECT_TRUE(scene.starts.empty());
    EXPECT_EQ(scene.hook_calls, 0);
    EXPECT_EQ(scene.events, (std::vector<std::string>{kAnnounced, kCleared}));
    EXPECT_FALSE(fs::exists(scene.settings.work_folder));

    // The installer of 0.2.0, signed for 0.2.0 on this platform, in the form spelled out here
    // as the publisher's tool and the README spell it.
    scene.describe("0.2.0", scene.server.url("/installer"),
                   scene.sign(kInstaller, scene.keys, "quarn-launcher 0.2.0 linux-x86_64"));
    EXPECT_EQ(scene.run().end, End::installerStarted);
    ASSERT_EQ(scene.starts.size(), 1u);
    EXPECT_EQ(scene.starts[0].content, kInstaller);
    // Nothing of the refused installer was ever fetched.
    for (const auto& target : scene.targets()) EXPECT_NE(target, "/old-installer");
}

// The comment must be exactly the announced version's for this platform: no other spelling of
// the same version, no prefix, nothing added, no white space around it. The installer itself
// is never fetched.
TEST(SelfUpdateTest, AnyOtherTrustedCommentIsRefusedBeforeTheDownload) {
    struct Case {
        const char* name;
        std::string comment;
        std::string version = "0.2.0";
        bool top_level = false;  // the installer given at the description's top level
    };
    const Case cases[] = {
        {"an older version", binding("0.1.0")},
        {"a newer version", binding("0.3.0")},
        {"the same number spelled otherwise", binding("0.02.0")},
        {"the version announced spelled otherwise", binding("0.2.0"), "0.02.0"},
        {"another platform", installer_trusted_comment("0.2.0", "windows-x86_64")},
        {"another platform at the top level", installer_trusted_comment("0.2.0", "windows-x86_64"),
         "0.2.0", true},
        {"no platform", "quarn-launcher 0.2.0"},
        {"no product", "0.2.0 linux-x86_64"},
        {"another product", "Quarn-Launcher 0.2.0 linux-x86_64"},
        {"something added", binding("0.2.0") + " beta"},
        {"a space after it", binding("0.2.0") + " "},
        {"a space before it", " " + binding("0.2.0")},
        {"a tab between the words", "quarn-launcher\t0.2.0 linux-x86_64"},
        {"minisign's own comment", "timestamp:1700000000\tfile:installer\thashed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.server.route("/installer", Reply::text(kInstaller));
        const std::string signature = scene.sign(kInstaller, scene.keys, c.comment);
        if (c.top_level) {
            scene.server.route("/launcher/update.json", Reply::text(nlohmann::json{
                                                            {"version", c.version},
                                                            {"url", scene.server.url("/installer")},
                                                            {"signature",
                                                             signature}}.dump()));
        } else {
            scene.describe(c.version, scene.server.url("/installer"), signature);
        }
        const SelfUpdateOutcome outcome = scene.run();
        EXPECT_EQ(outcome.end, End::updateFailed);
        EXPECT_EQ(outcome.error, UpdateError::wrongTrustedComment);
        EXPECT_EQ(scene.events.size(), 2u);
        EXPECT_TRUE(scene.starts.empty());
        EXPECT_EQ(scene.hook_calls, 0);
        EXPECT_EQ(scene.targets(), (std::vector<std::string>{"/launcher/update.json"}));
        EXPECT_FALSE(fs::exists(scene.settings.work_folder));
    }
}

// When the installer does not start, the shell takes back the lock that it gave up for it. The
// launcher goes on to its session only when it has it again; when another launcher took it
// meanwhile, this one ends without a session.
TEST(SelfUpdateTest, AnInstallerThatDoesNotStartLeavesTheShellToDecideWhetherToGoOn) {
    for (const bool taken_back : {true, false}) {
        SCOPED_TRACE(taken_back ? "the lock taken back" : "another launcher holds the lock");
        Scene scene;
        scene.publish();
        scene.start_fails = true;
        scene.taken_back = taken_back;
        int sessions = 0;
        const StartUpEnd end = start_up(scene.settings, scene.hooks(), [&] { ++sessions; }, {});
        EXPECT_EQ(end, taken_back ? StartUpEnd::sessionStarted : StartUpEnd::replaced);
        EXPECT_EQ(sessions, taken_back ? 1 : 0);
        EXPECT_EQ(scene.starts.size(), 1u);
        EXPECT_EQ(scene.hook_calls, 1);
        EXPECT_EQ(scene.take_backs, 1);
        EXPECT_EQ(scene.events, (std::vector<std::string>{kAnnounced, kCleared}));
        EXPECT_FALSE(fs::exists(scene.settings.work_folder));

        scene.events.clear();
        const SelfUpdateOutcome outcome = scene.run();
        EXPECT_EQ(outcome.end, taken_back ? End::updateFailed : End::replaced);
        EXPECT_EQ(outcome.error,
                  taken_back ? UpdateError::startFailed : UpdateError::startFailedReplaced);
    }
}

// The start-up task goes on to the session on every road but two: a started installer, after
// which the program ends (the first test), and a stop (the next one).
TEST(SelfUpdateTest, StartUpStartsTheSessionWhenNothingWasInstalled) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> arrange;
        StartUpEnd end;
    };
    const Case cases[] = {
        {"no update", [](Scene& s) { s.publish("0.1.0"); }, StartUpEnd::sessionStarted},
        {"failed check", [](Scene&) {}, StartUpEnd::sessionStarted},
        {"failed update",
         [](Scene& s) { s.describe("0.2.0", s.server.url("/missing"), s.sign(kInstaller)); },
         StartUpEnd::sessionStarted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        c.arrange(scene);
        int sessions = 0;
        EXPECT_EQ(start_up(scene.settings, scene.hooks(), [&] { ++sessions; }, {}), c.end);
        EXPECT_EQ(sessions, c.end == StartUpEnd::sessionStarted ? 1 : 0);
    }
}

// The installer's own request is held to the request limit too. The download is started
// directly here, so that the description's request need not fit into the short limit.
TEST(SelfUpdateTest, AnInstallerThatStallsFailsAtTheRequestLimit) {
    Scene scene;
    Reply stalled = Reply::text(kInstaller);
    stalled.piece_size = 4;
    stalled.stall_after = 8;
    scene.server.route("/installer", stalled);
    scene.settings.request_limit = 500ms;
    const auto key = read_minisign_public_key(scene.settings.update_key);
    ASSERT_TRUE(key);

    const auto installed =
        install_update(scene.settings, scene.hooks(), *key, "0.2.0",
                       UpdateInstaller{scene.server.url("/installer"), scene.sign(kInstaller)},
                       UpdateClock::now() + 1h, {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), UpdateError::requestFailed);
    EXPECT_TRUE(scene.starts.empty());
    EXPECT_FALSE(fs::exists(scene.settings.work_folder));
}

TEST(SelfUpdateTest, AStopDuringTheDownloadEndsTheTaskWithoutTheSession) {
    std::stop_source stop;  // outlives the server whose handler fires it
    Scene scene;
    scene.server.route("/installer", [&stop](const test::RecordedRequest&) {
        stop.request_stop();
        return Reply::never_answers();
    });
    scene.describe("0.2.0", scene.server.url("/installer"), scene.sign(kInstaller));

    bool session_started = false;
    const StartUpEnd end = start_up(
        scene.settings, scene.hooks(), [&] { session_started = true; }, stop.get_token());
    EXPECT_EQ(end, StartUpEnd::stopped);
    EXPECT_FALSE(session_started);
    EXPECT_EQ(scene.events, (std::vector<std::string>{kAnnounced, kCleared}));
    EXPECT_TRUE(scene.starts.empty());
    EXPECT_FALSE(fs::exists(scene.settings.work_folder));
}

TEST(SelfUpdateTest, WhatAnEarlierUpdateLeftIsReplacedAndALinkInItsPlaceIsNotFollowed) {
    Scene scene;
    scene.publish();
    const fs::path outside = scene.tmp.path() / "outside";
    test::write_test_file(outside / "quarn-launcher-installer", "not ours");
    fs::create_directories(scene.settings.work_folder.parent_path());
    fs::create_directory_symlink(outside, scene.settings.work_folder);

    EXPECT_EQ(scene.run().end, End::installerStarted);
    EXPECT_EQ(test::read_test_file(outside / "quarn-launcher-installer"), "not ours");
    EXPECT_FALSE(fs::is_symlink(scene.settings.work_folder));
    ASSERT_EQ(scene.starts.size(), 1u);
    EXPECT_EQ(scene.starts[0].content, kInstaller);

    // The folder of that update, installer and all, gives way to the next one; links in it go
    // as themselves.
    scene.leave_earlier_update();
    test::write_test_file(scene.settings.work_folder / "left-over", "x");
    scene.starts.clear();
    EXPECT_EQ(scene.run().end, End::installerStarted);
    EXPECT_FALSE(fs::exists(scene.settings.work_folder / "left-over"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(scene.settings.work_folder / "link-to-file")));
    scene.expect_outside_untouched();
    ASSERT_EQ(scene.starts.size(), 1u);
    EXPECT_EQ(scene.starts[0].folder_mode, fs::perms::owner_all);

    // An update that is refused before its download leaves the folder as it was.
    scene.describe("0.2.0", scene.server.url("/installer"),
                   scene.sign(kInstaller, scene.keys, binding("0.1.9")));
    EXPECT_EQ(scene.run().error, UpdateError::wrongTrustedComment);
    EXPECT_EQ(test::read_test_file(scene.settings.work_folder / "quarn-launcher-installer"),
              kInstaller);
}

// The last check before the start: an installer whose deadline passed, or whose task was
// stopped, while it was being checked is not started, and the lock hook does not run.
TEST(SelfUpdateTest, AVerifiedInstallerIsNotStartedLate) {
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "late");
        Scene scene;
        ASSERT_TRUE(create_folders(scene.settings.work_folder.parent_path()));
        ASSERT_TRUE(create_private_folder(scene.settings.work_folder));
        const fs::path path = scene.settings.work_folder / "quarn-launcher-installer";
        auto file = OwnFile::create_new(path, OwnFile::Sharing::ownerOnly);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write(kInstaller.data(), kInstaller.size()));

        std::stop_source stop;
        auto deadline = UpdateClock::now() + 1h;
        if (stopped) {
            stop.request_stop();
        } else {
            deadline = UpdateClock::now() - 1ms;
        }
        const auto started = start_verified_installer({path, std::move(*file), {}}, scene.hooks(),
                                                      deadline, stop.get_token());
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), stopped ? UpdateError::cancelled : UpdateError::deadlinePassed);
        EXPECT_TRUE(scene.starts.empty());
        EXPECT_EQ(scene.hook_calls, 0);
    }
}

TEST(SelfUpdateTest, TheDefaultsAreTheBuiltInKeyTheRunningVersionAndTheFixedLimits) {
    const SelfUpdateSettings defaults;
    EXPECT_TRUE(read_minisign_public_key(defaults.update_key));
    EXPECT_EQ(defaults.update_key, builtin_update_key());
    EXPECT_EQ(defaults.running_version, "0.1.0");
    EXPECT_EQ(defaults.request_limit, 6s);
    EXPECT_EQ(defaults.update_deadline, 180s);
}

}  // namespace
}  // namespace quarn
