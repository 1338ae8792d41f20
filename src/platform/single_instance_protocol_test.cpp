// The exchange of the single-instance guard without a lock or a channel: the first instance's
// answers, and a later start's attempts against scripted locks and answers on a clock of the
// test's own.

#include "platform/single_instance_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace quarn::instance {
namespace {

using namespace std::chrono_literals;

TEST(InstanceIdentifier, NamesOnlyWhatEveryPlatformCanCarry) {
    struct Case {
        std::string identifier;
        bool accepted;
    };
    const Case cases[] = {
        {"com.quarn.launcher", true},
        {"com.quarn.test-42_x", true},
        {std::string(100, 'a'), true},
        {std::string(101, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"Local\\x", false},
        {"with space", false},
        {std::string("nul\0in", 6), false},
        {"\xC3\xBC", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_instance_identifier(c.identifier), c.accepted) << c.identifier;
    }
}

TEST(InstanceAnswers, ShowsUntilEndingAndAnswersNothingElse) {
    int shown = 0;
    Answers answers([&] { ++shown; });
    struct Case {
        const char* name;
        bool ending;
        char request;
        char answer;  // 0: none sent
        int callbacks;
    };
    const Case cases[] = {
        {"a show request", false, kShowRequest, kShownAnswer, 1},
        {"another byte", false, 'x', 0, 0},
        {"a show request while ending", true, kShowRequest, kEndingAnswer, 0},
        {"another byte while ending", true, 'A', 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ending) answers.set_ending();
        shown = 0;
        std::string sent;
        const char answered = answers.serve(c.request, [&](char word) { sent += word; });
        EXPECT_EQ(answered, c.answer);
        EXPECT_EQ(sent, c.answer == 0 ? std::string() : std::string(1, c.answer));
        EXPECT_EQ(shown, c.callbacks);
    }
}

TEST(InstanceAnswers, ACallbackThatThrowsStillAnswersShown) {
    Answers answers([] { throw std::runtime_error("no window"); });
    std::string sent;
    EXPECT_EQ(answers.serve(kShowRequest, [&](char word) { sent += word; }), kShownAnswer);
    EXPECT_EQ(sent, std::string(1, kShownAnswer));
}

// The start that connected just before the way out began: its answer is decided and sent
// before set_ending returns, never after.
TEST(InstanceAnswers, SetEndingWaitsForTheAnswerInProgress) {
    std::promise<void> callback_entered;
    std::promise<void> let_callback_go;
    auto go = let_callback_go.get_future().share();
    Answers answers([&] {
        callback_entered.set_value();
        go.wait();
    });
    std::atomic<bool> answer_sent = false;
    auto serving = std::async(std::launch::async, [&] {
        return answers.serve(kShowRequest, [&](char) { answer_sent = true; });
    });
    callback_entered.get_future().wait();

    std::atomic<bool> sent_when_ending_returned = false;
    auto ending = std::async(std::launch::async, [&] {
        answers.set_ending();
        sent_when_ending_returned = answer_sent.load();
    });
    // A guard against a set_ending that does not wait: it would be done long before this.
    EXPECT_EQ(ending.wait_for(300ms), std::future_status::timeout);
    let_callback_go.set_value();
    EXPECT_EQ(serving.get(), kShownAnswer);
    ending.get();
    EXPECT_TRUE(sent_when_ending_returned);

    // Every later request is told "ending".
    EXPECT_EQ(answers.serve(kShowRequest, [](char) {}), kEndingAnswer);
}

// One scripted step of a later start's attempts.
enum class Lock { busy, free, error };
struct Knocked {
    Heard heard;
    Clock::duration takes;  // how long the knock lasts on the test's clock
};
using Step = std::variant<Lock, Knocked>;

// Runs run_start on the script. When the script ends, the lock stays busy and nobody answers,
// each knock lasting `tail_knock`.
struct Attempts {
    std::vector<Step> script;
    Clock::duration tail_knock = 100ms;

    Clock::time_point now{};
    std::size_t next = 0;
    std::vector<Clock::duration> answer_waits;
    int pauses = 0;

    Result<InstanceStart, IoError> go() {
        StartSteps steps{
            .become_first = [this]() -> Result<std::optional<InstanceGuard>, IoError> {
                Lock lock = Lock::busy;
                if (next < script.size()) {
                    EXPECT_TRUE(std::holds_alternative<Lock>(script[next])) << "step " << next;
                    if (std::holds_alternative<Lock>(script[next]))
                        lock = std::get<Lock>(script[next]);
                    ++next;
                }
                if (lock == Lock::error) return Err{IoError{IoErrorClass::other, 5, "refused"}};
                if (lock == Lock::busy) return std::optional<InstanceGuard>();
                return std::optional<InstanceGuard>(InstanceGuard());
            },
            .knock =
                [this](Clock::duration answer_wait) {
                    answer_waits.push_back(answer_wait);
                    Knocked knocked{Heard::nothing, tail_knock};
                    if (next < script.size()) {
                        EXPECT_TRUE(std::holds_alternative<Knocked>(script[next]))
                            << "step " << next;
                        if (std::holds_alternative<Knocked>(script[next])) {
                            knocked = std::get<Knocked>(script[next]);
                        }
                        ++next;
                    }
                    now += knocked.takes;
                    return knocked.heard;
                },
            .now = [this] { return now; },
            .pause =
                [this](Clock::duration d) {
                    ++pauses;
                    now += d;
                },
        };
        return run_start(steps);
    }
};

// What a run ended with: "first", "shown", "unreachable" or "error".
std::string outcome(const Result<InstanceStart, IoError>& result) {
    if (!result) return "error";
    if (std::holds_alternative<InstanceGuard>(*result)) return "first";
    return std::get<SecondStart>(*result) == SecondStart::shown ? "shown" : "unreachable";
}

TEST(InstanceStartAttempts, EndAsTheLockAndTheAnswersSay) {
    const auto nothing = [](Clock::duration takes) { return Knocked{Heard::nothing, takes}; };
    const Knocked shown{Heard::shown, 1ms};
    // A launcher that was ending, told so, and has ended an hour later.
    const Knocked ended{Heard::ending, 1h};
    struct Case {
        const char* name;
        std::vector<Step> script;
        std::string expected;
        std::size_t knocks;  // at least this many
    };
    const std::vector<Case> cases = {
        {"the lock free at once", {Lock::free}, "first", 0},
        {"the holder shows its window", {Lock::busy, shown}, "shown", 1},
        {"the holder sets up its channel, then answers",
         {Lock::busy, nothing(1ms), Lock::busy, nothing(1ms), Lock::busy, shown},
         "shown",
         3},
        {"the holder lets go meanwhile", {Lock::busy, nothing(1ms), Lock::free}, "first", 1},
        {"nobody ever answers", {}, "unreachable", 10},
        {"an ending holder, then the lock free", {Lock::busy, ended, Lock::free}, "first", 1},
        {"an ending holder, then a new first that shows",
         {Lock::busy, ended, Lock::busy, nothing(1ms), Lock::busy, shown},
         "shown",
         3},
        // Without a new patience after the wait, the second slow silence would end the start.
        {"an ending holder gives the next holder the whole patience",
         {Lock::busy, nothing(1900ms), Lock::busy, Knocked{Heard::ending, 0ms}, Lock::busy,
          nothing(1900ms), Lock::busy, shown},
         "shown",
         3},
        {"an ending holder whose successor never answers", {Lock::busy, ended}, "unreachable", 10},
        {"the lock fails", {Lock::busy, nothing(1ms), Lock::error}, "error", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attempts run;
        run.script = c.script;
        const auto result = run.go();
        EXPECT_EQ(outcome(result), c.expected);
        EXPECT_GE(run.answer_waits.size(), c.knocks);
        EXPECT_GE(run.next, c.script.size()) << "the script was not played to its end";
        for (const auto wait : run.answer_waits) {
            EXPECT_GE(wait, kLeastAnswerWait);
            EXPECT_LE(wait, kPatience);
        }
    }
}

TEST(InstanceStartAttempts, AnUnansweredStartEndsWhenThePatienceHasPassed) {
    for (const Clock::duration knock :
         {Clock::duration(0ms), Clock::duration(100ms), Clock::duration(kLeastAnswerWait)}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(knock).count());
        Attempts run;
        run.tail_knock = knock;
        EXPECT_EQ(outcome(run.go()), "unreachable");
        const auto elapsed = run.now - Clock::time_point{};
        EXPECT_GE(elapsed, kPatience);
        EXPECT_LE(elapsed, kPatience + kLeastAnswerWait + kRetryPause);
        // The first knock may wait the whole patience for its answer.
        ASSERT_FALSE(run.answer_waits.empty());
        EXPECT_EQ(run.answer_waits.front(), kPatience);
        EXPECT_EQ(run.pauses + 1, static_cast<int>(run.answer_waits.size()));
    }
}

}  // namespace
}  // namespace quarn::instance
