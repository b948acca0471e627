// A plain TCP socket for the TWS connection: connect with a time limit to an address read by
// parse_host_port, read with an optional deadline, write everything, and shut down from
// another thread to wake a blocked reader.
// Threads: one reader and one writer at a time may use it concurrently (the connection keeps
// writes under its own lock); shutdown() is safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "net/url.hpp"

namespace tarnwick::net {

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    // Tries every address the host resolves to. The error text carries the system's reason
    // ("Connection refused", with Error::Cause::ConnectionRefused, when nothing listens).
    static Result<Socket> connect(const HostPort& where, std::chrono::milliseconds timeout);

    // A failure is Error::Delivery::not_sent when none of the bytes was written, else
    // maybe_sent (part of them left).
    Result<void> write_all(std::string_view bytes) const;

    // One read of at most `size` bytes. Zero means the peer closed the connection; a reset is
    // an error with Error::Cause::PeerClosed. With a deadline, an Io error marked timed_out
    // when nothing arrived in time.
    Result<std::size_t> read_some(
        char* buffer, std::size_t size,
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;

    // Ends both directions; a read blocked in another thread returns.
    void shutdown() const;

private:
    int fd_ = -1;
};

}  // namespace tarnwick::net
