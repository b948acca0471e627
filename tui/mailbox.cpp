#include "tui/mailbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::tui {

Wakeup::Wakeup() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

Wakeup::~Wakeup() {
    for (const int fd : fds_) {
        if (fd >= 0) close(fd);
    }
}

void Wakeup::notify() const {
    const char byte = 1;
    // A full pipe is already readable: the loop wakes either way.
    [[maybe_unused]] const ssize_t written = write(fds_[1], &byte, 1);
}

void Wakeup::drain() const {
    char buffer[256];
    while (read(fds_[0], buffer, sizeof buffer) > 0) {
    }
}

void Mailbox::post_event(BrokerEvent event) {
    events_.push(std::move(event));
    wakeup_.notify();
}

void Mailbox::post_events(std::vector<BrokerEvent>& batch) {
    events_.push_all(batch);
    wakeup_.notify();
}

void Mailbox::post_stream_end() {
    {
        std::lock_guard lock(mutex_);
        pending_.stream_ended = true;
    }
    wakeup_.notify();
}

void Mailbox::post_result(std::move_only_function<void()> result) {
    {
        std::lock_guard lock(mutex_);
        pending_.results.push_back(std::move(result));
    }
    wakeup_.notify();
}

Delivery Mailbox::take() {
    Delivery taken;
    {
        std::lock_guard lock(mutex_);
        taken = std::move(pending_);
        pending_ = Delivery{};
    }
    // Taken after the results and the end mark: an event posted before the end is never left
    // behind it.
    taken.events = events_.take_until(std::chrono::steady_clock::now()).events;
    return taken;
}

}  // namespace tarnwick::tui
