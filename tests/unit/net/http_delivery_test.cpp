// Requests sent once (never repeated by libcurl, never redirected), the bounded answer wait,
// and what every failure says about whether its request may have reached the server.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http.hpp"
#include "tests/unit/net/loopback_http_server.hpp"

namespace tarnwick::net {
namespace {

using tarnwick::testing::CannedResponse;
using tarnwick::testing::KeepAliveHttpServer;
using tarnwick::testing::LoopbackHttpServer;
using tarnwick::testing::LoopbackServer;
using tarnwick::testing::ReceivedRequest;
using tarnwick::testing::tcp;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

CannedResponse ok(std::string body = "ok") { return {200, {}, std::move(body)}; }

// Picks out the requests for one exact target, in the order the server lists them. Each entry
// keeps its connection, which lets a test tell whether two requests shared one.
std::vector<KeepAliveHttpServer::Received> requests_to(const KeepAliveHttpServer& server,
                                                       const std::string& target) {
    std::vector<KeepAliveHttpServer::Received> found;
    for (auto& received : server.received()) {
        if (received.request.target == target) found.push_back(received);
    }
    return found;
}

// The server takes the first order on a kept-alive connection and ends that connection
// without answering; libcurl on its own sends the request again on a new connection, so the
// server holds two orders. Sent once, the order goes out once and its failure says it may
// have been carried out.
TEST(SendOnce, AnOrderWhoseConnectionEndsUnansweredIsNotSentAgain) {
    // One row lets libcurl behave as it normally does and the other forbids the resend, so the
    // difference in orders_received comes from send_once alone.
    struct Case {
        std::string name;
        bool send_once;
        std::size_t orders_received;
        bool answered;
    };
    const Case cases[] = {
        {"libcurl's own resend, which send-once rules out", false, 2, true},
        {"sent once", true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the server because the handler keeps a reference to it, and locals are
        // destroyed in reverse order.
        bool order_seen = false;
        KeepAliveHttpServer server(
            [&](const ReceivedRequest& r, int) -> std::optional<CannedResponse> {
                // Only the first order goes unanswered. A resend finds order_seen set and gets a
                // normal reply, which is why the first case ends with two orders and an answer.
                if (r.target != "/order" || order_seen) return ok(r.target);
                order_seen = true;
                return std::nullopt;
            });
        HttpClient client;
        // Leaves an idle connection in the client. libcurl resends by itself only when a reused
        // connection dies before any answer, so without this step the first case would not see a
        // second order.
        ASSERT_TRUE(client.send("POST", server.url("/pre-check"), {}, std::string("{}")));
        RequestOptions options;
        options.send_once = c.send_once;
        auto answer =
            client.send("POST", server.url("/order"), {}, std::string("{\"q\":1}"), options);
        EXPECT_EQ(answer.has_value(), c.answered);
        if (!answer) {
            EXPECT_EQ(answer.error().delivery(), Error::Delivery::maybe_sent);
            EXPECT_EQ(answer.error().status(), std::nullopt);
        }
        const auto orders = requests_to(server, "/order");
        // Must be an ASSERT: orders[0] is read further down and would be out of range if nothing
        // had arrived.
        ASSERT_EQ(orders.size(), c.orders_received);
        const auto pre_check = requests_to(server, "/pre-check");
        ASSERT_EQ(pre_check.size(), 1u);
        // Sent once, the order never rides the kept-alive connection.
        if (c.send_once) {
            EXPECT_NE(orders[0].connection, pre_check[0].connection);
        }
    }
}

// Surrounds the single-shot request with two ordinary ones. It must neither take over the
// connection that /before left open nor leave its own behind for /after to use.
TEST(SendOnce, ItsConnectionIsSharedWithNoOtherRequest) {
    KeepAliveHttpServer server([](const ReceivedRequest& r, int) -> std::optional<CannedResponse> {
        return ok(r.target);
    });
    HttpClient client;
    ASSERT_TRUE(client.send("GET", server.url("/before"), {}));
    ASSERT_TRUE(client.send("POST", server.url("/once"), {}, std::string("{}"), sent_once()));
    ASSERT_TRUE(client.send("GET", server.url("/after"), {}));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].request.target, "/once");
    EXPECT_NE(received[1].connection, received[0].connection);
    EXPECT_NE(received[1].connection, received[2].connection);
}

// With send-once, each redirect status is a failure, including 300 without a Location. Delivery is
// maybe_sent because the server has answered, so it did receive the request.
TEST(SendOnce, ARedirectIsAFailureThatCarriesItsStatusAndIsNotFollowed) {
    struct Case {
        int status;
        std::string location;  // empty: none
    };
    const Case cases[] = {{301, "/to"}, {302, "/to"}, {303, "/to"},
                          {307, "/to"}, {308, "/to"}, {300, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        LoopbackHttpServer server([&](const ReceivedRequest& r) {
            // Any other target would get a normal answer, so a client that followed the redirect
            // would succeed and fail the test at ASSERT_FALSE.
            if (r.target != "/from") return ok("arrived");
            CannedResponse redirect{c.status, {}, ""};
            if (!c.location.empty()) redirect.headers.emplace_back("Location", c.location);
            return redirect;
        });
        const std::string url = server.url("/from");
        auto failed = HttpClient().send("POST", url, {}, std::string("{\"a\":1}"), sent_once(2s));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().status(), c.status);
        EXPECT_EQ(failed.error().delivery(), Error::Delivery::maybe_sent);
        EXPECT_THAT(failed.error().text(),
                    HasSubstr(fmt::format("HTTP {} from {}: a redirect", c.status, url)));
        EXPECT_THAT(failed.error().text(),
                    HasSubstr("not followed: the request is sent only once"));
        if (!c.location.empty()) {
            // The server sends the relative "/to", but the message shows the full URL it resolves
            // to.
            EXPECT_THAT(failed.error().text(), HasSubstr("a redirect to " + server.url("/to")));
        }
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

// A server that reads the request, then does `then` to the connection.
LoopbackServer::Serve after_reading(std::function<void(tcp::socket&)> then) {
    // `then` is captured by copy because the returned handler runs after this function has ended.
    // The request is read before `then` runs, so whatever `then` does to the connection happens
    // when the request has already arrived.
    return [then](tcp::socket& socket) {
        boost::beast::http::request<boost::beast::http::string_body> req;
        tarnwick::testing::read_request(socket, req);
        then(socket);
    };
}

void send_text(tcp::socket& socket, const std::string& text) {
    // The error is taken and ignored: the client may already have closed its end, and the overload
    // without an error code would throw.
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(text), ec);
}

// Only a failure before any byte of the request was written proves it stayed home; every
// other failure, with or without send-once, may have been carried out.
TEST(HttpDelivery, NotSentOnlyWhenNothingOfTheRequestWasWritten) {
    using Delivery = Error::Delivery;
    // Each row pairs a way to fail with what the error must say. Delivery turns on whether request
    // bytes were written, and status is set only when a complete answer came back, as in the 503
    // row.
    struct Case {
        std::string name;
        std::string scheme;           // of the URL to the case's server
        LoopbackServer::Serve serve;  // none: a port that refuses connections
        Delivery delivery;
        std::optional<long> status;
    };
    const Case cases[] = {
        {"connection refused", "http", nullptr, Delivery::not_sent, std::nullopt},
        {"TLS handshake fails", "https",
         [](tcp::socket& socket) {
             // Takes in the start of the TLS handshake and replies in plain HTTP. That is no valid
             // TLS record, so the handshake fails before the client can write any of its request.
             std::array<char, 512> hello{};
             boost::system::error_code ec;
             socket.read_some(boost::asio::buffer(hello), ec);
             send_text(socket, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
         },
         Delivery::not_sent, std::nullopt},
        {"scheme not spoken", "ftp", nullptr, Delivery::not_sent, std::nullopt},
        {"closed without an answer", "http", after_reading([](tcp::socket&) {}),
         Delivery::maybe_sent, std::nullopt},
        {"reset after reading", "http", after_reading([](tcp::socket& socket) {
             // Linger with a zero timeout makes close() send a reset instead of an orderly end, so
             // the client sees a connection error and not merely a closed stream.
             socket.set_option(boost::asio::socket_base::linger(true, 0));
             socket.close();
         }),
         Delivery::maybe_sent, std::nullopt},
        {"cut inside the headers", "http",
         after_reading([](tcp::socket& s) { send_text(s, "HTTP/1.1 200 OK\r\nContent-Ty"); }),
         Delivery::maybe_sent, std::nullopt},
        {"cut inside the body", "http", after_reading([](tcp::socket& s) {
             // Promises 50 bytes and sends 4, so the missing rest shows the answer to be
             // incomplete.
             send_text(s, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhalf");
         }),
         Delivery::maybe_sent, std::nullopt},
        {"silence", "http", after_reading(tarnwick::testing::hold_until_closed),
         Delivery::maybe_sent, std::nullopt},
        {"server error", "http", after_reading([](tcp::socket& s) {
             tarnwick::testing::write_response(s, CannedResponse{503, {}, "busy"});
         }),
         Delivery::maybe_sent, 503},
    };
    Timings timings;
    // The "silence" case ends only through this limit, and it runs twice, so a short value keeps
    // the test quick.
    timings.http_stall_limit = 300ms;
    for (const Case& c : cases) {
        for (const bool once : {false, true}) {
            SCOPED_TRACE(c.name + (once ? ", sent once" : ""));
            const tarnwick::testing::RefusingPort refusing;
            std::optional<LoopbackServer> server;
            // An empty handler means that no server is started, and the URL then points at the
            // refusing port.
            if (c.serve) server.emplace(c.serve);
            const std::string url =
                c.scheme + "://" + (server ? server->authority() : refusing.authority()) + "/x";
            RequestOptions options;
            options.send_once = once;
            auto failed =
                HttpClient(timings).send("POST", url, {}, std::string("{\"q\":1}"), options);
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error().kind(), Error::Kind::Http);
            EXPECT_EQ(failed.error().delivery(), c.delivery) << failed.error().text();
            EXPECT_EQ(failed.error().status(), c.status);
        }
    }
}

// The answer limit bounds the whole wait, however the server keeps the client waiting:
// silent, or dripping bytes that keep the stall limit from ever striking.
TEST(HttpClient, AnAnswerLimitEndsTheWaitForAnAnswer) {
    // Both servers keep the connection open without completing an answer; they differ in whether
    // any bytes arrive meanwhile.
    struct Case {
        std::string name;
        LoopbackServer::Serve serve;
    };
    const Case cases[] = {
        {"silent", after_reading(tarnwick::testing::hold_until_closed)},
        {"dripping", after_reading([](tcp::socket& socket) {
             send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
             // Up to 200 bytes, one every 50 ms, last about 10 s and never reach the announced
             // 1000. The 400 ms limit therefore strikes in the middle of the body.
             for (int i = 0; i < 200; ++i) {
                 std::this_thread::sleep_for(50ms);
                 boost::system::error_code ec;
                 boost::asio::write(socket, boost::asio::buffer("x", 1), ec);
                 // A failed write means the client has hung up; leaving here spares the rest of
                 // the 10 s.
                 if (ec) return;
             }
         })},
    };
    Timings timings;
    // Far above the 400 ms answer limit, so the stall limit cannot be what ends the silent case.
    timings.http_stall_limit = 60s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.serve);
        const std::string url = "http://" + server.authority() + "/order";
        auto failed =
            HttpClient(timings).send("POST", url, {}, std::string("{}"), sent_once(400ms));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text(),
                  "request to " + url + " failed: no complete answer within 400 ms");
        EXPECT_EQ(failed.error().delivery(), Error::Delivery::maybe_sent);
    }
}

}  // namespace
}  // namespace tarnwick::net
