/*
 * Binds a loopback socket, hands each accepted client to a Connection on a detached thread, and
 * stops accepting once the last recorded activity is older than the idle timeout. listen() has to
 * succeed before run(), which polls the descriptor it stored. Connections report back as they open
 * and end; an ended one can arm refusals for its client id and set off the single fill that
 * happens while nobody is connected.
 */
#include "tools/tws-sim/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tools/tws-sim/connection.hpp"

namespace tws_sim {

namespace {

// The steady clock keeps a change of the wall clock from cutting short or stretching the idle
// wait.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Server::Server(std::shared_ptr<const Scenario> scenario, RequestLog& log,
               std::chrono::milliseconds idle_timeout)
    : scenario_(std::move(scenario)),
      log_(log),
      book_(*scenario_->doc),
      idle_timeout_(idle_timeout),
      last_activity_ns_(now_ns()) {}

Server::~Server() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

void Server::touch() { last_activity_ns_ = now_ns(); }

void Server::api_connection_opened() {
    std::lock_guard lock(links_mutex_);
    ++open_api_connections_;
}

void Server::api_connection_ended(int client_id) {
    const LinkFaults& faults = scenario_->faults.link;
    {
        std::lock_guard lock(links_mutex_);
        --open_api_connections_;
        // Assigned, not added: with a setting of 2, each ended connection puts the count for its
        // id back to 2.
        if (faults.in_use_after_drop > 0) refusals_left_[client_id] = faults.in_use_after_drop;
        // The decrement comes first so that the last connection to end sees zero. Testing and
        // setting the flag under one lock keeps two threads from both making the fill.
        if (open_api_connections_ > 0 || !faults.fill_while_away || away_fill_done_) return;
        away_fill_done_ = true;
    }
    const AwayFill& fill = *faults.fill_while_away;
    auto execution = book_.fill_away(fill);
    nlohmann::ordered_json line;
    line["event"] = "fault";
    line["fault"] = "fill_while_away";
    line["order_id"] = fill.order_id;
    if (execution) {
        line["shares"] = (*execution)["shares"];
        line["price"] = fill.price;
    } else {
        line["missing"] = true;  // no such working order in the book
    }
    log_.write(line);
}

bool Server::refuse_as_in_use(int client_id) {
    std::lock_guard lock(links_mutex_);
    auto left = refusals_left_.find(client_id);
    if (left == refusals_left_.end() || left->second == 0) return false;
    --left->second;
    return true;
}

int Server::listen() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname() below reads the choice back.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
    if (scenario_->listens && ::listen(listen_fd_, 16) != 0) return 0;
    socklen_t len = sizeof addr;
    if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

void Server::run() {
    auto idle_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(idle_timeout_).count();
    while (now_ns() - last_activity_ns_.load() < idle_ns) {
        if (!scenario_->listens) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        pollfd p{listen_fd_, POLLIN, 0};
        // The 100 ms limit brings the loop back to the idle check even when no client arrives.
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Replies go out in several small writes; Nagle's algorithm would hold each one back
        // until the client's delayed acknowledgement of the previous one.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        touch();
        int id = next_connection_id_++;
        log_.write({{"conn", id}, {"event", "accepted"}});
        // The thread's lambda holds a shared pointer, so the connection lives at least until
        // serve() returns.
        auto connection = std::make_shared<Connection>(*this, fd, id);
        std::thread([connection] { connection->serve(); }).detach();
    }
    log_.write({{"event", "idle_exit"}});
}

}  // namespace tws_sim
