#include "net/websocket.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>

#include "tests/unit/net/loopback_ws_server.hpp"

namespace tarnwick::net {
namespace {

using tarnwick::testing::CannedResponse;
using tarnwick::testing::LoopbackServer;
using tarnwick::testing::LoopbackWsServer;
using tarnwick::testing::ReceivedRequest;
using tarnwick::testing::tcp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

namespace beast = boost::beast;

// Sets the text mode each time because the stream keeps it from one message to the next. A failed
// write throws system_error, which ends the script and is caught by the server's accept loop.
void send_text(LoopbackWsServer::Socket& ws, const std::string& text) {
    ws.text(true);
    ws.write(boost::asio::buffer(text));
}

// Blocks until one whole message has arrived, handling control frames met on the way. It throws
// when the connection closes first, which ends the script.
std::string receive(LoopbackWsServer::Socket& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
}

// Keeps the connection open until the client goes away or the server is dropped.
void hold_open(LoopbackWsServer::Socket& ws) {
    // One read is enough to wait, since it blocks while the client is silent. It also returns
    // after a single message, and the error code keeps a closed connection from throwing.
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws.read(buffer, ec);
}

// The order is part of the contract: the first test compares it with the names on the wire, and
// the oversize test overwrites the Cookie by its index, 1.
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

    // The server records a handshake before it accepts it, so the entry is there once connect has
    // succeeded.
    const auto handshake = server.handshakes().at(0);
    EXPECT_EQ(handshake.target, "/client/connector?a=1&b=%2F");
    // ElementsAre allows no extra entries, so a User-Agent or any other header added by the client
    // would fail here.
    EXPECT_THAT(handshake.header_names(),
                ElementsAre("Host", "Cookie", "Origin", "Connection", "Upgrade",
                            "Sec-WebSocket-Version", "Sec-WebSocket-Key"));
    EXPECT_EQ(handshake.header("Cookie"), "");
    // A WebSocket key is 16 bytes in base64, which makes 22 characters and two padding signs.
    EXPECT_THAT(handshake.header("Sec-WebSocket-Key"), MatchesRegex("[A-Za-z0-9+/]{22}=="));
}

// The server stays silent for 400 ms while the client reads with a 50 ms limit, so several reads
// time out before "late" arrives. The message must then come whole from a later read on the same
// socket.
TEST(WebSocket, TimedOutReadStaysPendingAndLosesNothing) {
    LoopbackWsServer server([](auto& ws) {
        std::this_thread::sleep_for(400ms);
        send_text(ws, "late");
        // Echo one message so the test sees the connection still works both ways.
        send_text(ws, "echo:" + receive(ws));
        // Keeps the socket open for a moment after the echo; the connection ends when the script
        // returns.
        std::this_thread::sleep_for(200ms);
    });
    auto socket = WebSocket::connect(server.url(), platform_headers(server));
    ASSERT_TRUE(socket) << socket.error().display();
    WebSocket& ws = **socket;
    ws.set_read_timeout(50ms);
    int timeouts = 0;
    // A placeholder error, replaced by the first read, so that the result outlives the loop.
    Result<WsMessage> message = fail(Error::io("none"));
    for (int i = 0; i < 100; ++i) {
        message = ws.read();
        // Leaves the loop on a message or on a real failure; only a timeout is tried again, up to
        // 100 times, or about 5 s at 50 ms each.
        if (message || !message.error().timed_out()) break;
        ++timeouts;
    }
    ASSERT_TRUE(message) << message.error().display();
    // About eight timeouts fit into 400 ms, but only two are required, which leaves room for slow
    // scheduling.
    EXPECT_GE(timeouts, 2);
    EXPECT_EQ(message->kind, WsFrameKind::Text);
    EXPECT_EQ(message->data, "late");

    ASSERT_TRUE(ws.write_text("{\"type\":\"X\"}"));
    // From here a timeout would be a failure, so the limit is raised well above the time an echo
    // needs.
    ws.set_read_timeout(2000ms);
    auto echoed = ws.read();
    ASSERT_TRUE(echoed) << echoed.error().display();
    EXPECT_EQ(echoed->data, "echo:{\"type\":\"X\"}");
}

// The peer sends nothing until it has received a message, so the first read has to time out. The
// write must then get through although that read is still pending, and the next read must deliver
// the answer to it.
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
        // Sends the close frame and waits for the client's, which the client provides while the
        // test reads.
        ws.close(beast::websocket::close_code::normal);
    });
    auto socket = WebSocket::connect(server.url(), platform_headers(server));
    ASSERT_TRUE(socket);
    WebSocket& ws = **socket;
    auto binary = ws.read();
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->kind, WsFrameKind::Binary);
    // The peer's close is delivered as a message of kind Close, not as an error; only the read
    // after it fails.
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
        // Beast reports this error when the closing handshake was carried out; a connection that
        // was merely dropped gives a different one.
        peer_saw_close = ec == beast::websocket::error::closed;
    });
    auto socket = WebSocket::connect(server.url(), platform_headers(server));
    ASSERT_TRUE(socket);
    EXPECT_TRUE((*socket)->close());
    // Destroys the client before the wait, so the peer's read cannot stay blocked on an open
    // connection.
    socket->reset();
    // The server records the close before its script ends; give its thread the moment.
    for (int i = 0; i < 100 && !peer_saw_close; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(peer_saw_close);
}

TEST(WebSocket, FollowsUpToThreeRedirects) {
    // /hop/N answers 302 to /hop/N-1 until /hop/0, which accepts.
    auto gate = [](const ReceivedRequest& r) -> std::optional<CannedResponse> {
        // Skips the five characters of "/hop/", so "/hop/3" gives 3.
        const int n = std::stoi(r.target.substr(5));
        if (n == 0) return std::nullopt;
        return CannedResponse{302, {{"Location", "/hop/" + std::to_string(n - 1)}}, ""};
    };
    LoopbackWsServer server([](auto& ws) { send_text(ws, "arrived"); }, gate);
    // Three redirects lead from /hop/3 over 2 and 1 to 0. Each refusal ends its connection, so
    // every hop is a new one to the same server.
    auto three = WebSocket::connect(server.url("/hop/3"), platform_headers(server));
    ASSERT_TRUE(three) << three.error().display();
    auto message = (*three)->read();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->data, "arrived");

    // This path would need a fourth redirect, one more than the client follows.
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

    // Keeps the port bound but not listening for the rest of the test, so the connection is
    // refused at once and no other program can take the port.
    const tarnwick::testing::RefusingPort closed;
    auto unreachable =
        WebSocket::connect("ws://127.0.0.1:" + std::to_string(closed.port()) + "/", {});
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().display(), "WebSocket error: IO error: Connection refused");

    auto bad_url = WebSocket::connect("ftp://x/", {});
    ASSERT_FALSE(bad_url);
    // text() leaves out the "WebSocket error: " prefix that display() puts in front.
    EXPECT_THAT(bad_url.error().text(), ::testing::StartsWith("URL error: "));
}

// The client is stricter than parse_url, which accepts ftp and https URLs; here both are
// unsupported schemes. The other rows pass on the URL parser's own reasons behind "URL error: ".
TEST(WebSocket, UrlErrorsSayWhatIsWrongBeforeAnythingIsSent) {
    const struct {
        std::string url, error;
    } cases[] = {
        {"ftp://x/", "URL error: unsupported scheme in ftp://x/"},
        {"https://x/", "URL error: unsupported scheme in https://x/"},
        {"x/y", "URL error: unsupported scheme in x/y"},
        {"ws://[::1/", "URL error: invalid IPv6 address"},
        {"wss:///client", "URL error: empty host name"},
        {"ws://127.0.0.1:99999/", "URL error: invalid port number"},
    };
    for (const auto& c : cases) {
        auto failed = WebSocket::connect(c.url, {});
        ASSERT_FALSE(failed) << c.url;
        EXPECT_EQ(failed.error().display(), "WebSocket error: " + c.error) << c.url;
    }
}

TEST(WebSocket, RedirectToAnotherOriginIsRefusedAndNothingReachesIt) {
    LoopbackWsServer other([](auto& ws) { send_text(ws, "collected"); });
    const std::string elsewhere = "ws://localhost:" + other.authority().substr(10) + "/";
    // The first location differs from the redirecting server in its port alone, the second in its
    // host name as well.
    for (const std::string& location : {other.url("/"), elsewhere}) {
        LoopbackWsServer server([](auto&) {},
                                [&](const ReceivedRequest&) -> std::optional<CannedResponse> {
                                    return CannedResponse{302, {{"Location", location}}, ""};
                                });
        auto refused =
            WebSocket::connect(server.url("/client/connector"), platform_headers(server));
        ASSERT_FALSE(refused) << location;
        EXPECT_THAT(refused.error().text(), HasSubstr("redirect to another origin: " + location));
    }
    // Checked after both redirects: the other server records each request it reads, so an empty
    // list means that no headers, cookies included, were sent to it.
    EXPECT_TRUE(other.handshakes().empty());
}

TEST(WebSocket, OversizedHeadersFailBeforeAnythingIsSent) {
    LoopbackWsServer server([](auto& ws) { send_text(ws, "hi"); });
    Headers huge_cookie = platform_headers(server);
    // One byte over the limit: 65533 + 1 gives the 65534 named in the message. Index 1 is the
    // Cookie entry of platform_headers.
    huge_cookie[1].second = std::string(kWsMaxHeaderValueBytes + 1, 'c');
    auto cookie = WebSocket::connect(server.url(), huge_cookie);
    ASSERT_FALSE(cookie);
    EXPECT_EQ(cookie.error().display(),
              "WebSocket error: Failed to build WS request: the Cookie header is 65534 bytes, "
              "more than the 65533 a handshake header can carry");

    // A name Beast cannot hold makes it throw inside the handshake: an error, not an abort.
    Headers huge_name = platform_headers(server);
    huge_name.emplace_back(std::string(70'000, 'X'), "1");
    auto name = WebSocket::connect(server.url(), huge_name);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().kind(), Error::Kind::WebSocket);
    // Covers both attempts, since the server would have recorded a handshake even if it had failed
    // later.
    EXPECT_TRUE(server.handshakes().empty());
}

// A listener whose accept queue is full: the kernel drops further connection attempts, so
// a connect never completes. Held for the test's life.
class FullListenQueue {
public:
    // The address leaves the port at 0, so the kernel picks a free one and getsockname reads it
    // back. Nothing ever calls accept, so connections that reach the queue stay there.
    FullListenQueue() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        for (int& filler : fillers_) {
            // Non-blocking, because a filler that finds the queue full would otherwise hold up the
            // constructor in its own connect.
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
        }
        // The fillers connect in the background; the pause lets them fill the queue before the
        // test tries its own connection.
        std::this_thread::sleep_for(100ms);
    }
    ~FullListenQueue() {
        for (int filler : fillers_) ::close(filler);
        ::close(listener_);
    }
    std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int fillers_[4] = {-1, -1, -1, -1};
    unsigned short port_ = 0;
};

// Checks the two limits separately: the full queue holds up the TCP connection, and the silent
// server accepts it but never completes an answer to the upgrade. Each error names the address and
// the 300 ms that ran out.
TEST(WebSocket, ConnectAndUpgradeAreBounded) {
    Timings timings;
    timings.connect_timeout = 300ms;
    timings.upgrade_timeout = 300ms;

    const FullListenQueue full;
    const auto started = std::chrono::steady_clock::now();
    auto unconnected = WebSocket::connect("ws://" + full.authority() + "/", {}, timings);
    ASSERT_FALSE(unconnected);
    EXPECT_EQ(unconnected.error().display(),
              "WebSocket error: IO error: no connection to " + full.authority() + " within 300 ms");

    // Accepts, reads the upgrade request, then says nothing (or only part of an answer).
    for (const std::string& partial : {std::string(), std::string("HTTP/1.1 101 Switching")}) {
        // A plain LoopbackServer, since LoopbackWsServer would complete the handshake. The lambda
        // borrows the loop's string, which outlives the server of the same pass.
        LoopbackServer silent([&](tcp::socket& socket) {
            boost::beast::http::request<boost::beast::http::string_body> req;
            tarnwick::testing::read_request(socket, req);
            boost::asio::write(socket, boost::asio::buffer(partial));
            // Keeps the connection open, so that the client's own limit has to end the attempt and
            // not a disconnect.
            tarnwick::testing::hold_until_closed(socket);
        });
        auto unanswered = WebSocket::connect("ws://" + silent.authority() + "/", {}, timings);
        ASSERT_FALSE(unanswered) << partial;
        EXPECT_EQ(unanswered.error().display(),
                  "WebSocket error: IO error: no answer to the WebSocket upgrade from " +
                      silent.authority() + " within 300 ms");
    }
    // Only a hang would take this long.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(WebSocket, RefusesAMessageLargerThanSixteenMiB) {
    LoopbackWsServer server([](auto& ws) {
        // One byte more than the largest message allowed. If the client leaves during this write,
        // the exception ends in the accept loop.
        send_text(ws, std::string(kWsMaxMessageBytes + 1, 'x'));
        // Holds the connection open, so that the client's error comes from the size and not from a
        // closed socket.
        hold_open(ws);
    });
    auto socket = WebSocket::connect(server.url(), platform_headers(server));
    ASSERT_TRUE(socket) << socket.error().display();
    (*socket)->set_read_timeout(10s);
    auto message = (*socket)->read();
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().display(),
              "WebSocket error: Space limit exceeded: a message is larger than 16 MiB");
}

TEST(WebSocket, ADeclinedUpgradeHandsItsAnswerToTheCaller) {
    // /expired answers 401; /old redirects to the login page, which is no WebSocket.
    auto gate = [](const ReceivedRequest& r) -> std::optional<CannedResponse> {
        if (r.target == "/expired") return CannedResponse{401, {}, "session expired"};
        // The client follows this one and gets the 200 page from /login, so the caller is handed
        // the final answer and not the 302.
        if (r.target == "/old") return CannedResponse{302, {{"Location", "/login"}}, ""};
        return CannedResponse{200, {}, "<meta name=\"csrf\" content=\"t\">"};
    };
    LoopbackWsServer server([](auto&) {}, gate);
    const struct {
        std::string path, error;
        WsDeclined declined;
    } cases[] = {
        {"/expired", "WebSocket error: HTTP error: 401 Unauthorized", {401, "session expired"}},
        {"/old",
         "WebSocket error: HTTP error: 200 OK",
         {200, "<meta name=\"csrf\" content=\"t\">"}},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so that a status or body left from the row before cannot pass the
        // check.
        WsDeclined declined;
        auto refused =
            WebSocket::connect(server.url(c.path), platform_headers(server), {}, &declined);
        ASSERT_FALSE(refused) << c.path;
        EXPECT_EQ(refused.error().display(), c.error) << c.path;
        EXPECT_EQ(declined.status, c.declined.status) << c.path;
        EXPECT_EQ(declined.body, c.declined.body) << c.path;
    }
}

TEST(WebSocket, PongsAndThePeersPingsComeBackFromReadAndLoseNothing) {
    std::atomic<bool> peer_got_pong{false};
    LoopbackWsServer server([&](auto& ws) {
        // Beast calls this only while the peer is reading, so the pong is noticed during
        // hold_open.
        ws.control_callback([&](beast::websocket::frame_type kind, beast::string_view) {
            if (kind == beast::websocket::frame_type::pong) peer_got_pong = true;
        });
        // Reading answers the client's ping; the client's "go" comes after it.
        EXPECT_EQ(receive(ws), "go");
        // Sent before the text, so the client must meet the ping first and still get the message
        // behind it.
        ws.ping({});
        send_text(ws, "after the ping");
        hold_open(ws);
    });
    auto socket = WebSocket::connect(server.url(), platform_headers(server));
    ASSERT_TRUE(socket) << socket.error().display();
    WebSocket& ws = **socket;
    ws.set_read_timeout(5s);
    ASSERT_TRUE(ws.ping(1s));
    ASSERT_TRUE(ws.write_text("go"));
    std::vector<WsFrameKind> kinds;
    for (int i = 0; i < 3; ++i) {
        auto message = ws.read();
        ASSERT_TRUE(message) << message.error().display();
        kinds.push_back(message->kind);
        if (message->kind == WsFrameKind::Text) {
            EXPECT_EQ(message->data, "after the ping");
        }
    }
    // The order is fixed by the script: the pong answers the client's ping before "go" is read,
    // and the peer sends its ping before its text.
    EXPECT_THAT(kinds, ElementsAre(WsFrameKind::Pong, WsFrameKind::Ping, WsFrameKind::Text));
    // The client answered the peer's ping itself.
    ASSERT_TRUE(ws.write_text("bye"));
    // Waits up to 2 s for the server's thread to set the flag.
    for (int i = 0; i < 200 && !peer_got_pong; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(peer_got_pong);
}

TEST(WebSocket, ACloseFrameEndsTheReadWhenThePeerKeepsTheConnectionOpen) {
    // The peer writes its close frame below the WebSocket layer, reads the client's answer
    // and keeps the connection open until the test lets it go (bounded).
    std::atomic<bool> client_answered{false};
    std::atomic<bool> release{false};
    LoopbackWsServer server([&](auto& ws) {
        const unsigned char close_frame[] = {0x88, 0x02, 0x03, 0xe8};
        // Written straight to the TCP socket, because ws.close() would carry out the closing
        // handshake itself and not leave the connection hanging.
        boost::asio::write(ws.next_layer(), boost::asio::buffer(close_frame));
        std::array<unsigned char, 64> received{};
        boost::system::error_code ec;
        // Goes on reading until the client ends its side, noting a close frame at the start of a
        // chunk.
        while (!ec) {
            const std::size_t n = ws.next_layer().read_some(boost::asio::buffer(received), ec);
            // A close frame from the client: the FIN bit and opcode 8.
            if (n > 0 && received[0] == 0x88) client_answered = true;
        }
        // Holds the socket open for at most 10 s. This wait does not notice the server being
        // dropped, so only the flag ends it early.
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(10ms);
    });
    Timings timings;
    // Much shorter than the 3 s read limit, so the read can give up on the peer and return the
    // close frame before it would time out.
    timings.close_handshake = 200ms;
    auto socket = WebSocket::connect(server.url(), platform_headers(server), timings);
    ASSERT_TRUE(socket) << socket.error().display();
    WebSocket& ws = **socket;
    ws.set_read_timeout(3s);
    auto close = ws.read();
    // Set before the assertions below, so that one of them failing does not leave the server's
    // destructor waiting for the script.
    release = true;
    ASSERT_TRUE(close) << close.error().display();
    EXPECT_EQ(close->kind, WsFrameKind::Close);
    EXPECT_TRUE(client_answered);
    auto after = ws.read();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().display(), "WebSocket error: Trying to work with closed connection");
}

}  // namespace
}  // namespace tarnwick::net
