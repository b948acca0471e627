// dxtrade::connect against a loopback platform (login page, login, Atmosphere WebSocket on
// one port), with short timings: what the sequence makes of a stream without account data.
#include "dxtrade/connect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/net/loopback_ws_server.hpp"
#include "tests/unit/dxtrade/memory_store.hpp"

namespace tarnwick::dxtrade {
namespace {

using tarnwick::testing::CannedResponse;
using tarnwick::testing::LoopbackWsServer;
using tarnwick::testing::MemoryStore;
using tarnwick::testing::ReceivedRequest;
using namespace std::chrono_literals;

// The text option sets the opcode of the message the next write sends, so it has to be set before
// that write.
void send(LoopbackWsServer::Socket& ws, const std::string& text) {
    ws.text(true);
    ws.write(boost::asio::buffer(text));
}

// Blocks until the client sends something or the connection ends, so the stream stays open and
// silent meanwhile. The error_code overload lets a disconnect return here instead of throwing out
// of the script.
void hold_open(LoopbackWsServer::Socket& ws) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws.read(buffer, ec);
}

// Answers the login page and the login; the WebSocket upgrade runs the test's script.
std::optional<CannedResponse> login_answers(const ReceivedRequest& request) {
    // Tested before the targets, so an upgrade request never receives a canned page, whatever path
    // it asks for.
    if (request.header("Upgrade") == "websocket") return std::nullopt;
    if (request.target == "/") {
        return CannedResponse{200, {}, R"(<meta name="csrf" content="tok">)"};
    }
    if (request.target == "/api/auth/login") {
        return CannedResponse{
            200, {{"Set-Cookie", "JSESSIONID=s"}}, R"({"loginInfoTO":{"successful":true}})"};
    }
    // Any target other than the two above gets a 404 with an empty body.
    return CannedResponse{404, {}, ""};
}

// The waits a silent stream has to sit through are cut to milliseconds. The limits on connecting,
// upgrading and HTTP stay at 5 s, so a slow machine does not hit them before the wait under test.
Timings short_timings() {
    Timings timings;
    // The NothingArrives case expects the text "within 300 ms", so this value and that message
    // change together.
    timings.accounts_window = 300ms;
    timings.after_accounts = 100ms;
    timings.handshake_read_timeout = 100ms;
    timings.switch_pause = 10ms;
    timings.drain = 50ms;
    timings.drain_read_timeout = 20ms;
    timings.settings_pause = 10ms;
    timings.connect_timeout = 5s;
    timings.upgrade_timeout = 5s;
    timings.http_stall_limit = 5s;
    return timings;
}

// Every case must end in an error, and the full display text is compared, so the cause has to be
// the expected one and not just some failure.
TEST(Connect, AStreamWithoutAccountDataIsAnError) {
    struct Case {
        std::string name;
        // Runs on the server side of the socket once the upgrade is accepted.
        LoopbackWsServer::Script script;
        bool allow_live;
        std::string error;
    };
    const Case cases[] = {
        {"StreamClosed", [](auto& ws) { ws.close(boost::beast::websocket::close_code::normal); },
         true, "WebSocket error: no account data arrived: the platform closed the stream"},
        {"NothingArrives", [](auto& ws) { hold_open(ws); }, true,
         "WebSocket error: no account data arrived: no ACCOUNTS message within 300 ms (0 frames "
         "received)"},
        // Account data without a current account is data: the guard judges it.
        {"AccountsWithoutCurrentAccount",
         [](auto& ws) {
             // An empty list and no currentAccount key still count as an ACCOUNTS message, so the
             // wait for data ends and the guard answers with "account unknown" and
             // paperMoney=None.
             send(ws, R"({"type":"ACCOUNTS","body":{"availableAccounts":[]}})");
             hold_open(ws);
         },
         false,
         "live account guard: account unknown is not a paper account (paperMoney=None). Set "
         "allow_live = true to trade on live accounts."},
    };
    for (const Case& c : cases) {
        // A fresh server and store per case keep one script's connection from reaching the next
        // case.
        LoopbackWsServer platform(c.script, login_answers);
        MemoryStore store;
        store.secrets = {{"username", "u"}, {"password", "p"}};
        Config config;
        config.broker.base_url = "http://" + platform.authority();
        // Only the last case forbids live accounts; the first two allow them, so their errors come
        // from the stream and not from the guard.
        config.account.allow_live = c.allow_live;
        auto session = connect(config, store, short_timings());
        // ASSERT rather than EXPECT, because the next line reads the error, which exists only when
        // the connect failed.
        ASSERT_FALSE(session) << c.name;
        EXPECT_EQ(session.error().display(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace tarnwick::dxtrade
