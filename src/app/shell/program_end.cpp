/*
 * Funnels every exit through one registered stop and an immediate _Exit, and only the first caller
 * runs the stop. A call made from inside the stop leaves at once with the first code. Callers on
 * other threads block until the process is gone.
 */
#include "app/shell/program_end.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace quarn {
namespace {

std::mutex stop_mutex;  // guards stop_
std::function<void()> stop_;
std::atomic<std::thread::id> ending_thread{};
std::atomic<int> first_exit_code{0};

[[noreturn]] void leave(int exit_code) {
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

}  // namespace

void set_program_stop(std::function<void()> stop) {
    std::lock_guard lock(stop_mutex);
    stop_ = std::move(stop);
}

void end_program(int exit_code) {
    std::thread::id none;
    const std::thread::id self = std::this_thread::get_id();
    // On failure, compare_exchange writes the current owner into `none`. That separates a
    // re-entrant call from the stop from a call made by another thread.
    if (!ending_thread.compare_exchange_strong(none, self)) {
        if (none == self) leave(first_exit_code.load());  // called again from inside the stop
        // Another thread is ending the process; this one waits for the end.
        std::mutex never_mutex;
        std::condition_variable never;
        std::unique_lock lock(never_mutex);
        never.wait(lock, [] { return false; });
    }
    first_exit_code.store(exit_code);
    std::function<void()> stop;
    {
        std::lock_guard lock(stop_mutex);
        stop = std::move(stop_);
    }
    if (stop) {
        try {
            stop();
        } catch (...) {
        }
    }
    leave(exit_code);
}

}  // namespace quarn
