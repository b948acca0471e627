// How the event loop is woken: broker events, results of work done on other threads and
// signals all arrive here, and a byte on a pipe wakes the loop's poll.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "broker.hpp"
#include "stream/conflating_queue.hpp"

namespace tarnwick::tui {

// A non-blocking self-pipe: notify() from any thread (or a signal handler) makes the read
// end readable until drain().
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    int read_fd() const { return fds_[0]; }
    int write_fd() const { return fds_[1]; }
    void notify() const;
    void drain() const;

private:
    int fds_[2] = {-1, -1};
};

// What other threads hand to the event loop.
struct Delivery {
    // Market data of one symbol merged while the loop was busy (see ConflatingQueue).
    std::vector<BrokerEvent> events;
    bool stream_ended = false;
    // Results of work done elsewhere, run on the event loop's thread.
    std::deque<std::move_only_function<void()>> results;
};

class Mailbox {
public:
    void post_event(BrokerEvent event);
    // Every event of the batch (emptied), with one wake-up.
    void post_events(std::vector<BrokerEvent>& batch);
    void post_stream_end();
    void post_result(std::move_only_function<void()> result);
    // Everything delivered since the last take.
    Delivery take();

    const Wakeup& wakeup() const { return wakeup_; }

private:
    std::mutex mutex_;
    Delivery pending_;
    stream::ConflatingQueue events_;
    Wakeup wakeup_;
};

}  // namespace tarnwick::tui
