#pragma once

// The shell's own threads: the start-up task, and the page commands that answer later (post
// pictures). One owner holds them all, so that the program's way out can stop and collect them.
//
// Starting a thread can fail like opening a file: spawn then answers false and the body has not
// run (a command's reply that it held is dropped, which refuses the call). A body that throws
// ends its thread quietly. Finished threads are joined at the next spawn.
//
// At the end, stop() fires the stop token that every body was given and joins each thread that
// ends before the deadline. A thread still running then (a picture fetch waiting for its
// server) is abandoned, not joined: the program leaves at once afterwards without running any
// destructor (program_end.h), so nothing that such a thread uses is ever destroyed under it.
// After stop() nothing new starts.
//
//   ShellThreads threads;
//   if (!threads.spawn([](std::stop_token stop) { start_up(..., stop); })) ...;
//   threads.stop(std::chrono::steady_clock::now() + std::chrono::seconds(2));

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/session/task_set.h"

namespace quarn {

class ShellThreads {
public:
    using Body = std::function<void(std::stop_token stop)>;

    ShellThreads();
    explicit ShellThreads(TaskSet::Starter starter);
    ShellThreads(const ShellThreads&) = delete;
    ShellThreads& operator=(const ShellThreads&) = delete;
    // Stops and joins every thread, however long that takes (tests; the program never gets here).
    ~ShellThreads();

    // Runs the body on a new thread. False when no thread could be created or stop() has run.
    // Any thread.
    bool spawn(Body body);

    // Fires the stop token and joins every thread that has ended by the deadline; returns how
    // many were left running. Any thread but one of these.
    std::size_t stop(std::chrono::steady_clock::time_point deadline);

    // How many threads have not been joined yet.
    std::size_t size() const;

private:
    struct Thread {
        std::jthread thread;
        bool ended = false;  // guarded by mutex_
    };

    void reap_locked();

    TaskSet::Starter starter_;
    std::stop_source stop_;
    mutable std::mutex mutex_;  // guards threads_, stopped_ and every Thread::ended
    std::condition_variable ended_;
    std::list<std::shared_ptr<Thread>> threads_;
    bool stopped_ = false;
};

}  // namespace quarn
