// A WebSocket server on 127.0.0.1 for client tests: records each opening handshake (headers
// in wire order), then either refuses it with a canned HTTP answer or accepts it and runs
// the test's script on the connection.
#pragma once

#include <boost/beast/websocket.hpp>

#include "tests/unit/net/loopback_server.hpp"

namespace tarnwick::testing {

class LoopbackWsServer {
public:
    // The connection stays owned by the accept loop, which ends it.
    using Socket = boost::beast::websocket::stream<tcp::socket&>;
    using Script = std::function<void(Socket&)>;
    // Returns an answer to refuse the handshake with, or nothing to accept it.
    using Gate = std::function<std::optional<CannedResponse>(const ReceivedRequest&)>;

    explicit LoopbackWsServer(Script script, Gate gate = {},
                              std::chrono::milliseconds idle_limit = std::chrono::seconds(20))
        : script_(std::move(script)),
          gate_(std::move(gate)),
          server_([this](tcp::socket& socket) { serve(socket); }, idle_limit) {}

    std::string authority() const { return server_.authority(); }
    std::string url(const std::string& path = "/") const { return "ws://" + authority() + path; }
    std::vector<ReceivedRequest> handshakes() const {
        std::lock_guard lock(mutex_);
        return handshakes_;
    }

private:
    void serve(tcp::socket& socket) {
        boost::beast::http::request<boost::beast::http::string_body> req;
        auto received = read_request(socket, req);
        if (!received) return;
        {
            std::lock_guard lock(mutex_);
            handshakes_.push_back(*received);
        }
        if (gate_) {
            if (auto refusal = gate_(*received)) {
                write_response(socket, *refusal);
                return;
            }
        }
        Socket ws(socket);
        ws.accept(req);
        script_(ws);
    }

    Script script_;
    Gate gate_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> handshakes_;
    // Last: its thread stops before the members it uses go.
    LoopbackServer server_;
};

}  // namespace tarnwick::testing
