// The signals the front end answers while its screen is open: SIGINT, SIGTERM and SIGHUP
// end it (with the terminal restored), SIGWINCH redraws. A handler only records the signal
// and wakes the event loop through a pipe.
#pragma once

#include <csignal>

namespace tarnwick::tui {

struct Signals {
    bool quit = false;
    bool resized = false;
};

class SignalWatch {
public:
    // `wake_fd`: written to (one byte) on every signal.
    explicit SignalWatch(int wake_fd);
    // Puts the previous handlers back.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The signals seen since the last call.
    Signals take();

private:
    struct sigaction previous_[4];
};

}  // namespace tarnwick::tui
