#include "net/websocket.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "loopback_ws_server.hpp"

namespace tarnwick::net {
namespace {

using tarnwick::testing::CannedResponse;
using tarnwick::testing::LoopbackWsServer;
using tarnwick::testing::ReceivedRequest;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

namespace beast = boost::beast;

void send_text(LoopbackWsServer::Socket& ws, const std::string& text) {
    ws.text(true);
    ws.write(boost::asio::buffer(text));
}

std::string receive(LoopbackWsServer::Socket& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
}

Headers platform_headers(const LoopbackWsServer& server) {
    return {{"Host", server.authority()},
            {"Cookie", ""},
            {"Origin", "http://" + server.authority()},
            {"Connection", "Upgrade"},
            {"Upgrade", "websocket"},
            {"Sec-WebSocket-Version", "13"},
            {"Sec-WebSocket-Key", ""}};
}

TEST(WebSocket, HandshakeSendsTheCallersHeadersInOrderAndNoUserAgent) {
    LoopbackWsServer server([](auto& ws) { send_text(ws, "hi"); });
    auto socket =
        WebSocket::connect(server.url("/client/connector?a=1&b=%2F"), platform_headers(server));
    ASSERT_TRUE(socket) << socket.error().display();
    auto message = (*socket)->read();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->data, "hi");

    const auto handshake = server.handshakes().at(0);
    EXPECT_EQ(handshake.target, "/client/connector?a=1&b=%2F");
    EXPECT_THAT(handshake.header_names(),
                ElementsAre("Host", "Cookie", "Origin", "Connection", "Upgrade",
                            "Sec-WebSocket-Version", "Sec-WebSocket-Key"));
    EXPECT_EQ(handshake.header("Cookie"), "");
    EXPECT_THAT(handshake.header("Sec-WebSocket-Key"), MatchesRegex("[A-Za-z0-9+/]{22}=="));
}

TEST(WebSocket, TimedOutReadStaysPendingAndLosesNothing) {
    LoopbackWsServer server([](auto& ws) {
        std::this_thread::sleep_for(400ms);
        send_text(ws, "late");
        // Echo one message so the test sees the connection still works both ways.
        send_text(ws, "echo:" + receive(ws));
        std::this_thread::sleep_for(200ms);
    });
    auto socket = WebSocket::connect(server.url(), platform_headers(server));
    ASSERT_TRUE(socket) << socket.error().display();
    WebSocket& ws = **socket;
    ws.set_read_timeout(50ms);
    int timeouts = 0;
    Result<WsMessage> message = fail(Error::io("none"));
    for (int i = 0; i < 100; ++i) {
        message = ws.read();
        if (message || !message.error().timed_out()) break;
        ++timeouts;
    }
    ASSERT_TRUE(message) << message.error().display();
    EXPECT_GE(timeouts, 2);
    EXPECT_EQ(message->kind, WsFrameKind::Text);
    EXPECT_EQ(message->data, "late");

    ASSERT_TRUE(ws.write_text("{\"type\":\"X\"}"));
    ws.set_read_timeout(2000ms);
    auto echoed = ws.read();
    ASSERT_TRUE(echoed) << echoed.error().display();
    EXPECT_EQ(echoed->data, "echo:{\"type\":\"X\"}");
}

TEST(WebSocket, WriteWhileAReadIsPending) {
    LoopbackWsServer server([](auto& ws) { send_text(ws, "got:" + receive(ws)); });
    auto socket = WebSocket::connect(server.url(), platform_headers(server));
    ASSERT_TRUE(socket);
    WebSocket& ws = **socket;
    ws.set_read_timeout(20ms);
    auto nothing = ws.read();
    ASSERT_FALSE(nothing);
    EXPECT_TRUE(nothing.error().timed_out());
    ASSERT_TRUE(ws.write_text("settings"));
    ws.set_read_timeout(2000ms);
    auto answer = ws.read();
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(answer->data, "got:settings");
}

TEST(WebSocket, FrameKindsAndTheEndOfTheConnection) {
    LoopbackWsServer server([](auto& ws) {
        ws.binary(true);
        ws.write(boost::asio::buffer(std::string("\x01\x02", 2)));
        ws.close(beast::websocket::close_code::normal);
    });
    auto socket = WebSocket::connect(server.url(), platform_headers(server));
    ASSERT_TRUE(socket);
    WebSocket& ws = **socket;
    auto binary = ws.read();
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->kind, WsFrameKind::Binary);
    auto close = ws.read();
    ASSERT_TRUE(close) << close.error().display();
    EXPECT_EQ(close->kind, WsFrameKind::Close);
    auto after = ws.read();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().display(), "WebSocket error: Trying to work with closed connection");
}

TEST(WebSocket, ClientCloseIsAnsweredByThePeer) {
    std::atomic<bool> peer_saw_close{false};
    LoopbackWsServer server([&](auto& ws) {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws.read(buffer, ec);
        peer_saw_close = ec == beast::websocket::error::closed;
    });
    auto socket = WebSocket::connect(server.url(), platform_headers(server));
    ASSERT_TRUE(socket);
    EXPECT_TRUE((*socket)->close());
    socket->reset();
    // The server records the close before its script ends; give its thread the moment.
    for (int i = 0; i < 100 && !peer_saw_close; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(peer_saw_close);
}

TEST(WebSocket, FollowsUpToThreeRedirects) {
    // /hop/N answers 302 to /hop/N-1 until /hop/0, which accepts.
    auto gate = [](const ReceivedRequest& r) -> std::optional<CannedResponse> {
        const int n = std::stoi(r.target.substr(5));
        if (n == 0) return std::nullopt;
        return CannedResponse{302, {{"Location", "/hop/" + std::to_string(n - 1)}}, ""};
    };
    LoopbackWsServer server([](auto& ws) { send_text(ws, "arrived"); }, gate);
    auto three = WebSocket::connect(server.url("/hop/3"), platform_headers(server));
    ASSERT_TRUE(three) << three.error().display();
    auto message = (*three)->read();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->data, "arrived");

    auto four = WebSocket::connect(server.url("/hop/4"), platform_headers(server));
    ASSERT_FALSE(four);
    EXPECT_EQ(four.error().kind(), Error::Kind::WebSocket);
}

TEST(WebSocket, ConnectFailuresCarryTheClientsDescription) {
    LoopbackWsServer refusing(
        [](auto&) {},
        [](const ReceivedRequest&) {
            return std::optional<CannedResponse>(CannedResponse{403, {}, "no"});
        });
    auto refused = WebSocket::connect(refusing.url(), platform_headers(refusing));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "WebSocket error: HTTP error: 403 Forbidden");

    unsigned short closed_port;
    {
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
        closed_port = probe.local_endpoint().port();
    }
    auto unreachable =
        WebSocket::connect("ws://127.0.0.1:" + std::to_string(closed_port) + "/", {});
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().display(), "WebSocket error: IO error: Connection refused");

    auto bad_url = WebSocket::connect("ftp://x/", {});
    ASSERT_FALSE(bad_url);
    EXPECT_THAT(bad_url.error().text(), ::testing::StartsWith("URL error: "));
}

}  // namespace
}  // namespace tarnwick::net
