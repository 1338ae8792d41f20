#pragma once

// What the POSIX and the Windows bodies of the single-instance guard share: the one-byte words
// that a later start and the first instance exchange, the first instance's side of an answer,
// and the later start's round of attempts. Each body adds only its lock and its channel (a flock
// and a Unix-domain socket, a named mutex and a named pipe).
//
// The exchange: a later start connects and sends kShowRequest. The first instance answers
// kShownAnswer once it has run its callback (the launcher brings its window forward), or, once
// its way out has begun and its window is gone, kEndingAnswer: it can no longer show anything,
// and it keeps that connection open until it has given up its lock. A start told "ending" waits
// for the connection to end, however long the first's way out takes (a move of the game folder
// runs to its end), and then tries afresh: it takes the lock itself, or asks the launcher that
// took it first meanwhile. So a start made while the first launcher ends is never lost and never
// runs a second launcher beside it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "platform/fs.h"
#include "platform/single_instance.h"

namespace quarn::instance {

using Clock = std::chrono::steady_clock;

// The one request of a later start, and the first instance's two answers.
inline constexpr char kShowRequest = 'S';
inline constexpr char kShownAnswer = 'A';
inline constexpr char kEndingAnswer = 'E';

// How long a later start that finds the lock taken keeps trying to reach the first instance.
inline constexpr auto kPatience = std::chrono::seconds(2);
inline constexpr auto kRetryPause = std::chrono::milliseconds(20);
// The least time a later start gives the first to answer, and the longest that the first waits
// for the request of a start that has connected.
inline constexpr auto kLeastAnswerWait = std::chrono::milliseconds(500);
inline constexpr auto kRequestWait = std::chrono::seconds(2);
// How many connected starts that have not asked yet the first instance waits on at once, each
// for kRequestWait at most. It waits on them all together, so that one that never asks costs a
// start beside it nothing; a start beyond them makes the one that has waited longest go.
inline constexpr std::size_t kMostWaiting = 16;
// How many connections of starts told "ending" the first instance keeps open at once. A start
// beyond them finds its connection closed at once and asks again after its pause, so a flood of
// starts costs the ending launcher no more than this many handles.
inline constexpr std::size_t kMostHeld = 64;

// Whether the identifier can name the lock and the channel on every platform: one or more
// ASCII letters, digits, '.', '-' and '_', at most 100 of them, and not "." or "..".
bool is_instance_identifier(std::string_view identifier);

// The first instance's answers. serve() and set_ending() take one lock, so an answer is decided,
// its callback run and the answer sent wholly before or wholly after the switch to "ending":
// once set_ending() has returned, no later start is told "shown".
class Answers {
public:
    explicit Answers(std::function<void()> on_second_start)
        : on_second_start_(std::move(on_second_start)) {}

    // Answers one request through `send`: "shown" after the callback has run, "ending" once
    // set_ending() has run, nothing to anything but the show request. Returns the answer sent, or
    // 0 when there was none. Nothing that the callback throws leaves here.
    char serve(char request, const std::function<void(char answer)>& send);

    // From now on every request is answered "ending"; returns after an answer in progress has
    // been sent. Any thread; later calls do nothing more.
    void set_ending();

private:
    std::mutex mutex_;  // guards ending_ and is held while an answer is given
    bool ending_ = false;
    std::function<void()> on_second_start_;
};

// What a later start heard when it asked.
enum class Heard {
    shown,    // the first instance shows its window
    ending,   // the first instance was ending, and the connection has ended since
    nothing,  // no connection, no answer in time, or an answer that is none of ours
};

// The steps of one body, for run_start.
struct StartSteps {
    // Takes the lock and sets up the first instance: its guard, none when another holds the
    // lock, or an error.
    std::function<Result<std::optional<InstanceGuard>, IoError>()> become_first;
    // Asks the holder of the lock to show its window, waiting at most `answer_wait` for the
    // answer; on "ending" it returns only once that connection has ended.
    std::function<Heard(Clock::duration answer_wait)> knock;
    // The clock and the pause between attempts; tests hand in their own.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(Clock::duration)> pause = [](Clock::duration d) {
        std::this_thread::sleep_for(d);
    };
};

// A start's attempts, in turn: take the lock, else ask its holder. Ends with the guard of a
// first instance, "shown" when the holder answered so, or "unreachable" when the lock stayed
// taken and nobody answered within kPatience. A holder that answered "ending" gives a new
// kPatience from the moment its connection ended.
Result<InstanceStart, IoError> run_start(const StartSteps& steps);

}  // namespace quarn::instance
