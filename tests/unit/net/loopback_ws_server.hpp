// A WebSocket server on 127.0.0.1 for client tests: records each opening handshake (headers
// in wire order), then either refuses it with a canned HTTP answer or accepts it and runs
// the test's script on the connection. Stops when the test ends or after an idle limit.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_http_server.hpp"

namespace tarnwick::testing {

class LoopbackWsServer {
public:
    using Socket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
    using Script = std::function<void(Socket&)>;
    // Returns an answer to refuse the handshake with, or nothing to accept it.
    using Gate = std::function<std::optional<CannedResponse>(const ReceivedRequest&)>;

    explicit LoopbackWsServer(Script script, Gate gate = {},
                              std::chrono::seconds idle_limit = std::chrono::seconds(20))
        : script_(std::move(script)),
          gate_(std::move(gate)),
          acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
          idle_limit_(idle_limit) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackWsServer() {
        stop_ = true;
        thread_.join();
    }

    std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path = "/") const { return "ws://" + authority() + path; }
    std::vector<ReceivedRequest> handshakes() const {
        std::lock_guard lock(mutex_);
        return handshakes_;
    }

private:
    void serve() {
        namespace http = boost::beast::http;
        auto last_activity = std::chrono::steady_clock::now();
        acceptor_.non_blocking(true);
        while (!stop_ && std::chrono::steady_clock::now() - last_activity < idle_limit_) {
            boost::system::error_code ec;
            boost::asio::ip::tcp::socket socket(ioc_);
            acceptor_.accept(socket, ec);
            if (ec) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            socket.non_blocking(false);
            boost::beast::flat_buffer buffer;
            http::request<http::string_body> req;
            http::read(socket, buffer, req, ec);
            if (ec) continue;
            ReceivedRequest received{
                std::string(req.method_string()), std::string(req.target()), {}, req.body()};
            for (const auto& field : req) {
                received.headers.emplace_back(std::string(field.name_string()),
                                              std::string(field.value()));
            }
            {
                std::lock_guard lock(mutex_);
                handshakes_.push_back(received);
            }
            if (gate_) {
                if (auto refusal = gate_(received)) {
                    http::response<http::string_body> res{
                        static_cast<http::status>(refusal->status), 11};
                    for (const auto& [name, value] : refusal->headers) res.insert(name, value);
                    res.body() = refusal->body;
                    res.prepare_payload();
                    http::write(socket, res, ec);
                    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
                    continue;
                }
            }
            Socket ws(std::move(socket));
            try {
                ws.accept(req);
                script_(ws);
            } catch (const boost::system::system_error&) {
                // The client went away; the test's own assertions tell what matters.
            }
            last_activity = std::chrono::steady_clock::now();
        }
    }

    Script script_;
    Gate gate_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::chrono::seconds idle_limit_;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> handshakes_;
    std::thread thread_;
};

}  // namespace tarnwick::testing
