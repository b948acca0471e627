#include "tui/signals.hpp"

#include <unistd.h>

#include <atomic>

namespace tarnwick::tui {

namespace {

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};

// A signal handler can reach nothing but globals: the pipe to write to and what was seen.
// One SignalWatch exists at a time (the front end's).
std::atomic<int> g_wake_fd{-1};
std::atomic<bool> g_quit{false};
std::atomic<bool> g_resized{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers may only touch lock-free atomics");

extern "C" void on_signal(int number) {
    (number == SIGWINCH ? g_resized : g_quit).store(true);
    const int fd = g_wake_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
}

}  // namespace

SignalWatch::SignalWatch(int wake_fd) {
    g_quit.store(false);
    g_resized.store(false);
    g_wake_fd.store(wake_fd);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 4; ++i) sigaction(kWatched[i], &action, &previous_[i]);
}

SignalWatch::~SignalWatch() {
    for (int i = 0; i < 4; ++i) sigaction(kWatched[i], &previous_[i], nullptr);
    g_wake_fd.store(-1);
}

Signals SignalWatch::take() { return Signals{g_quit.exchange(false), g_resized.exchange(false)}; }

}  // namespace tarnwick::tui
