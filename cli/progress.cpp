/*
 * Keeps a status line at the bottom of a terminal while other output scrolls past. The constructor
 * puts a pipe's write end in place of the descriptor and keeps a duplicate of the original, to
 * which a relay thread writes finished lines and the redrawn indicator. The members that thread
 * reads are set before it starts and stay unchanged until it is joined, so they need no lock.
 */
#include "cli/progress.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace tarnwick::cli {

namespace {

constexpr int kRedrawMs = 250;

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // write may take only part of the text: if it accepts 4 of 10 bytes, the loop goes on with
        // the other 6.
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::string progress_line(std::string_view text, long seconds) {
    return fmt::format("{}{} ({} s)", kEraseLine, text, seconds);
}

std::unique_ptr<ConnectProgress> ConnectProgress::on_terminal(std::string text) {
    if (!::isatty(STDERR_FILENO)) return nullptr;
    return std::make_unique<ConnectProgress>(STDERR_FILENO, std::move(text));
}

ConnectProgress::ConnectProgress(int fd, std::string text)
    : fd_(fd), text_(std::move(text)), start_(std::chrono::steady_clock::now()) {
    int ends[2];
    // original_ is still -1 here, which tells the destructor that nothing was redirected.
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    original_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (original_ < 0 || ::dup2(ends[1], fd_) < 0) {
        if (original_ >= 0) ::close(original_);
        original_ = -1;
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    ::close(ends[1]);
    relay_ = std::thread([this, read_end = ends[0]] { relay(read_end); });
}

ConnectProgress::~ConnectProgress() {
    if (original_ < 0) return;
    // Buffered text must enter the pipe before the descriptor is restored, or it would bypass the
    // relay.
    std::cerr.flush();
    std::fflush(stderr);
    // Putting the original back closes the pipe's last write end: the relay sees its end.
    ::dup2(original_, fd_);
    // The relay writes its last output to original_, so it has to finish before that is closed.
    relay_.join();
    ::close(original_);
}

void ConnectProgress::relay(int pipe_read) {
    std::string pending;  // a line begun but not ended
    const auto draw = [&] {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - start_);
        write_all(original_, progress_line(text_, elapsed.count()));
    };
    draw();
    char buffer[4096];
    for (;;) {
        pollfd ready{pipe_read, POLLIN, 0};
        const int events = ::poll(&ready, 1, kRedrawMs);
        if (events < 0 && errno != EINTR) break;
        // A timeout redraws the indicator, so the seconds advance even when nothing is written.
        if (events <= 0) {
            draw();
            continue;
        }
        const ssize_t got = ::read(pipe_read, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        // Only text up to the last line end is printed. After ab, a line end and cd, the first
        // three bytes go out and cd waits, because the next redraw would erase it.
        const std::size_t last_line_end = pending.rfind('\n');
        if (last_line_end == std::string::npos) continue;
        write_all(original_, kEraseLine);
        write_all(original_, std::string_view(pending).substr(0, last_line_end + 1));
        pending.erase(0, last_line_end + 1);
        draw();
    }
    write_all(original_, kEraseLine);
    write_all(original_, pending);
    ::close(pipe_read);
}

}  // namespace tarnwick::cli
