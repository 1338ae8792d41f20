/*
 * Drives dispatch_command with a FakeWindow that logs each request it gets, an Answer whose reply
 * records the outcome and the thread that answered, and a fixture that can register a
 * LauncherState whose session channel the test drains. Every call goes through call(), which
 * dispatches and waits for the answer, so commands that answer later on a shell thread are checked
 * the same way as those answered at once. The cases cover the order of refusals (a NUL first, then
 * the arguments, then a missing launcher state), what reaches the session channel, the
 * start-at-login entry under a temporary config folder, and names left to the shell.
 */
#include "app/shell/dispatch_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/command_arguments.h"
#include "support/environment.h"
#include "support/scratch.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FakeWindow final : public ShellWindow {
public:
    void post_event(std::string name, std::string) override { asked.push_back("event " + name); }
    void minimize() override { asked.push_back("minimize"); }
    void present() override { asked.push_back("present"); }
    void close() override { asked.push_back("close"); }
    bool is_minimized() const override { return minimized; }
    // Answers at once with a fixed path whatever the start folder, so choose_folder always answers
    // "/games/Quarn" and only the logged request shows which start folder was offered.
    void choose_folder(std::optional<std::string> start_folder, FolderAnswer answer) override {
        asked.push_back("choose folder" + (start_folder ? " in " + *start_folder : ""));
        answer(std::string("/games/Quarn"));
    }

    std::vector<std::string> asked;
    bool minimized = false;
};

// Where a reply ended up, and on which thread. The reply's sink shares the record, so that a
// shell thread that answers may still notify it while the test, woken by the answer itself, has
// already left and dropped its own hold on it.
class Answer {
public:
    CommandReply reply() {
        // Besides the outcome, the id of the answering thread is recorded, so a test can tell a
        // shell thread's answer from one given on the test's own thread.
        return CommandReply([record = record_](CommandOutcome o) {
            std::lock_guard lock(record->mutex);
            record->outcome = std::move(o);
            record->thread = std::this_thread::get_id();
            record->done.notify_all();
        });
    }
    CommandOutcome wait() {
        std::unique_lock lock(record_->mutex);
        // Waits at most 60 seconds; a reply that never comes yields the refusal "no answer"
        // instead of hanging, and that then fails the test's comparison.
        record_->done.wait_for(lock, 60s, [&] { return record_->outcome.has_value(); });
        return record_->outcome.value_or(make_error(std::string("no answer")));
    }
    // The thread that answered; call after wait().
    std::thread::id thread() const {
        std::lock_guard lock(record_->mutex);
        return record_->thread;
    }

private:
    struct Record {
        std::mutex mutex;  // guards outcome and thread
        std::condition_variable done;
        std::optional<CommandOutcome> outcome;
        std::thread::id thread;
    };
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

class DispatchCommand : public testing::Test {
protected:
    // Runs the command and waits for its answer.
    CommandOutcome call(std::string_view command, std::string_view args = "{}") {
        Answer answer;
        CommandReply reply = answer.reply();
        // If this returned false the reply would stay unanswered until wait() gives up, since
        // reply lives until this method returns.
        EXPECT_TRUE(dispatch_command(window_, command, args, reply, services_)) << command;
        return answer.wait();
    }

    // Starts the session's side: the state as the session registers it.
    void register_state() {
        // The sender goes into the LauncherState and the receiver is kept so received() can drain
        // it; resetting receiver_ later stands for a session that has ended.
        auto [sender, receiver] = make_channel<SessionMsg>();
        receiver_.emplace(std::move(receiver));
        state_ = std::make_shared<LauncherState>(std::move(sender),
                                                 std::make_shared<LatestSnapshotSlot>());
    }

    // The messages the session got so far.
    std::vector<SessionMsg> received() {
        // try_receive is polled until it yields nothing, so this returns only the messages sent so
        // far and never blocks.
        std::vector<SessionMsg> messages;
        while (auto message = receiver_->try_receive()) messages.push_back(std::move(*message));
        return messages;
    }

    test::TempFolder tmp_;
    // Declared after tmp_ because its value uses tmp_.path(), and members are built in declaration
    // order; it points the start-at-login entry into the temporary folder.
    test::ScopedEnvironment config_{"XDG_CONFIG_HOME", (tmp_.path() / "config").string()};
    FakeWindow window_;
    std::shared_ptr<LauncherState> state_;
    std::optional<SessionReceiver> receiver_;
    Autostart autostart_{"com.quarn.launcher",
                         "Quarn Launcher",
                         {"--minimized"},
                         fs::path("/opt/quarn/quarn-launcher")};
    ShellThreads threads_;
    // The getter reads state_ on every call, so a register_state() after construction is seen by
    // later commands, and before it the getter returns null.
    CommandServices services_{[this] { return state_; }, autostart_, threads_};
};

// The plain JSON null that most commands answer with.
const CommandOutcome kNull = std::string("null");

TEST_F(DispatchCommand, BeforeTheSessionRegistersItsStateOnlyTheWindowsCommandsAndSnapshotWork) {
    struct Case {
        std::string_view command;
        std::string_view args;
        CommandOutcome outcome;
    };
    // Each case runs with no launcher state registered: the commands that need it are refused with
    // not_available_refusal, unless their arguments are refused first.
    const std::vector<Case> cases = {
        {"snapshot", "{}", kNull},
        {"choose_folder", "{}", std::string("\"/games/Quarn\"")},
        {"window_minimize", "{}", kNull},
        {"send", R"({"cmd":{"kind":"install"}})",
         make_error(std::string("send is not available: the launcher's session has not started"))},
        {"set_setting", R"({"name":"closeOnPlay","value":false})",
         make_error(not_available_refusal("set_setting"))},
        {"open_game_folder", "{}", make_error(not_available_refusal("open_game_folder"))},
        {"post_picture", R"({"id":"p1"})", make_error(not_available_refusal("post_picture"))},
        // The arguments are taken first, and their faults come first.
        {"send", R"({"cmd":{"kind":"Install"}})",
         make_error(
             cmd_argument(nlohmann::json::parse(R"({"cmd":{"kind":"Install"}})"), "send", "cmd")
                 .error())},
        {"post_picture", "{}",
         make_error(std::string(
             R"(invalid argument "id" of command "post_picture": the argument is missing)"))},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args), c.outcome) << c.command;
    // Only choose_folder and window_minimize reached the window, and the picker got no start
    // folder because no snapshot could be read.
    EXPECT_EQ(window_.asked, (std::vector<std::string>{"choose folder", "minimize"}));
    // Nothing was written for a setting that could not be sent.
    EXPECT_FALSE(fs::exists(tmp_.path() / "config" / "autostart"));
}

TEST_F(DispatchCommand, SendAndSetSettingPutTheirCommandOnTheSessionChannel) {
    register_state();
    EXPECT_EQ(call("send", R"({"cmd":{"kind":"install"}})"), kNull);
    // The array form of cmd is taken too: ["setLimit",0] becomes SetLimit{0}.
    EXPECT_EQ(call("send", R"({"cmd":["setLimit",0]})"), kNull);
    // A null value clears the limit, sent as SetLimit with no value, the third message below.
    EXPECT_EQ(call("set_setting", R"({"name":"limit","value":null})"), kNull);
    EXPECT_EQ(call("set_setting", R"({"name":"closeOnPlay","value":false})"), kNull);
    // Refusals from set_setting itself and from a wrongly typed argument send nothing, so only the
    // four calls above reach the channel.
    EXPECT_EQ(call("set_setting", R"({"name":"limit","value":0})"),
              make_error(std::string("limit cannot be 0")));
    EXPECT_EQ(call("set_setting", R"({"name":"Theme","value":"dark"})"),
              make_error(std::string("there is no setting Theme")));
    EXPECT_EQ(call("set_setting", R"({"name":5,"value":1})"),
              make_error(std::string(R"(invalid argument "name" of command "set_setting": )"
                                     "invalid type: integer 5, expected a string")));
    // The messages arrive in the order of the calls that were answered null.
    EXPECT_EQ(received(), (std::vector<SessionMsg>{
                              Command{cmd::Install{}},
                              Command{cmd::SetLimit{0}},
                              Command{cmd::SetLimit{}},
                              Command{cmd::SetCloseOnPlay{false}},
                          }));
    // A session that has ended loses the command; the page is answered all the same.
    receiver_.reset();
    // With the receiver gone the send goes nowhere, yet the page is still answered null.
    EXPECT_EQ(call("send", R"({"cmd":{"kind":"pause"}})"), kNull);
}

TEST_F(DispatchCommand, StartAtLoginWritesTheEntryFirstAndIsRefusedWhenItCannot) {
    register_state();
    // With the state registered, the entry is written under the temporary config folder and the
    // setting is sent to the session.
    EXPECT_EQ(call("set_setting", R"({"name":"startWithWindows","value":true})"), kNull);
    const fs::path entry = tmp_.path() / "config" / "autostart" / "com.quarn.launcher.desktop";
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The Exec line holds the program path followed by its arguments, as the fixture's Autostart
    // was built with them.
    EXPECT_NE(text.find("\nExec=/opt/quarn/quarn-launcher --minimized\n"), std::string::npos)
        << text;
    EXPECT_EQ(call("set_setting", R"({"name":"startWithWindows","value":false})"), kNull);
    EXPECT_FALSE(fs::exists(entry));

    // Where the folder of entries should be stands a file: the entry cannot be written, the
    // facility's text refuses the call, and the session hears nothing of it.
    fs::remove_all(tmp_.path() / "config" / "autostart");
    // A file where the folder of entries belongs makes writing the entry fail.
    std::ofstream(tmp_.path() / "config" / "autostart") << "not a folder";
    const CommandOutcome refused =
        call("set_setting", R"({"name":"startWithWindows","value":true})");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    // Only the two calls that were answered null reached the session; the refused third sent
    // nothing.
    EXPECT_EQ(received(), (std::vector<SessionMsg>{Command{cmd::SetStartWithWindows{true}},
                                                   Command{cmd::SetStartWithWindows{false}}}));
}

TEST_F(DispatchCommand, StartAtLoginStaysOffForAProgramThatTheDesktopWouldNotStart) {
    register_state();
    // A '%' in the program path makes set_setting refuse before any entry is written or any
    // command sent.
    const Autostart odd{"com.quarn.launcher",
                        "Quarn Launcher",
                        {"--minimized"},
                        fs::path("/opt/100% Quarn/quarn-launcher")};
    const CommandServices services{[this] { return state_; }, odd, threads_};
    Answer answer;
    CommandReply reply = answer.reply();
    ASSERT_TRUE(dispatch_command(window_, "set_setting",
                                 R"({"name":"startWithWindows","value":true})", reply, services));
    // The page is refused with the facility's sentence, the session hears nothing, so its
    // setting stays off, and no entry was written.
    EXPECT_EQ(answer.wait(),
              make_error(std::string("start at login cannot start a program whose path holds "
                                     "'%', which the desktop refuses: "
                                     "/opt/100% Quarn/quarn-launcher")));
    // The refusal left the session without a message, so its setting stays off.
    EXPECT_TRUE(received().empty());
    EXPECT_FALSE(fs::exists(tmp_.path() / "config" / "autostart"));
}

TEST_F(DispatchCommand, SnapshotAnswersTheLatestPublishedOne) {
    register_state();
    // Registered but nothing published yet: the answer is still null.
    EXPECT_EQ(call("snapshot"), kNull);
    Snapshot snapshot;
    snapshot.settings.gameFolder = "/games/Quarn";
    snapshot.installedBuild = "1.0.0";
    state_->latestSnapshot->store(snapshot);
    // Once a snapshot is stored, the answer is exactly snapshot_json_text of it.
    EXPECT_EQ(call("snapshot"), CommandOutcome(snapshot_json_text(snapshot)));
}

TEST_F(DispatchCommand, ChooseFolderOpensThePickerOnTheFolderThatHoldsTheGameFolder) {
    register_state();
    // No snapshot yet: the picker opens where it opens by default.
    EXPECT_EQ(call("choose_folder"), CommandOutcome(std::string("\"/games/Quarn\"")));

    // The holder exists, so the picker is offered the folder that holds the game folder, logged as
    // "choose folder in <holder>".
    const fs::path holder = tmp_.path() / "Games";
    fs::create_directories(holder);
    Snapshot snapshot;
    snapshot.settings.gameFolder = (holder / "Quarn").string();
    state_->latestSnapshot->store(snapshot);
    EXPECT_EQ(call("choose_folder"), CommandOutcome(std::string("\"/games/Quarn\"")));

    // Gone by the next call: the default again.
    fs::remove(holder);
    // With the holder removed, no start folder is offered and the picker opens as it does by
    // default.
    EXPECT_EQ(call("choose_folder"), CommandOutcome(std::string("\"/games/Quarn\"")));
    EXPECT_EQ(window_.asked,
              (std::vector<std::string>{"choose folder", "choose folder in " + holder.string(),
                                        "choose folder"}));
}

TEST_F(DispatchCommand, PostPictureAnswersLaterFromAShellThread) {
    register_state();
    Snapshot snapshot;
    Post post;
    post.id = "p1";  // no picture: answered null without a request
    snapshot.news = std::make_shared<const std::vector<Post>>(std::vector<Post>{post});
    state_->latestSnapshot->store(snapshot);

    Answer answer;
    CommandReply reply = answer.reply();
    ASSERT_TRUE(dispatch_command(window_, "post_picture", R"({"id":"p1"})", reply, services_));
    EXPECT_EQ(answer.wait(), kNull);
    // The answer came from a thread other than the test's, the one the shell's threads ran the
    // body on.
    EXPECT_NE(answer.thread(), std::this_thread::get_id());
    // A post with no picture stores nothing in pictures.
    EXPECT_EQ(state_->pictures.size(), 0u);
}

TEST_F(DispatchCommand, PostPictureWithoutAThreadIsRefusedNotLeftWaiting) {
    register_state();
    // A ShellThreads whose spawner never yields a thread: the body holding the shared reply is
    // dropped, and the reply's destructor refuses the call.
    ShellThreads none(
        [](std::function<void()>) -> std::optional<std::jthread> { return std::nullopt; });
    const CommandServices services{[this] { return state_; }, autostart_, none};
    Answer answer;
    CommandReply reply = answer.reply();
    ASSERT_TRUE(dispatch_command(window_, "post_picture", R"({"id":"p1"})", reply, services));
    // The refusal carries kDroppedText, so the page's promise is rejected rather than left
    // pending.
    EXPECT_EQ(answer.wait(), make_error(std::string(CommandReply::kDroppedText)));
}

TEST_F(DispatchCommand, OtherNamesAreLeftToTheShell) {
    register_state();
    // Wrong case, a trailing space, a prefix, a longer name, unknown names and the empty name all
    // fail to match, since names compare on exact length and bytes.
    for (const std::string_view command :
         {"Snapshot", "snapshot ", "sen", "sendx", "test_echo", "window_maximize", ""}) {
        int answers = 0;
        CommandReply reply([&](CommandOutcome) { ++answers; });
        // On false the reply is untouched, and answering it falls to the caller, here with
        // unknown_command_refusal, which reaches the sink exactly once.
        EXPECT_FALSE(dispatch_command(window_, command, "{}", reply, services_)) << command;
        EXPECT_FALSE(reply.answered());
        reply.refuse(unknown_command_refusal(command));
        EXPECT_EQ(answers, 1);
    }
    // No unmatched name reached the window or the session.
    EXPECT_TRUE(window_.asked.empty());
    EXPECT_TRUE(received().empty());
}

TEST_F(DispatchCommand, ATextHoldingNulIsRefusedWholeAndNothingOfItRuns) {
    using namespace std::string_view_literals;
    register_state();
    // The text command_arguments gives for a taken string that holds NUL; argument_refusal wraps
    // it with the command and argument names.
    const std::string argument_nul = "invalid value: a string that holds the character NUL";
    struct Case {
        std::string_view command;
        std::string_view args;
        std::string refusal;
    };
    // The sv literals keep an embedded NUL inside the view's length; a plain literal would end at
    // the first NUL.
    const std::vector<Case> cases = {
        // Cut at the NUL, each name would be a command that runs.
        {"snapshot\0junk"sv, "{}", nul_in_name_refusal()},
        {"send\0"sv, R"({"cmd":{"kind":"install"}})", nul_in_name_refusal()},
        {"choose_folder\0"sv, "{}", nul_in_name_refusal()},
        {"\0"sv, "{}", nul_in_name_refusal()},
        {"no_such_command\0"sv, "{}", nul_in_name_refusal()},
        // Cut at the NUL, each text would be arguments that are taken.
        {"send", "{\"cmd\":{\"kind\":\"install\"}}\0junk"sv, nul_in_arguments_refusal("send")},
        {"snapshot", "{}\0"sv, nul_in_arguments_refusal("snapshot")},
        {"set_setting", "{\"name\":\"closeOnPlay\",\"value\":true}\0"sv,
         nul_in_arguments_refusal("set_setting")},
        // Escaped in the JSON, the NUL is inside a text that a command takes.
        {"send", R"({"cmd":{"kind":"move","value":"/games/Quarn\u0000/elsewhere"}})",
         argument_refusal("send", "cmd", argument_nul)},
        {"send", R"({"cmd":["move","\u0000"]})", argument_refusal("send", "cmd", argument_nul)},
        {"set_setting", R"({"name":"closeOnPlay\u0000","value":true})",
         argument_refusal("set_setting", "name", argument_nul)},
        {"post_picture", R"({"id":"p1\u0000"})",
         argument_refusal("post_picture", "id", argument_nul)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.command)) + " " +
                     testing::PrintToString(std::string(c.args)));
        const CommandOutcome outcome = call(c.command, c.args);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.refusal);
        // The refusal reaches the page as a C string: it holds no NUL of its own.
        EXPECT_EQ(outcome.error().find('\0'), std::string::npos);
    }
    // The command's name is quoted as a JSON string inside the refusal.
    EXPECT_EQ(nul_in_arguments_refusal("send"),
              R"(the arguments of command "send" cannot hold the character NUL)");
    // None of the refused calls reached the window or the session.
    EXPECT_TRUE(window_.asked.empty());
    EXPECT_TRUE(received().empty());

    // A NUL in a value that no command reads as a text is JSON like any other.
    EXPECT_EQ(call("send", R"({"cmd":{"kind":"pause","note":"\u0000"}})"), kNull);
    EXPECT_EQ(call("set_setting", R"({"name":"limit","value":"\u0000"})"),
              make_error(std::string(R"(limit cannot be "\u0000")")));
    // Only the pause, whose note nobody reads, was sent.
    EXPECT_EQ(received(), (std::vector<SessionMsg>{Command{cmd::Pause{}}}));
}

TEST_F(DispatchCommand, ArgumentsNestedFarTooDeepAreRefusedAndNothingOfThemRuns) {
    register_state();
    // Nested 200,000 levels, far past the 64 levels the refusal names; the whole call is refused
    // and nothing is sent.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    EXPECT_EQ(call("set_setting", R"({"name":"limit","value":)" + deep + "}"),
              make_error(std::string(R"(the arguments of command "set_setting" are nested )"
                                     "deeper than 64 levels")));
    // Deep nesting in a field that send does not read still refuses the whole call.
    EXPECT_EQ(call("send", R"({"cmd":{"kind":"pause","value":null,"note":)" + deep + "}}"),
              make_error(std::string(R"(the arguments of command "send" are nested deeper )"
                                     "than 64 levels")));
    // Neither refused call reached the session.
    EXPECT_TRUE(received().empty());

    // What a command reads lies a few levels deep; a refusal still writes its value back.
    EXPECT_EQ(call("set_setting", R"({"name":"limit","value":[[{"a":[1]}]]})"),
              make_error(std::string(R"(limit cannot be [[{"a":[1]}]])")));
}

TEST_F(DispatchCommand, WindowEventsTellTheSessionWhetherTheWindowIsShownOnceItRegistered) {
    // Before the session registers, nothing is told and nothing fails.
    report_window_shown(window_, nullptr);
    register_state();
    // The window is not minimized, so the session hears WindowShown{true}.
    report_window_shown(window_, state_);
    window_.minimized = true;
    // Minimized now, so the session hears WindowShown{false}.
    report_window_shown(window_, state_);
    EXPECT_EQ(received(), (std::vector<SessionMsg>{Command{cmd::WindowShown{true}},
                                                   Command{cmd::WindowShown{false}}}));
    // With the receiver gone, report_window_shown still returns without failing.
    receiver_.reset();
    report_window_shown(window_, state_);
}

}  // namespace
}  // namespace quarn
