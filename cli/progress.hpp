// The connect progress indicator: while a connect runs and standard error is a terminal, one
// line saying what the connect waits for and the seconds elapsed. Lines written to standard
// error meanwhile (by any thread) pass through above it; it is erased when the connect ends.
// When standard error is not a terminal nothing changes at all.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "config/config.hpp"

namespace tarnwick::cli {

class ConnectProgress {
public:
    // Shows the indicator on `fd` until destroyed: `fd` is routed through a pipe whose
    // lines are relayed to the original file above the indicator.
    ConnectProgress(int fd, std::string text);
    ~ConnectProgress();
    ConnectProgress(const ConnectProgress&) = delete;
    ConnectProgress& operator=(const ConnectProgress&) = delete;

    // The indicator on standard error when it is a terminal; none otherwise.
    static std::unique_ptr<ConnectProgress> on_terminal(std::string text);

private:
    void relay(int pipe_read);

    int fd_;
    int original_ = -1;
    std::string text_;
    std::chrono::steady_clock::time_point start_;
    std::thread relay_;
};

// The indicator line after `seconds`: carriage return, erase, the text and the seconds.
std::string progress_line(std::string_view text, long seconds);

// Carriage return and erase to the end of the line.
inline constexpr std::string_view kEraseLine = "\r\033[K";

}  // namespace tarnwick::cli
