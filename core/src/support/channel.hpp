// An unbounded multi-producer, single-consumer channel. Senders are copyable; when the
// last sender is gone the receiver sees Disconnected once the queue is empty, and when
// the receiver is gone every send fails.
//
// A send wakes the receiver only when it is waiting, so a flood costs no wake-up per value.
// A consumer that takes values in a loop takes every queued value at once (`recv_all`,
// `try_recv_all`, `recv_all_until`: one lock for the whole batch), or hands them to a callback
// until a deadline (`receive_until`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwick {

enum class RecvError { Empty, Timeout, Disconnected };

// What receive_until's callback says after each value.
enum class Flow { Continue, Stop };
// Why receive_until returned.
enum class ReceiveEnd { Deadline, Disconnected, Stopped };

namespace detail {
template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    // The values from `head` on are queued; those before it were taken one at a time. A
    // vector rather than a deque: a batch receive swaps it whole with the receiver's emptied
    // batch, so under a flood the two buffers take turns and nothing is allocated per value.
    std::vector<T> queue;
    std::size_t head = 0;
    std::size_t senders = 0;
    bool receiver_alive = true;
    // The receiver waits on `ready`: the next send (or the last sender's end) wakes it.
    bool receiver_waiting = false;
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
        bool wake;
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->queue.push_back(std::move(value));
            wake = std::exchange(core_->receiver_waiting, false);
        }
        if (wake) core_->ready.notify_one();
        return true;
    }

private:
    void release() {
        if (!core_) return;
        bool wake;
        {
            std::lock_guard lock(core_->mutex);
            wake = --core_->senders == 0 && std::exchange(core_->receiver_waiting, false);
        }
        if (wake) core_->ready.notify_all();
        core_.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
public:
    using Clock = std::chrono::steady_clock;
    // The values one batch receive takes, oldest first.
    using Batch = std::vector<T>;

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

    // ---- one value per call (a lock each) ----

    // Blocks until a value arrives or every sender is gone.
    std::expected<T, RecvError> recv() {
        std::unique_lock lock(core_->mutex);
        wait(lock, Clock::time_point::max());
        return take(lock);
    }

    std::expected<T, RecvError> try_recv() {
        std::unique_lock lock(core_->mutex);
        if (queued() == 0) {
            return std::unexpected(core_->senders == 0 ? RecvError::Disconnected
                                                       : RecvError::Empty);
        }
        return take(lock);
    }

    std::expected<T, RecvError> recv_timeout(Clock::duration timeout) {
        std::unique_lock lock(core_->mutex);
        if (!wait(lock, after(timeout))) return std::unexpected(RecvError::Timeout);
        return take(lock);
    }

    // ---- every queued value per call (one lock) ----
    // Each appends what is queued to `batch` in the order it was sent and returns how many
    // values that was (at least one). An empty `batch` is swapped with the queue, which then
    // reuses its storage: clear the batch after use (keeping its capacity) and pass it again.
    // Disconnected comes only once the queue is empty, so the last batch is taken first.

    // Blocks until a value arrives or every sender is gone.
    std::expected<std::size_t, RecvError> recv_all(Batch& batch) {
        std::unique_lock lock(core_->mutex);
        wait(lock, Clock::time_point::max());
        return take_all(batch);
    }

    // Empty when nothing is queued.
    std::expected<std::size_t, RecvError> try_recv_all(Batch& batch) {
        std::unique_lock lock(core_->mutex);
        if (queued() == 0 && core_->senders > 0) return std::unexpected(RecvError::Empty);
        return take_all(batch);
    }

    // Timeout when nothing arrives before `deadline`.
    std::expected<std::size_t, RecvError> recv_all_until(Batch& batch, Clock::time_point deadline) {
        std::unique_lock lock(core_->mutex);
        if (!wait(lock, deadline)) return std::unexpected(RecvError::Timeout);
        return take_all(batch);
    }

    // ---- receive until a deadline ----

    // Hands every value that arrives before `deadline` to `on_value(T&&)`, in order, until
    // the deadline passes, every sender is gone (after the last value), or `on_value` returns
    // Flow::Stop. Values are taken in batches; those a Stop leaves untaken stay queued, in
    // order, for the next receive. The deadline is checked before each batch, so a past
    // deadline returns at once and a batch already taken is handed over whole.
    //
    // A loop that must also act on a period of its own (poll something every N ms until a
    // final deadline) calls it with the earlier of the period's end and the final deadline,
    // and goes round while the answer is Deadline and the final deadline is still ahead:
    //
    //     for (;;) {
    //         const auto end = events.receive_until(std::min(deadline, next_poll), [&](E&& e) {
    //             verdict = observe(std::move(verdict), e);
    //             return verdict.final ? Flow::Stop : Flow::Continue;
    //         });
    //         if (end != ReceiveEnd::Deadline || Clock::now() >= deadline) break;
    //         poll();  // the period ended
    //         next_poll = Clock::now() + period;
    //     }
    template <class OnValue>
    ReceiveEnd receive_until(Clock::time_point deadline, OnValue&& on_value) {
        Batch batch;
        for (;;) {
            if (Clock::now() >= deadline) return ReceiveEnd::Deadline;
            auto taken = recv_all_until(batch, deadline);
            if (!taken) {
                return taken.error() == RecvError::Disconnected ? ReceiveEnd::Disconnected
                                                                : ReceiveEnd::Deadline;
            }
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (on_value(std::move(batch[i])) == Flow::Stop) {
                    put_back(batch, i + 1);
                    return ReceiveEnd::Stopped;
                }
            }
            batch.clear();
        }
    }

private:
    static Clock::time_point after(Clock::duration timeout) {
        const auto now = Clock::now();
        return timeout >= Clock::time_point::max() - now ? Clock::time_point::max() : now + timeout;
    }

    // Waits, the lock held, until a value is queued or every sender is gone; false when
    // `deadline` came first.
    bool wait(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
        const auto ready = [&] { return queued() > 0 || core_->senders == 0; };
        while (!ready()) {
            core_->receiver_waiting = true;
            if (deadline == Clock::time_point::max()) {
                core_->ready.wait(lock);
            } else if (core_->ready.wait_until(lock, deadline) == std::cv_status::timeout) {
                core_->receiver_waiting = false;
                return ready();
            }
        }
        core_->receiver_waiting = false;
        return true;
    }

    // The lock held, in the helpers below.
    std::size_t queued() const { return core_->queue.size() - core_->head; }

    std::expected<T, RecvError> take(std::unique_lock<std::mutex>&) {
        std::vector<T>& queue = core_->queue;
        std::size_t& head = core_->head;
        if (head == queue.size()) return std::unexpected(RecvError::Disconnected);
        T value = std::move(queue[head++]);
        // The values taken are dropped once they are all there is, or half of the queue.
        if (head == queue.size()) {
            queue.clear();
            head = 0;
        } else if (head >= 64 && 2 * head >= queue.size()) {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
        return value;
    }

    std::expected<std::size_t, RecvError> take_all(Batch& batch) {
        std::vector<T>& queue = core_->queue;
        const std::size_t count = queued();
        if (count == 0) return std::unexpected(RecvError::Disconnected);
        if (batch.empty() && core_->head == 0) {
            batch.swap(queue);
        } else {
            batch.insert(
                batch.end(),
                std::make_move_iterator(queue.begin() + static_cast<std::ptrdiff_t>(core_->head)),
                std::make_move_iterator(queue.end()));
            queue.clear();
        }
        core_->head = 0;
        return count;
    }

    // Puts the values of `rest` from `from` on, taken but not handed over, back at the front
    // of the queue, in order.
    void put_back(Batch& rest, std::size_t from) {
        if (from < rest.size()) {
            std::lock_guard lock(core_->mutex);
            std::vector<T>& queue = core_->queue;
            queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(core_->head),
                         std::make_move_iterator(rest.begin() + static_cast<std::ptrdiff_t>(from)),
                         std::make_move_iterator(rest.end()));
        }
        rest.clear();
    }

    void close() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->queue.clear();
        core_->head = 0;
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace tarnwick
