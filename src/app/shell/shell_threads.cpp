#include "app/shell/shell_threads.h"

#include <algorithm>
#include <utility>

namespace quarn {

ShellThreads::ShellThreads() : ShellThreads(start_system_thread) {}

ShellThreads::ShellThreads(TaskSet::Starter starter) : starter_(std::move(starter)) {}

ShellThreads::~ShellThreads() {
    // Every thread uses this object: the wait has no deadline.
    stop(std::chrono::steady_clock::time_point::max());
}

bool ShellThreads::spawn(Body body) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    reap_locked();
    auto record = std::make_shared<Thread>();
    // The thread marks its end under the lock, which is held here until the record is kept, so
    // it can never end unseen.
    std::optional<std::jthread> thread =
        starter_([this, record, body = std::move(body), token = stop_.get_token()] {
            try {
                body(token);
            } catch (...) {
                // Nothing may cross the thread's edge.
            }
            {
                std::lock_guard ended_lock(mutex_);
                record->ended = true;
            }
            ended_.notify_all();
        });
    if (!thread) return false;
    record->thread = std::move(*thread);
    threads_.push_back(std::move(record));
    return true;
}

std::size_t ShellThreads::stop(std::chrono::steady_clock::time_point deadline) {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    stop_.request_stop();
    std::unique_lock lock(mutex_);
    ended_.wait_until(lock, deadline, [&] {
        return std::all_of(threads_.begin(), threads_.end(),
                           [](const auto& t) { return t->ended; });
    });
    reap_locked();
    return threads_.size();
}

std::size_t ShellThreads::size() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void ShellThreads::reap_locked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if ((*it)->ended) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace quarn
