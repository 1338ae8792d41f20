#pragma once

// The session channel: an unbounded queue with any number of senders and one receiver.
//
// Every task and job of the launcher reports back to the session by sending on this channel,
// and the session loop is its only reader. Sending never blocks (the queue has no bound, so a
// slow reader never stalls a download), and a send after the receiver has gone fails quietly:
// the sender learns it from the result and, as every sender here does, simply carries on.
// The receiver learns that no sender is left when a receive returns nothing before its
// deadline or its stop request.
//
//   auto [tx, rx] = make_channel<Msg>();
//   std::jthread worker([tx = tx] { tx.send(Msg{...}); });
//   while (auto msg = rx.receive_until(next_tick)) handle(*msg);

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace quarn {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace channel_detail {

template <class T>
struct State {
    std::mutex mutex;  // guards everything below
    std::condition_variable_any ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            detach();
            state_ = other.state_;
            attach();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            detach();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { detach(); }

    // Queues the message; false when the receiver has gone (the message is dropped).
    bool send(T message) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(message));
        }
        state_->ready.notify_one();
        return true;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
        attach();
    }
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        // The receiver may be waiting for a message that can no longer come.
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next message, or nothing when the deadline passes first or no sender is left.
    template <class Clock, class Duration>
    std::optional<T> receive_until(std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_until(lock, deadline,
                                 [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop(lock);
    }

    // The next message, or nothing when a stop is requested first or no sender is left.
    std::optional<T> receive(std::stop_token stop) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, stop,
                           [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop(lock);
    }

    // The next message if one is queued, without waiting.
    std::optional<T> try_receive() {
        std::unique_lock lock(state_->mutex);
        return pop(lock);
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

    std::optional<T> pop(std::unique_lock<std::mutex>&) {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> out(std::move(state_->queue.front()));
        state_->queue.pop_front();
        return out;
    }

    // From now on every send fails, and what was queued is dropped.
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<channel_detail::State<T>>();
    Receiver<T> rx(state);
    Sender<T> tx(std::move(state));
    return {std::move(tx), std::move(rx)};
}

}  // namespace quarn
