// Small HTTP servers on 127.0.0.1 for client tests: one answers every request with the
// test's handler and closes the connection, the other keeps connections alive; both record
// what they received (headers in wire order).
#pragma once

#include <poll.h>

#include "tests/unit/net/loopback_server.hpp"

namespace tarnwick::testing {

class LoopbackHttpServer {
public:
    using Handler = std::function<CannedResponse(const ReceivedRequest&)>;

    explicit LoopbackHttpServer(Handler handler,
                                std::chrono::milliseconds idle_limit = std::chrono::seconds(20))
        : handler_(std::move(handler)),
          server_([this](tcp::socket& socket) { serve(socket); }, idle_limit) {}

    unsigned short port() const { return server_.port(); }
    std::string url(const std::string& path = "") const {
        return "http://" + server_.authority() + path;
    }
    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve(tcp::socket& socket) {
        boost::beast::http::request<boost::beast::http::string_body> req;
        auto received = read_request(socket, req);
        if (!received) return;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*received);
        }
        write_response(socket, handler_(*received));
    }

    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    // Last: its thread stops before the members it uses go.
    LoopbackServer server_;
};

// An HTTP server that keeps connections alive, as servers do: each request of a connection is
// answered by the test's function, or left without an answer and the connection ended; a
// connection the client leaves idle for a moment is closed, so that the next one is served.
class KeepAliveHttpServer {
public:
    // The request and its number among all requests received (from 1); no answer: the
    // connection ends without one.
    using Decide =
        std::function<std::optional<CannedResponse>(const ReceivedRequest&, int request_number)>;

    struct Received {
        int connection = 0;  // from 1, in the order accepted
        ReceivedRequest request;
    };

    explicit KeepAliveHttpServer(Decide decide)
        : decide_(std::move(decide)), server_([this](tcp::socket& socket) { serve(socket); }) {}

    std::string url(const std::string& path = "") const {
        return "http://" + server_.authority() + path;
    }
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    static constexpr int kIdleMs = 500;
    static constexpr int kMostPerConnection = 50;

    static bool readable_soon(tcp::socket& socket) {
        pollfd ready{socket.native_handle(), POLLIN, 0};
        return ::poll(&ready, 1, kIdleMs) > 0;
    }

    void serve(tcp::socket& socket) {
        const int connection = ++connections_;
        for (int served = 0; served < kMostPerConnection && readable_soon(socket); ++served) {
            boost::beast::http::request<boost::beast::http::string_body> req;
            auto request = read_request(socket, req);
            if (!request) return;
            int number = 0;
            {
                std::lock_guard lock(mutex_);
                received_.push_back({connection, *request});
                number = static_cast<int>(received_.size());
            }
            const auto answer = decide_(*request, number);
            if (!answer) return;
            write_answer(socket, *answer, true);
        }
    }

    Decide decide_;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    int connections_ = 0;  // only the server's thread counts
    // Last: its thread stops before the members it uses go.
    LoopbackServer server_;
};

}  // namespace tarnwick::testing
