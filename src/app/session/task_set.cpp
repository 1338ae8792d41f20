/*
 * Owns the threads that the session starts. spawn wraps each body so that it receives the set's
 * shared stop token, swallows any exception and sets a per-task flag once it returns; it then
 * keeps the thread in a list under a fresh id. reap joins only flagged threads, wait joins one
 * chosen thread, and shutdown requests stop before joining the rest.
 */
#include "app/session/task_set.h"

#include <atomic>
#include <utility>

#include "core/thread.h"

namespace quarn {

std::optional<std::jthread> start_system_thread(std::function<void()> run) {
    // A refusal (the system's or the user's thread limit) is the task's failure to the caller.
    auto thread = start_thread(std::move(run));
    if (!thread) return std::nullopt;
    return std::move(*thread);
}

TaskSet::TaskSet() : TaskSet(start_system_thread) {}

TaskSet::TaskSet(Starter starter) : starter_(std::move(starter)) {}

TaskSet::~TaskSet() {
    shutdown();
}

std::optional<TaskSet::TaskId> TaskSet::spawn(Body body) {
    // The flag is shared because the thread sets it and the list entry reads it. The release store
    // pairs with the acquire load in reap.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> run = [body = std::move(body), token = stop_.get_token(), ended] {
        try {
            body(token);
        } catch (...) {
            // Nothing may cross the thread's edge; a body that throws simply ends.
        }
        ended->store(true, std::memory_order_release);
    };
    // A refused start does not advance next_id_, so ids count successful spawns only.
    std::optional<std::jthread> thread = starter_(std::move(run));
    if (!thread) return std::nullopt;
    const TaskId id = next_id_++;
    tasks_.push_back(Task{id, std::move(*thread), std::move(ended)});
    return id;
}

void TaskSet::wait(TaskId id) {
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->id != id) continue;
        if (it->thread.joinable()) it->thread.join();
        tasks_.erase(it);
        return;
    }
}

void TaskSet::reap() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->ended->load(std::memory_order_acquire)) {
            if (it->thread.joinable()) it->thread.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

void TaskSet::shutdown() {
    // Bodies see the set's token, not the jthread's own, so stop must be requested here before
    // joining. A body that ignores its token holds shutdown until it returns.
    stop_.request_stop();
    for (Task& task : tasks_) {
        if (task.thread.joinable()) task.thread.join();
    }
    tasks_.clear();
}

}  // namespace quarn
