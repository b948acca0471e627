// run_probe_history on a session of fakes: events already queued when the stream starts
// are drained before the request, the ones after it are printed and counted, and the two
// failure exits. The fake stream ends right after the request, so no test waits ten seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "tests/support/fake_broker.hpp"
#include "cli/probe_history.hpp"

namespace tarnwick::cli {
namespace {

using tarnwick::fakes::FakeBroker;
using ::testing::HasSubstr;
using ::testing::Not;

// One string serves as the prefix that requests() counts by and as the key under which the tests
// give the fake its later events, its end and its failure, so all of these must keep using the
// same constant.
constexpr const char* kRequest = "request_order_history";

// Matches by prefix, so a recorded call that has more text after the request name still counts.
std::size_t requests(const FakeBroker& broker) {
    return std::count_if(broker.calls.begin(), broker.calls.end(),
                         [](const std::string& call) { return call.starts_with(kRequest); });
}

// The id doubles as the chain id, which is why the handshake line for order 9 ends in chain=9.
Order order(const std::string& id, std::optional<std::string> instrument = std::nullopt) {
    Order o;
    o.orderId = id;
    o.orderChainId = id;
    o.instrument = std::move(instrument);
    o.status = "WORKING";
    return o;
}

struct ProbeRun {
    int exit_code;
    std::string out;
    std::string err;
};

// The fake stream ends right after the history request.
ProbeRun run_probe(const std::shared_ptr<FakeBroker>& broker, std::vector<Order> handshake = {}) {
    broker->end_after = kRequest;
    AppState state;
    state.orders = std::move(handshake);
    BrokerSession session = tarnwick::fakes::fake_session(broker, std::move(state));
    std::ostringstream out;
    std::ostringstream err;
    // The probe's output is read from the process-wide std::cout and std::cerr, so their buffers
    // are swapped just for the length of the call.
    auto* old_out = std::cout.rdbuf(out.rdbuf());
    auto* old_err = std::cerr.rdbuf(err.rdbuf());
    const int code = run_probe_history(session);
    // Both streams need their own buffers back before out and err are destroyed, or later tests
    // would write through dangling pointers.
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    return {code, out.str(), err.str()};
}

TEST(ProbeHistoryRun, QueuedEventsAreDrainedOnlyLaterOnesArePrinted) {
    auto stream = std::make_shared<FakeBroker>();
    stream->at_start = {event::Orders{"A1", {order("1"), order("2")}}, event::Heartbeat{},
                        event::PriceUpdate{}, event::Orders{"A1", {}}};
    // Three events follow the request, yet std::cerr shows one other-event line for them: the
    // orders event goes to std::cout, and one of the other two passes without a line.
    stream->after[kRequest] = {event::Heartbeat{}, event::Orders{"A1", {order("3", "AAPL")}},
                               event::DepthUpdate{}};
    // The second handshake order has no field set, so its line shows a question mark for
    // instrument, status and chain.
    const ProbeRun run = run_probe(stream, {order("9", "MSFT"), Order{}});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(requests(*stream), 1u);
    EXPECT_THAT(run.err, ::testing::StartsWith("Orders from WS handshake: 2\n"
                                               "  [handshake] MSFT WORKING chain=9\n"
                                               "  [handshake] ? ? chain=?\n"
                                               "[pre-POST ws] got 2 orders\n"
                                               "[pre-POST ws] got 0 orders\n"
                                               "POST /api/orders/historyToOrders from="));
    EXPECT_TRUE(
        run.err.ends_with("POST sent, listening for WS response...\n"
                          "[ws] other event: Discriminant(10)\n"
                          "[ws] disconnected\n"))
        << run.err;
    // Only the order that came after the request is printed and counted.
    EXPECT_THAT(run.out, ::testing::StartsWith("=== ORDERS event: account=A1 count=1 ===\n{\n"));
    EXPECT_THAT(run.out, HasSubstr("\"orderId\": \"3\""));
    EXPECT_THAT(run.out, Not(HasSubstr("\"orderId\": \"1\"")));
    // The total is 1 although five orders went through the run: two came with the handshake and
    // two were drained before the request.
    EXPECT_TRUE(run.out.ends_with("}\nTotal orders received: 1\n")) << run.out;
}

TEST(ProbeHistoryRun, FailuresExitWithStatusOne) {
    auto no_stream = std::make_shared<FakeBroker>();
    // With no stream there is nothing to listen on, so the probe must give up before it sends the
    // request.
    no_stream->start_failure = Error::websocket("socket gone");
    const ProbeRun start_failed = run_probe(no_stream);
    EXPECT_EQ(start_failed.exit_code, 1);
    EXPECT_EQ(
        start_failed.err,
        "Orders from WS handshake: 0\nFailed to start WS stream: WebSocket error: socket gone\n");
    EXPECT_EQ(start_failed.out, "");
    EXPECT_EQ(requests(*no_stream), 0u);

    auto refused = std::make_shared<FakeBroker>();
    // Here the stream starts and the request itself fails. Only the end of the text is compared,
    // because the line before it holds a range that changes from run to run.
    refused->failures.emplace(kRequest, Error::http("HTTP 500 from x: down"));
    const ProbeRun post_failed = run_probe(refused);
    EXPECT_EQ(post_failed.exit_code, 1);
    EXPECT_TRUE(post_failed.err.ends_with(")\nPOST failed: HTTP error: HTTP 500 from x: down\n"))
        << post_failed.err;
    EXPECT_EQ(post_failed.out, "");
}

}  // namespace
}  // namespace tarnwick::cli
