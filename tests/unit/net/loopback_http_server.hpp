// A small HTTP server on 127.0.0.1 for client tests: answers every request with the
// test's handler and records what it received (headers in wire order).
#pragma once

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

}  // namespace tarnwick::testing
