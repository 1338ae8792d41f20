#pragma once

// Starting a thread is fallible, like opening a file: the system refuses a new thread when the
// user's process limit is reached or there is no memory for its stack. std::thread and
// std::jthread report that by throwing std::system_error from their constructor, which on a
// thread of the runtime would end a task without its final report, or end the program. Every
// thread of the launcher is therefore started through start_thread, which hands the refusal
// back as an error value that the caller handles like any other failure.
//
//   auto worker = start_thread([&] { phase.work(); });
//   if (!worker) return fail(DownloadError::background_task_failed());
//   workers.push_back(std::move(*worker));

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "core/result.h"

namespace quarn {

// Why a thread could not be started: the system's error, resource_unavailable_try_again when
// a process or thread limit was reached.
struct ThreadStartError {
    std::error_code code;

    friend bool operator==(const ThreadStartError&, const ThreadStartError&) = default;
};

// Starts a std::jthread running f(args...), or f(stop_token, args...) when f takes the
// thread's stop token first, exactly as the std::jthread constructor does.
template <class F, class... Args>
Result<std::jthread, ThreadStartError> start_thread(F&& f, Args&&... args) {
    try {
        return std::jthread(std::forward<F>(f), std::forward<Args>(args)...);
    } catch (const std::system_error& e) {
        return Err{ThreadStartError{e.code()}};
    } catch (const std::bad_alloc&) {
        return Err{ThreadStartError{std::make_error_code(std::errc::not_enough_memory)}};
    }
}

}  // namespace quarn
