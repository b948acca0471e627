/*
 * Appends time-stamped lines to an optional log file and, while a capture object lives, routes
 * standard error through a pipe into that log. A reader thread cuts the pipe's bytes into lines
 * and hands each one to the log's write method, which locks so that other threads can write at the
 * same time. The thread keeps its own reference to the log, and destroying the capture restores
 * standard error before it waits for the thread.
 */
#include "tui/debug_log.hpp"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tarnwick::tui {

std::pair<std::shared_ptr<DebugLog>, std::optional<std::string>> DebugLog::open(
    const std::optional<std::string>& path) {
    auto log = std::make_shared<DebugLog>();
    if (!path) return {log, std::nullopt};
    // Close-on-exec: nothing the process starts inherits the log.
    log->file_ = std::fopen(path->c_str(), "ae");
    if (log->file_ == nullptr) {
        return {log, fmt::format("debug_log {} cannot be opened: {}", *path, std::strerror(errno))};
    }
    return {log, std::nullopt};
}

DebugLog::~DebugLog() {
    if (file_ != nullptr) std::fclose(file_);
}

void DebugLog::write(std::string_view line) {
    if (file_ == nullptr) return;
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - seconds).count();
    const std::string stamped =
        fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z {}\n",
                    fmt::gmtime(std::chrono::system_clock::to_time_t(seconds)), millis, line);
    // The line is formatted before the lock is taken; under it, one write and a flush keep lines
    // whole and pass them on at once.
    std::lock_guard lock(mutex_);
    std::fwrite(stamped.data(), 1, stamped.size(), file_);
    std::fflush(file_);
}

StderrCapture::StderrCapture(std::shared_ptr<DebugLog> log) {
    int fds[2];
    // On this return saved_stderr_ stays -1, which tells the destructor that there is nothing to
    // undo.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::fflush(stderr);
    saved_stderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_stderr_ < 0 || dup2(fds[1], STDERR_FILENO) < 0) {
        close(fds[0]);
        close(fds[1]);
        if (saved_stderr_ >= 0) close(saved_stderr_);
        saved_stderr_ = -1;
        return;
    }
    pipe_write_ = fds[1];
    reader_ = std::thread([read_end = fds[0], log = std::move(log)] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(read_end, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            // A read can stop in the middle of a line: after "ab\ncd", "ab" is logged and "cd"
            // waits for the next read.
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                log->write(std::string_view(pending).substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        if (!pending.empty()) log->write(pending);
        close(read_end);
    });
}

StderrCapture::~StderrCapture() {
    if (saved_stderr_ < 0) return;
    // Flushed while descriptor 2 is still the pipe, so buffered text goes to the log, not the
    // screen.
    std::fflush(stderr);
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stderr_);
    // The last write end closes: the reader sees the end and stops.
    close(pipe_write_);
    reader_.join();
}

}  // namespace tarnwick::tui
