#pragma once

// The session's runtime: the one owner of every thread that the session starts.
//
// The check, the backend requests, the download job, the file jobs and the launch job each run
// on a thread of their own, started here and never detached. The loop reaps the threads that
// have ended after each iteration, joins one on purpose when it must wait for it (a cancelled
// download job), and at the session's end fires the runtime's stop source, which tasks that
// wait on the network, the repair check and the launch job honour, and joins everything that
// is left. Starting a thread can fail
// like opening a file: the caller gets false and handles it as the failure of that task.
//
// Only the thread that owns the set calls it; the tasks themselves never touch it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace quarn {

class TaskSet {
public:
    using Body = std::function<void(std::stop_token shutdown)>;
    // How a thread is started; the real one unless a test wants to see creation fail. It either
    // returns a running thread that will run `run`, or nothing (and then `run` never runs).
    using Starter = std::function<std::optional<std::jthread>(std::function<void()> run)>;

    // Identifies a started task so that the owner can wait for it.
    using TaskId = std::uint64_t;

    TaskSet();
    explicit TaskSet(Starter starter);
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    // Shuts down: fires the stop source and joins every thread.
    ~TaskSet();

    // Runs the body on a new thread with the runtime's stop token. None when the thread cannot
    // be created; the body has then not run. An exception that escapes the body ends its thread
    // quietly: bodies report through messages, never by throwing.
    std::optional<TaskId> spawn(Body body);

    // Waits until the task has ended and forgets it; nothing when it is unknown (already reaped).
    void wait(TaskId id);

    // Joins the threads whose bodies have returned; never waits for a running one.
    void reap();

    // Fires the stop source and joins every thread. Spawning afterwards still works, with a
    // stop token that is already stopped.
    void shutdown();

    std::stop_token stop_token() const { return stop_.get_token(); }
    std::size_t size() const { return tasks_.size(); }

private:
    struct Task {
        TaskId id = 0;
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    Starter starter_;
    std::stop_source stop_;
    std::list<Task> tasks_;
    TaskId next_id_ = 1;
};

// The real starter: a thread from start_thread, or nothing when the system refuses one.
std::optional<std::jthread> start_system_thread(std::function<void()> run);

}  // namespace quarn
