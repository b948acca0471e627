/*
 * Runs the WebSocket client against a loopback server whose script plays the platform, and checks
 * what the client makes of the frames it gets. The handshake tests look at its two reading phases:
 * the first lasts until an ACCOUNTS message or the end of its window, the second runs on after
 * that message, and both feed one state and one tracking id. The stream tests take the socket that
 * a handshake returns, hand it on, and read the resulting events from a channel. Timing matters
 * throughout: the pauses in the scripts are chosen against the windows given to the client.
 */
#include "dxtrade/ws.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "dxtrade/streamer.hpp"
#include "tests/unit/net/loopback_ws_server.hpp"

namespace tarnwick::dxtrade {
namespace {

using tarnwick::testing::LoopbackWsServer;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

const std::string kIdA = "aaaaaaaa-1111-4222-8333-444444444444";
const std::string kIdB = "bbbbbbbb-1111-4222-8333-444444444444";
const std::string kIdC = "cccccccc-1111-4222-8333-444444444444";

// The prefix is the size in bytes of what follows the bar, so framed("{}") gives "2|{}". Framed
// texts can be joined and sent as one WebSocket message, as some tests do.
std::string framed(const std::string& json) { return std::to_string(json.size()) + "|" + json; }
// The length covers the id, both bars, the number and the X: 36 + 1 + 13 + 1 + 1 = 52.
std::string tracking_frame(const std::string& id) { return framed(id + "|1700000000000|X"); }

// `current` is pasted into the JSON unescaped, so it must hold no quotes or backslashes. The same
// id serves as the current account and as the only available one.
std::string accounts(const std::string& current) {
    return framed(R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":")" + current +
                  R"(","paperMoney":true},"availableAccounts":[{"id":")" + current +
                  R"(","paperMoney":true}]}})");
}
const std::string kDestinations =
    framed(R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":["L1","L2"]}})");

void send(LoopbackWsServer::Socket& ws, const std::string& text) {
    // The text mode is set on every call because it stays with the socket: a script that has
    // switched to binary would otherwise go on sending binary. One call makes one WebSocket
    // message, however many frames `text` holds.
    ws.text(true);
    ws.write(boost::asio::buffer(text));
}

// Keeps the connection open until the client goes away (bounded).
void hold_open(LoopbackWsServer::Socket& ws) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    // A single read, so a message from the client ends the wait just as a close does. With `ec`
    // passed, the expected failure at the end does not throw.
    ws.read(buffer, ec);
}

// A read window of these lengths, reads waiting at most `read_timeout`.
Timings window(std::chrono::milliseconds phase1, std::chrono::milliseconds phase2,
               std::chrono::milliseconds read_timeout) {
    Timings timings;
    timings.accounts_window = phase1;
    timings.after_accounts = phase2;
    timings.handshake_read_timeout = read_timeout;
    return timings;
}

const Timings kShortWindow = window(1500ms, 300ms, 200ms);

std::string base_url(const LoopbackWsServer& server) { return "http://" + server.authority(); }

TEST(WsUrls, BuildsTheAtmosphereAddressAndHost) {
    // Only the scheme changes; port and path are carried over.
    EXPECT_EQ(ws::websocket_base("https://p.example"), "wss://p.example");
    EXPECT_EQ(ws::websocket_base("http://p.example:8080/app"), "ws://p.example:8080/app");
    EXPECT_EQ(ws::connector_url("https://p.example"),
              "wss://p.example/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-"
              "Framework=2.3.2-javascript&X-Atmosphere-Transport=websocket&X-Atmosphere-"
              "TrackMessageSize=true&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-"
              "protocol=true&sessionState=dx-new&guest-mode=false");
    // Scheme and path go, the port stays, and an address without a scheme is accepted too.
    EXPECT_EQ(ws::host_value("https://p.example:8443/app/x"), "p.example:8443");
    EXPECT_EQ(ws::host_value("p.example/app"), "p.example");
    EXPECT_EQ(ws::host_value("https://p.example"), "p.example");
}

TEST(WsHandshake, BadHeaderValueFailsBeforeConnecting) {
    // The CR LF would end the Cookie header and start a second one. The error must speak of
    // building the request, not of connecting, which shows that the value is refused before the
    // address is used.
    auto result = ws::handshake("http://127.0.0.1:1", "a=1\r\nX-Injected: 1", kShortWindow);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().display(),
                ::testing::StartsWith("WebSocket error: Failed to build WS request: "));
}

TEST(WsHandshake, PhaseOneTakesTheLastTrackingIdAndEndsAtAccounts) {
    LoopbackWsServer server([](auto& ws) {
        // Two ids arrive before ACCOUNTS, and the later one, kIdB, must win.
        send(ws, tracking_frame(kIdA));
        send(ws, tracking_frame(kIdB));
        send(ws, accounts("A1"));
        // Phase 2: applied, but its tracking id does not replace the one already held.
        send(ws, tracking_frame(kIdC) + kDestinations);
        hold_open(ws);
    });
    auto result = ws::handshake(base_url(server), "JSESSIONID=s", kShortWindow);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->tracking_id, kIdB);
    EXPECT_EQ(result->state.status, "Connected");
    EXPECT_EQ(result->state.current_account_id(), std::optional<std::string>("A1"));
    EXPECT_THAT(result->state.short_locate_destinations, ElementsAre("L1", "L2"));
    // The server's record of the upgrade request shows what the client really sent, including that
    // it sends no User-Agent.
    const auto handshake = server.handshakes().at(0);
    EXPECT_EQ(handshake.header("Cookie"), "JSESSIONID=s");
    EXPECT_EQ(handshake.header("Origin"), base_url(server));
    EXPECT_EQ(handshake.header("User-Agent"), "<absent>");
}

TEST(WsHandshake, PhaseTwoTakesATrackingIdOnlyWhenNoneWasSeen) {
    LoopbackWsServer server([](auto& ws) {
        // ACCOUNTS comes first, so phase one ends with no id held and the one from phase two is
        // taken.
        send(ws, accounts("A1"));
        send(ws, tracking_frame(kIdC));
        hold_open(ws);
    });
    auto result = ws::handshake(base_url(server), "", kShortWindow);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->tracking_id, kIdC);
}

TEST(WsHandshake, WithoutAccountsTheWindowRunsOutAndStillSucceeds) {
    LoopbackWsServer server([](auto& ws) {
        // The one frame sent here is the "1 frames received" expected below. Reads give up after
        // 200 ms, yet the window must go on to its 1500 ms, so a read that times out does not end
        // it.
        send(ws, kDestinations);
        hold_open(ws);
    });
    auto result = ws::handshake(base_url(server), "", kShortWindow);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->state.status, "Connected");
    EXPECT_EQ(result->state.current_account_id(), std::nullopt);
    EXPECT_EQ(result->tracking_id, "");
    EXPECT_THAT(result->state.short_locate_destinations, ElementsAre("L1", "L2"));
    EXPECT_EQ(result->no_accounts,
              std::optional<std::string>("no ACCOUNTS message within 1500 ms (1 frames received)"));
    // The connection stays usable for the caller.
    EXPECT_TRUE(result->socket->write_text("{}"));
}

TEST(WsHandshake, PhaseTwoRunsItsFullLengthThroughAnotherAccounts) {
    const std::string positions = framed(
        R"({"type":"POSITIONS","accountId":"A1","body":[{"uid":"u1","accountId":"A1",)"
        R"("positionKey":{"instrumentId":11,"positionCode":"P-AAPL"},"quantity":10,"symbol":"AAPL"}]})");
    LoopbackWsServer server([&](auto& ws) {
        // Phase two starts here and lasts 600 ms. The second ACCOUNTS comes at about 100 ms and
        // the positions at about 400 ms, so they are lost if the repeat ends the phase. The 300 ms
        // pause also outlasts one 200 ms read, which must not end the phase either.
        send(ws, accounts("A1"));
        std::this_thread::sleep_for(100ms);
        // The platform sends ACCOUNTS again, e.g. after a change of the account list.
        send(ws, accounts("A1"));
        std::this_thread::sleep_for(300ms);
        send(ws, positions);
        hold_open(ws);
    });
    const auto started = std::chrono::steady_clock::now();
    auto result = ws::handshake(base_url(server), "", window(5s, 600ms, 200ms));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->no_accounts, std::nullopt);
    ASSERT_EQ(result->state.positions.size(), 1u);
    EXPECT_EQ(result->state.positions[0].symbol, std::optional<std::string>("AAPL"));
    // Only a lower bound is checked, since a slow machine may take longer. The 5 s window of phase
    // one is not used up, because ACCOUNTS ends it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
}

TEST(WsHandshake, SaysWhyNoAccountsArrived) {
    struct Case {
        std::string name;
        LoopbackWsServer::Script script;
        std::string why;
    };
    // In each case the handshake succeeds and the reason lands in `no_accounts`. "Dropped" differs
    // from "Closed" in that its script returns without a close frame, so the client meets the end
    // of the file instead of an orderly close.
    const Case cases[] = {
        {"Closed",
         [](auto& ws) {
             send(ws, "garbage");
             ws.close(boost::beast::websocket::close_code::normal);
         },
         "the platform closed the stream"},
        {"Dropped", [](auto& ws) { send(ws, "garbage"); },
         "reading the stream failed (IO error: End of file)"},
        {"GarbageAndBinary",
         [](auto& ws) {
             // A complete frame followed by a broken one, in a single message. With the binary
             // message after it the expected count is 2, so it is WebSocket messages that are
             // counted, not the length-prefixed pieces.
             send(ws, "5|hello|{\"type\":");
             ws.binary(true);
             ws.write(boost::asio::buffer(std::string("\x01\x02", 2)));
             hold_open(ws);
         },
         "no ACCOUNTS message within 300 ms (2 frames received)"},
        {"Nothing", [](auto& ws) { hold_open(ws); },
         "no ACCOUNTS message within 300 ms (0 frames received)"},
    };
    for (const Case& c : cases) {
        LoopbackWsServer server(c.script);
        auto result = ws::handshake(base_url(server), "", window(300ms, 100ms, 100ms));
        ASSERT_TRUE(result) << c.name << ": " << result.error().display();
        EXPECT_EQ(result->no_accounts, std::optional<std::string>(c.why)) << c.name;
        EXPECT_EQ(result->state.status, "Connected");
    }
}

TEST(WsHandshake, ACookieHeaderTooLargeToSendFailsBeforeConnecting) {
    LoopbackWsServer server([](auto& ws) { hold_open(ws); });
    // "s=" and 70,000 letters make the 70002 bytes named in the error.
    auto result = ws::handshake(base_url(server), "s=" + std::string(70'000, 'c'), kShortWindow);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "WebSocket error: Failed to build WS request: the Cookie header is 70002 bytes, "
              "more than the 65533 a handshake header can carry");
    // The server is up and would have recorded a handshake, so an empty list shows that none was
    // attempted.
    EXPECT_TRUE(server.handshakes().empty());
}

TEST(WsHandshake, CloseFrameEndsTheWindowWithWhatArrived) {
    LoopbackWsServer server([](auto& ws) {
        send(ws, kDestinations);
        ws.close(boost::beast::websocket::close_code::normal);
    });
    // With every limit at 60 s, only the close frame can end the handshake quickly.
    auto result = ws::handshake(base_url(server), "", window(60s, 60s, 60s));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_THAT(result->state.short_locate_destinations, ElementsAre("L1", "L2"));
}

// Opens a socket to `server` through the handshake with a window that ends at once.
std::unique_ptr<net::WebSocket> open_socket(const LoopbackWsServer& server) {
    // The 1 ms windows leave what the script sends later for the caller to read. A failed
    // handshake gives a null pointer, so callers must check before use.
    auto result = ws::handshake(base_url(server), "", window(1ms, 1ms, 200ms));
    return result ? std::move(result->socket) : nullptr;
}

TEST(WsStream, ForwardsEventsInOrderAndDisconnectsWhenTheSocketEnds) {
    LoopbackWsServer server([](auto& ws) {
        // The pause lets the handshake finish first, so that the frames reach the stream and are
        // not taken up by the handshake.
        std::this_thread::sleep_for(50ms);
        send(ws, accounts("A1") + kDestinations);
        ws.close(boost::beast::websocket::close_code::normal);
    });
    auto socket = open_socket(server);
    ASSERT_TRUE(socket);
    socket->set_read_timeout(2s);
    auto [sender, receiver] = make_channel<BrokerEvent>();
    // The sender moves into the stream, so the channel disconnects once the stream is done with
    // it. The loop below relies on that to end.
    ws::stream(std::move(socket), std::move(sender)).detach();

    std::vector<std::size_t> kinds;
    for (;;) {
        auto event = receiver.recv_timeout(10s);
        if (!event) {
            // A timeout also lands here, and this check tells it apart from the expected
            // disconnect.
            EXPECT_EQ(event.error(), RecvError::Disconnected);
            break;
        }
        kinds.push_back(event->index());
    }
    // ACCOUNTS, then the destinations; no error event at the end.
    ASSERT_FALSE(kinds.empty());
    // These are positions in the BrokerEvent variant, so reordering its alternatives changes them.
    // Events between the first and the last are not checked.
    EXPECT_EQ(kinds.front(), 0u);
    EXPECT_EQ(kinds.back(), 7u);
}

TEST(WsStream, SilenceYieldsHeartbeatsAndADroppedReceiverClosesTheSocket) {
    // Written by the server's script and read by the test, hence atomic. It is declared before the
    // server so that it outlives the script that refers to it.
    std::atomic<bool> peer_saw_close{false};
    LoopbackWsServer server([&](auto& ws) {
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws.read(buffer, ec);
        // `closed` is reported only after a close frame; a connection that just breaks gives
        // another error and leaves the flag false.
        peer_saw_close = ec == boost::beast::websocket::error::closed;
    });
    auto socket = open_socket(server);
    ASSERT_TRUE(socket);
    Timings timings;
    timings.heartbeat = 50ms;
    auto started = DxTradeStreamer(std::move(socket), timings).start();
    ASSERT_TRUE(started);
    Receiver<BrokerEvent>& receiver = started->events;
    // Two heartbeats, not one, show that silence keeps producing them and does not end the stream.
    for (int i = 0; i < 2; ++i) {
        auto event = receiver.recv_timeout(5s);
        ASSERT_TRUE(event);
        EXPECT_TRUE(std::holds_alternative<event::Heartbeat>(*event));
    }
    { auto gone = std::move(started->events); }
    // Waits at most 300 × 10 ms = 3 s, and stops as soon as the close is seen.
    for (int i = 0; i < 300 && !peer_saw_close; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(peer_saw_close);
}

}  // namespace
}  // namespace tarnwick::dxtrade
