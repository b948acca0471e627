// Arbitrary bytes as everything a TWS server says at the start of a connection: its first
// message (the server version and connection time, possibly after other messages), then the
// managed accounts, the next valid id, notices and refusals. The client runs its real
// handshake on one end of a socket pair; the server's bytes wait on the other end, which then
// hangs up, so every input ends at once (no time-outs).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tws/client.hpp"

namespace {

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tarnwick::tws::Client;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    // An input larger than the pair's buffer is skipped rather than waited on.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const bool written = write_all(fds[1], data, size);
    ::shutdown(fds[1], SHUT_WR);
    if (written) {
        auto client =
            Client::handshake(tarnwick::net::Socket(fds[0]), "fuzz", 1, std::chrono::seconds(5));
        if (client) {
            // A client is only handed out within the versions it speaks.
            const int version = (*client)->server_version();
            if (version < Client::kMinServerVersion || version > Client::kMaxServerVersion) {
                std::abort();
            }
            (void)(*client)->next_order_id();
        }
    } else {
        ::close(fds[0]);
    }
    ::close(fds[1]);
    return 0;
}
