#include "net/tcp_socket.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick::net {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// Connects one address within the deadline; returns the fd or the errno of the failure.
std::expected<int, int> connect_one(const addrinfo& ai,
                                    std::chrono::steady_clock::time_point deadline) {
    const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) return std::unexpected(errno);
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
        } else {
            pollfd p{fd, POLLOUT, 0};
            int ready;
            do {
                ready = ::poll(&p, 1, remaining_ms(deadline));
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                error = ETIMEDOUT;
            } else if (ready < 0) {
                error = errno;
            } else {
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            }
        }
    }
    if (error != 0) {
        ::close(fd);
        return std::unexpected(error);
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

Result<Socket> Socket::connect(const HostPort& where, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &list);
    if (rc != 0) {
        return fail(Error::io(fmt::format("cannot resolve {}: {}", where.host, gai_strerror(rc))));
    }
    int last_error = ECONNREFUSED;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        auto fd = connect_one(*ai, deadline);
        if (fd) {
            ::freeaddrinfo(list);
            return Socket(*fd);
        }
        last_error = fd.error();
    }
    ::freeaddrinfo(list);
    std::string text =
        fmt::format("cannot connect to {}:{}: {}", where.host, where.port, errno_text(last_error));
    if (last_error == ECONNREFUSED)
        return fail(Error::io(std::move(text), Error::Cause::ConnectionRefused));
    return fail(Error::io(std::move(text), last_error == ETIMEDOUT));
}

Result<void> Socket::write_all(std::string_view bytes) const {
    // send() that fails has written nothing of this call; only earlier calls may have.
    bool any_written = false;
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::io(fmt::format("write to TWS failed: {}", errno_text(errno)))
                            .with_delivery(any_written ? Error::Delivery::maybe_sent
                                                       : Error::Delivery::not_sent));
        }
        any_written = any_written || n > 0;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::size_t> Socket::read_some(
    char* buffer, std::size_t size,
    std::optional<std::chrono::steady_clock::time_point> deadline) const {
    if (deadline) {
        pollfd p{fd_, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, remaining_ms(*deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return fail(Error::io("timed out", true));
        if (ready < 0) return fail(Error::io(errno_text(errno)));
    }
    while (true) {
        const ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // strerror spells it "Connection reset by peer"; the lower-case form is what callers
        // look for.
        if (errno == ECONNRESET) {
            return fail(Error::io("connection reset by peer", Error::Cause::PeerClosed));
        }
        return fail(Error::io(errno_text(errno)));
    }
}

void Socket::shutdown() const {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace tarnwick::net
