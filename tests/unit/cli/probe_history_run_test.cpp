// run_probe_history on a session of fakes: events already queued when the stream starts
// are drained before the request, the ones after it are printed and counted, and the two
// failure exits. The fake stream ends right after the request, so no test waits ten seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "probe_history.hpp"

namespace tarnwick::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What the fakes share: the channel's sender (handed over by the streamer) and the events
// the history request puts on the stream before the stream ends.
struct FakeStream {
    std::vector<BrokerEvent> queued_at_start;
    std::vector<BrokerEvent> after_request;
    std::optional<Error> start_error;
    std::optional<Error> request_error;
    std::optional<Sender<BrokerEvent>> sender;
    int requests = 0;
};

class FakeStreamer final : public BrokerStreamer {
public:
    explicit FakeStreamer(std::shared_ptr<FakeStream> stream) : stream_(std::move(stream)) {}
    Result<StreamStart> start() && override {
        if (stream_->start_error) return fail(*stream_->start_error);
        auto [sender, receiver] = make_channel<BrokerEvent>();
        for (auto& event : stream_->queued_at_start) sender.send(event);
        stream_->sender.emplace(std::move(sender));
        return StreamStart{std::move(receiver), {}};
    }

private:
    std::shared_ptr<FakeStream> stream_;
};

class FakeHandle final : public BrokerHandle {
public:
    explicit FakeHandle(std::shared_ptr<FakeStream> stream) : stream_(std::move(stream)) {}
    Result<void> request_order_history(std::int64_t, std::int64_t) const override {
        ++stream_->requests;
        if (stream_->request_error) return fail(*stream_->request_error);
        for (auto& event : stream_->after_request) stream_->sender->send(event);
        stream_->sender.reset();  // the stream ends
        return {};
    }

    Result<std::string> place_order(const std::string&, const std::string&, double,
                                    const std::string&, std::optional<double>,
                                    std::optional<double>, const std::string&,
                                    const std::optional<std::string>&,
                                    const std::optional<std::string>&) const override {
        return unused();
    }
    Result<std::string> cancel_order(const std::string&, const std::string&) const override {
        return unused();
    }
    Result<std::string> close_position(const std::string&, const std::string&) const override {
        return unused();
    }
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) const override {
        return unused();
    }
    Result<Instrument> get_instrument_info(const std::string&) const override { return unused(); }
    Result<void> switch_account(const std::string&) const override { return unused(); }
    std::string_view broker_name() const override { return "fake"; }

private:
    static std::unexpected<Error> unused() { return fail(Error::io("not used by the probe")); }
    std::shared_ptr<FakeStream> stream_;
};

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

ProbeRun run_probe(const std::shared_ptr<FakeStream>& stream, std::vector<Order> handshake = {}) {
    BrokerSession session;
    session.state.orders = std::move(handshake);
    session.handle = std::make_shared<FakeHandle>(stream);
    session.streamer = std::make_unique<FakeStreamer>(stream);
    std::ostringstream out;
    std::ostringstream err;
    auto* old_out = std::cout.rdbuf(out.rdbuf());
    auto* old_err = std::cerr.rdbuf(err.rdbuf());
    const int code = run_probe_history(session);
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    return {code, out.str(), err.str()};
}

TEST(ProbeHistoryRun, QueuedEventsAreDrainedOnlyLaterOnesArePrinted) {
    auto stream = std::make_shared<FakeStream>();
    stream->queued_at_start = {event::Orders{"A1", {order("1"), order("2")}}, event::Heartbeat{},
                               event::PriceUpdate{}, event::Orders{"A1", {}}};
    stream->after_request = {event::Heartbeat{}, event::Orders{"A1", {order("3", "AAPL")}},
                             event::DepthUpdate{}};
    const ProbeRun run = run_probe(stream, {order("9", "MSFT"), Order{}});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(stream->requests, 1);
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
    EXPECT_TRUE(run.out.ends_with("}\nTotal orders received: 1\n")) << run.out;
}

TEST(ProbeHistoryRun, FailuresExitWithStatusOne) {
    auto no_stream = std::make_shared<FakeStream>();
    no_stream->start_error = Error::websocket("socket gone");
    const ProbeRun start_failed = run_probe(no_stream);
    EXPECT_EQ(start_failed.exit_code, 1);
    EXPECT_EQ(
        start_failed.err,
        "Orders from WS handshake: 0\nFailed to start WS stream: WebSocket error: socket gone\n");
    EXPECT_EQ(start_failed.out, "");
    EXPECT_EQ(no_stream->requests, 0);

    auto refused = std::make_shared<FakeStream>();
    refused->request_error = Error::http("HTTP 500 from x: down");
    const ProbeRun post_failed = run_probe(refused);
    EXPECT_EQ(post_failed.exit_code, 1);
    EXPECT_TRUE(post_failed.err.ends_with(")\nPOST failed: HTTP error: HTTP 500 from x: down\n"))
        << post_failed.err;
    EXPECT_EQ(post_failed.out, "");
}

}  // namespace
}  // namespace tarnwick::cli
