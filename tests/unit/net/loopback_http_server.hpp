// A small HTTP server on 127.0.0.1 for client tests: answers every request with the
// test's handler, records what it received (headers in wire order), and stops when the
// test ends or after an idle limit.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::testing {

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

class LoopbackHttpServer {
public:
    using Handler = std::function<CannedResponse(const ReceivedRequest&)>;

    explicit LoopbackHttpServer(Handler handler,
                                std::chrono::seconds idle_limit = std::chrono::seconds(20))
        : handler_(std::move(handler)),
          acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
          idle_limit_(idle_limit) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHttpServer() {
        stop_ = true;
        thread_.join();
    }

    unsigned short port() const { return port_; }
    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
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
            last_activity = std::chrono::steady_clock::now();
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
                requests_.push_back(received);
            }
            const CannedResponse canned = handler_(received);
            http::response<http::string_body> res{static_cast<http::status>(canned.status), 11};
            for (const auto& [name, value] : canned.headers) res.insert(name, value);
            res.set(http::field::connection, "close");
            res.body() = canned.body;
            res.prepare_payload();
            http::write(socket, res, ec);
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        }
    }

    Handler handler_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::chrono::seconds idle_limit_;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

}  // namespace tarnwick::testing
