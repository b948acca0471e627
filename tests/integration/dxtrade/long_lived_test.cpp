// A DXtrade connection kept open against a simulator that misbehaves later on purpose: a
// platform that goes silent or closes the stream without finishing the handshake, and the
// reconnect after a dropped connection, which reuses the session while the platform takes it
// and logs in again when it does not. Short timings; the assertions are on what happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connectors/connect.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/handle.hpp"
#include "tests/integration/dxtrade/sim_harness.hpp"
#include "tests/unit/dxtrade/memory_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using namespace tarnwick;

Timings short_timings() {
    Timings timings;
    timings.after_accounts = 200ms;
    timings.switch_pause = 50ms;
    timings.drain = 200ms;
    timings.drain_read_timeout = 50ms;
    timings.settings_pause = 20ms;
    timings.heartbeat = 100ms;
    timings.ping_after = 300ms;
    timings.stall_limit = 300ms;
    timings.close_handshake = 200ms;
    return timings;
}

// The Cookie header's "name=value" parts; their order is not defined.
std::set<std::string> cookie_parts(const json& record) {
    std::set<std::string> parts;
    const std::string value = dxtest::header(record, "Cookie");
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t end = value.find("; ", at);
        parts.insert(value.substr(at, end - at));
        at = end == std::string::npos ? end : end + 2;
    }
    return parts;
}

// The stream's events up to the end of the channel; none when it has not ended within a
// limit that only a hang would reach.
std::optional<std::vector<BrokerEvent>> events_until_the_end(Receiver<BrokerEvent>& events) {
    std::vector<BrokerEvent> seen;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto event = events.recv_timeout(deadline - std::chrono::steady_clock::now());
        if (!event) {
            if (event.error() == RecvError::Disconnected) return seen;
            continue;
        }
        seen.push_back(std::move(*event));
    }
    return std::nullopt;
}

std::vector<event::LinkNotice> link_notices(const std::vector<BrokerEvent>& events) {
    std::vector<event::LinkNotice> notices;
    for (const auto& event : events) {
        if (const auto* notice = std::get_if<event::LinkNotice>(&event)) notices.push_back(*notice);
    }
    return notices;
}

class LongLived : public ::testing::Test {
protected:
    // The simulator with the paper scenario, `changes` merged into it.
    dxtest::Simulator& start(const json& changes) {
        sim_.reset();
        json scenario = json::parse(dxtest::read_file(fs::path(SCENARIO_DIR) / "paper.json"));
        scenario.merge_patch(changes);
        const fs::path& dir = dir_.path();
        std::ofstream(dir / "scenario.json") << scenario.dump(2);
        dxtest::Simulator& sim = sim_.emplace(DXTRADE_SIM, dir / "scenario.json", dir);
        EXPECT_GT(sim.port(), 0);
        config_.broker.base_url = sim.url();
        return sim;
    }

    BrokerSession connect() {
        auto session = dxtrade::connect(config_, timings_);
        EXPECT_TRUE(session) << session.error().display();
        return std::move(*session);
    }

    // Connects, then follows the stream until the simulator drops it.
    BrokerSession connect_until_dropped() {
        BrokerSession session = connect();
        auto started = std::move(*session.streamer).start();
        EXPECT_TRUE(started);
        EXPECT_TRUE(events_until_the_end(started->events)) << "the stream was never dropped";
        return session;
    }

    // Waits (bounded) for a record of `kind` in the simulator's log.
    bool logged(const std::string& kind, const std::string& reason = "") {
        for (int i = 0; i < 200; ++i) {
            for (const auto& record : sim_->records_of(kind)) {
                if (reason.empty() || record.value("reason", "") == reason) return true;
            }
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    // The simulator goes before its folder.
    dxtest::TestDir dir_{"tarnwick-dxlong"};
    std::optional<dxtest::Simulator> sim_;
    Config config_;
    Timings timings_ = short_timings();
};

TEST_F(LongLived, APlatformThatFallsSilentIsStalledAndTheStreamEnds) {
    start({{"faults", {{"websocket", {{"silent_after_ms", 100}}}}}});
    BrokerSession session = connect();
    auto started = std::move(*session.streamer).start();
    ASSERT_TRUE(started);

    const auto events = events_until_the_end(started->events);
    ASSERT_TRUE(events) << "the stream never ended";
    ASSERT_FALSE(events->empty());
    // Our own heartbeats went on through the silence; they never counted as the platform's.
    EXPECT_TRUE(std::holds_alternative<event::Heartbeat>(events->front()));
    event::LinkNotice stalled;
    stalled.kind = event::LinkNotice::Kind::stalled;
    stalled.text = "no answer from the platform within 300 ms";
    EXPECT_EQ(link_notices(*events), std::vector<event::LinkNotice>{stalled});
    EXPECT_TRUE(std::holds_alternative<event::LinkNotice>(events->back()));
    // The client ended the connection the platform kept open.
    EXPECT_TRUE(logged("ws_end", "client left a silent platform"));
}

TEST_F(LongLived, APlatformThatAnswersPingsKeepsTheStream) {
    // The platform sends nothing after its script, but answers every ping (a busy machine
    // may take a while to pass the pong on).
    start(json::object());
    timings_.stall_limit = 900ms;
    BrokerSession session = connect();
    auto started = std::move(*session.streamer).start();
    ASSERT_TRUE(started);

    // Twenty heartbeats span several rounds of ping and pong.
    int heartbeats = 0;
    while (heartbeats < 20) {
        auto event = started->events.recv_timeout(10s);
        ASSERT_TRUE(event) << "the stream ended after " << heartbeats << " heartbeats";
        ASSERT_FALSE(std::holds_alternative<event::LinkNotice>(*event));
        if (std::holds_alternative<event::Heartbeat>(*event)) ++heartbeats;
    }
    EXPECT_GE(sim_->records_of("ws_ping").size(), 2u);
}

TEST_F(LongLived, ACloseFrameEndsTheConnectAndTheStreamWithoutTheHandshake) {
    // While connecting: the read window ends with the close frame, long before its 12 s.
    {
        json without_accounts = {{"websocket", {{"*", json::array()}}},
                                 {"faults", {{"websocket", {{"close_frame_after_ms", 100}}}}}};
        start(without_accounts);
        Timings timings = timings_;
        timings.accounts_window = Timings{}.accounts_window;
        auto session = dxtrade::connect(config_, timings);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().display(),
                  "WebSocket error: no account data arrived: the platform closed the stream");
        EXPECT_TRUE(logged("ws_end", "client left after the close frame"));
    }
    // While streaming: the stream ends at the close frame, no stall is reported.
    {
        start({{"faults", {{"websocket", {{"close_frame_after_ms", 1500}}}}}});
        timings_.ping_after = 60s;
        BrokerSession session = connect();
        auto started = std::move(*session.streamer).start();
        ASSERT_TRUE(started);
        const auto events = events_until_the_end(started->events);
        ASSERT_TRUE(events) << "the stream never ended";
        EXPECT_TRUE(link_notices(*events).empty());
        EXPECT_TRUE(logged("ws_end", "client left after the close frame"));
    }
}

// The desk's order that fills while the client is away, and a script that sends the desk's
// book after the account data.
json away_fill_desk() {
    const json order = {{"orderId", 9001},         {"orderChainId", 9001},
                        {"orderCode", "SIM-9001"}, {"clientOrderId", "gwt-uid-1234-x"},
                        {"type", "LIMIT"},         {"instrument", "AAPL"},
                        {"side", "BUY"},           {"timeInForce", "DAY"},
                        {"quantity", 5},           {"filledQuantity", 0},
                        {"remainingQuantity", 5},  {"limitPrice", 190.5},
                        {"status", "WORKING"},     {"finalStatus", false}};
    const json position = {{"uid", "u1"},
                           {"accountId", "PAPER-1"},
                           {"positionKey", {{"instrumentId", 11}, {"positionCode", "P-AAPL"}}},
                           {"quantity", 10},
                           {"costBasis", 190.0},
                           {"symbol", "AAPL"}};
    return {{"orders", {order}}, {"positions", {position}}, {"fill_while_away", {9001}}};
}

TEST_F(LongLived, ReconnectAfterADropReusesTheSessionAndSeesWhatHappenedMeanwhile) {
    json scenario = json::parse(dxtest::read_file(fs::path(SCENARIO_DIR) / "paper.json"));
    json script = scenario["websocket"]["*"];
    script.push_back({{"delay_ms", 20}, {"trading_snapshot", true}});
    dxtest::Simulator& sim = start(
        {{"websocket", {{"*", script}}},
         {"trading", away_fill_desk()},
         {"faults", {{"websocket", {{"drop_after_ms", 1500}, {"times", 1}, {"drop_all", true}}}}}});
    BrokerSession first = connect_until_dropped();
    ASSERT_EQ(first.state.orders.size(), 1u);
    EXPECT_EQ(first.state.orders[0].status, "WORKING");

    ::testing::internal::CaptureStderr();
    auto again = connectors::reconnect(config_, timings_, *first.handle);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_THAT(log, HasSubstr("[connect] Reusing the session of the previous connection\n"));

    // No second login: the second upgrade carries the first one's cookies, the account
    // switch the same CSRF token.
    EXPECT_EQ(sim.requests_to("/api/auth/login").size(), 1u);
    const auto upgrades = sim.records_of("ws_handshake");
    ASSERT_EQ(upgrades.size(), 2u);
    EXPECT_EQ(cookie_parts(upgrades[1]),
              (std::set<std::string>{"JSESSIONID=auth-1", "lang=en", "SWITCH=s1"}));
    const auto switches = sim.requests_to("/api/accounts/switch");
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(dxtest::header(switches[1], "X-CSRF-Token"), "csrf-it-42");

    // The order filled while no WebSocket was open: the new snapshot says so.
    ASSERT_EQ(sim.records_of("filled_while_away").size(), 1u);
    ASSERT_EQ(again->state.orders.size(), 1u);
    EXPECT_EQ(again->state.orders[0].status, "FILLED");
    EXPECT_EQ(again->state.orders[0].filledQuantity, 5.0);
    ASSERT_EQ(again->state.positions.size(), 1u);
    EXPECT_EQ(again->state.positions[0].quantity, 15.0);
}

TEST_F(LongLived, ReconnectLogsInAgainWhenThePlatformRefusesTheSession) {
    struct Case {
        std::string name;
        json changes;
        std::string why;
    };
    const json dropped_once = {{"drop_after_ms", 1500}, {"times", 1}};
    const auto refusing = [&](const json& refusal) {
        json fault = dropped_once;
        fault["refuse_session"] = refusal;
        return json{{"faults", {{"websocket", fault}}}};
    };
    json switch_refused = {{"faults", {{"websocket", dropped_once}}},
                           {"switch", json::array({json::object(), {{"status", 401}}})}};
    const Case cases[] = {
        {"Upgrade401", refusing(401), "the WebSocket upgrade answered HTTP 401"},
        {"Upgrade403", refusing(403), "the WebSocket upgrade answered HTTP 403"},
        {"LoginPage", refusing("login_page"), "the WebSocket upgrade answered with the login page"},
        {"Switch401", switch_refused, "the account switch answered HTTP 401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dxtest::Simulator& sim = start(c.changes);
        BrokerSession first = connect_until_dropped();

        ::testing::internal::CaptureStderr();
        auto again = connectors::reconnect(config_, timings_, *first.handle);
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_THAT(log, HasSubstr("[connect] The platform refused the session (" + c.why +
                                   "): logging in again\n"));
        // One fresh login, and the session it made is the one the new upgrade carries.
        EXPECT_EQ(sim.requests_to("/api/auth/login").size(), 2u);
        const auto upgrades = sim.records_of("ws_handshake");
        ASSERT_FALSE(upgrades.empty());
        EXPECT_THAT(dxtest::header(upgrades.back(), "Cookie"), HasSubstr("JSESSIONID=auth-1"));
        EXPECT_EQ(again->state.current_account_id(), "PAPER-1");
    }
}

TEST_F(LongLived, WhatRetryingCannotMendIsPermanentWhatTheNetworkBrokeIsNot) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> secrets;
        Error::Kind kind;
        bool permanent;
    };
    const Case cases[] = {
        {"WrongPassword",
         {{"username", "it-user"}, {"password", "wrong"}},
         Error::Kind::Login,
         true},
        {"NoPassword", {{"username", "it-user"}}, Error::Kind::Config, true},
        {"PasswordNotUtf8",
         {{"username", "it-user"}, {"password", "\xff"}},
         Error::Kind::Config,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(
            {{"faults",
              {{"websocket", {{"drop_after_ms", 1500}, {"times", 1}, {"refuse_session", 401}}}}}});
        BrokerSession first = connect_until_dropped();
        const auto& handle = dynamic_cast<const dxtrade::DxTradeHandle&>(*first.handle);
        tarnwick::testing::MemoryStore store;
        store.secrets = c.secrets;
        ::testing::internal::CaptureStderr();
        auto again = dxtrade::reconnect(config_, store, timings_, handle);
        ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind(), c.kind) << again.error().display();
        EXPECT_EQ(again.error().permanent(), c.permanent);
    }

    // The platform gone: the reuse fails on the network, and so does a fresh login.
    start(json::object());
    BrokerSession session = connect();
    sim_.reset();
    ::testing::internal::CaptureStderr();
    auto unreachable = connectors::reconnect(config_, timings_, *session.handle);
    auto fresh = dxtrade::connect(config_, timings_);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(unreachable);
    EXPECT_FALSE(unreachable.error().permanent()) << unreachable.error().display();
    ASSERT_FALSE(fresh);
    EXPECT_FALSE(fresh.error().permanent()) << fresh.error().display();
}

}  // namespace
