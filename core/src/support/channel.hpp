// An unbounded multi-producer, single-consumer channel. Senders are copyable; when the
// last sender is gone the receiver sees Disconnected once the queue is empty, and when
// the receiver is gone every send fails.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace tarnwick {

enum class RecvError { Empty, Timeout, Disconnected };

namespace detail {
template <class T>
struct ChannelCore {
    // Guards `queue`, `senders` and `receiver_alive`; both ends read and change them only while
    // holding it.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    Sender(const Sender& other) : Sender(other.core_) {}
    // The count stays as it is, since the handle only changes owner. The source is left with a
    // null core, which `release` skips.
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    // `other` arrives already counted. After the swap it holds the old core, and its destructor
    // gives that one up.
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone; the value is then dropped.
    bool send(T value) const {
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->queue.push_back(std::move(value));
        }
        // Notified after the lock is dropped, so the woken receiver does not run straight into a
        // held mutex.
        core_->ready.notify_one();
        return true;
    }

private:
    void release() {
        if (!core_) return;
        bool last;
        {
            std::lock_guard lock(core_->mutex);
            // Counted down under the lock: otherwise the receiver could find a sender left, miss
            // the notification and then sleep for good.
            last = --core_->senders == 0;
        }
        // Only the last departure can change what a waiting receiver tests for. `core_` is reset
        // afterwards, so the condition variable outlives the call.
        if (last) core_->ready.notify_all();
        core_.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        core_ = std::move(other.core_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Blocks until a value arrives or every sender is gone.
    std::expected<T, RecvError> recv() {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
        return take(lock);
    }

    std::expected<T, RecvError> try_recv() {
        std::unique_lock lock(core_->mutex);
        // The queue is tested before the sender count, so values sent before the last sender left
        // are still delivered.
        if (core_->queue.empty()) {
            return std::unexpected(core_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
        }
        return take(lock);
    }

    std::expected<T, RecvError> recv_timeout(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(core_->mutex);
        // `wait_for` returns the predicate's final result, so a value that arrives right at the
        // deadline is taken and not reported as a timeout.
        const bool woke = core_->ready.wait_for(
            lock, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
        if (!woke) return std::unexpected(RecvError::Timeout);
        return take(lock);
    }

private:
    // The unused parameter makes callers show that they hold the lock. They come here only with a
    // value queued or no sender left, so an empty queue means Disconnected.
    std::expected<T, RecvError> take(std::unique_lock<std::mutex>&) {
        if (core_->queue.empty()) return std::unexpected(RecvError::Disconnected);
        T value = std::move(core_->queue.front());
        core_->queue.pop_front();
        return value;
    }

    void close() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        // Remaining senders keep the core alive, so undelivered values are freed here and not when
        // the last sender goes.
        core_->queue.clear();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace tarnwick
