// The accept loop the loopback test servers share: a listener on 127.0.0.1 held for the
// server's whole life, connections served one at a time on the server's own thread by the
// test's function, and an end that needs nobody's help: when the test drops the server (the
// connection in service is shut down, so a blocked read returns) or after an idle limit.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::testing {

using tcp = boost::asio::ip::tcp;

class LoopbackServer {
public:
    using Serve = std::function<void(tcp::socket&)>;

    explicit LoopbackServer(Serve serve,
                            std::chrono::milliseconds idle_limit = std::chrono::seconds(20))
        : serve_(std::move(serve)),
          acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
          idle_limit_(idle_limit) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackServer() {
        {
            std::lock_guard lock(serving_mutex_);
            stop_ = true;
            if (serving_fd_ >= 0) ::shutdown(serving_fd_, SHUT_RDWR);
        }
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    unsigned short port() const { return port_; }
    std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
    // True once the test has dropped the server: a serving function that waits polls it.
    bool stopping() const { return stop_; }

private:
    void accept_loop() {
        auto last_activity = std::chrono::steady_clock::now();
        acceptor_.non_blocking(true);
        while (!stop_ && std::chrono::steady_clock::now() - last_activity < idle_limit_) {
            boost::system::error_code ec;
            tcp::socket socket(ioc_);
            acceptor_.accept(socket, ec);
            if (ec) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            socket.non_blocking(false);
            {
                std::lock_guard lock(serving_mutex_);
                if (stop_) break;
                serving_fd_ = socket.native_handle();
            }
            try {
                serve_(socket);
            } catch (const boost::system::system_error&) {
                // The client went away; the test's own assertions tell what matters.
            }
            {
                std::lock_guard lock(serving_mutex_);
                serving_fd_ = -1;
            }
            last_activity = std::chrono::steady_clock::now();
        }
    }

    Serve serve_;
    boost::asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::chrono::milliseconds idle_limit_;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex serving_mutex_;
    int serving_fd_ = -1;
    std::thread thread_;
};

// A request as a loopback server received it, headers in wire order.
struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::vector<std::string> header_names() const {
        std::vector<std::string> names;
        for (const auto& h : headers) names.push_back(h.first);
        return names;
    }
    std::string header(const std::string& name) const {
        for (const auto& h : headers) {
            if (boost::beast::iequals(h.first, name)) return h.second;
        }
        return "<absent>";
    }
};

struct CannedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Reads one HTTP request; none when the client sent none.
inline std::optional<ReceivedRequest> read_request(
    tcp::socket& socket, boost::beast::http::request<boost::beast::http::string_body>& req) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    boost::beast::http::read(socket, buffer, req, ec);
    if (ec) return std::nullopt;
    ReceivedRequest received{
        std::string(req.method_string()), std::string(req.target()), {}, req.body()};
    for (const auto& field : req) {
        received.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return received;
}

// Writes `canned` as the whole answer; the connection stays open unless it says otherwise.
inline void write_answer(tcp::socket& socket, const CannedResponse& canned, bool keep_alive) {
    namespace http = boost::beast::http;
    http::response<http::string_body> res{static_cast<http::status>(canned.status), 11};
    for (const auto& [name, value] : canned.headers) res.insert(name, value);
    res.keep_alive(keep_alive);
    res.body() = canned.body;
    res.prepare_payload();
    boost::system::error_code ec;
    http::write(socket, res, ec);
}

// Writes `canned` as the whole answer and ends the connection.
inline void write_response(tcp::socket& socket, const CannedResponse& canned) {
    write_answer(socket, canned, false);
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

// Waits until the client closes the connection or the server is dropped.
inline void hold_until_closed(tcp::socket& socket) {
    char byte;
    boost::system::error_code ec;
    while (!ec) socket.read_some(boost::asio::buffer(&byte, 1), ec);
}

// A port nothing answers on, held for the test's life: the socket is bound but never
// listens, so a connection to it is refused and no other program can take the port.
class RefusingPort {
public:
    RefusingPort() : socket_(ioc_) {
        socket_.open(tcp::v4());
        socket_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    }
    unsigned short port() const { return socket_.local_endpoint().port(); }
    std::string authority() const { return "127.0.0.1:" + std::to_string(port()); }

private:
    boost::asio::io_context ioc_;
    tcp::socket socket_;
};

}  // namespace tarnwick::testing
