// What an IBKR order or cancel that fails says about its delivery ("not sent" only when it
// provably did not leave), and how long a cancel waits for TWS's confirmation: the caller's
// answer limit, else Timings::cancel_wait.
#include <gtest/gtest.h>

#include "tests/integration/ibkr/order_test_support.hpp"

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;
using ibkr_test::Session;
using nlohmann::json;
using tws_test::SimProcess;
using Delivery = Error::Delivery;

// Tables of orders and cancels run against simulated TWS processes, one new simulator and session
// per row. One test holds the delivery an error claims against the number of orders and cancels
// that TWS received; the other checks which of two limits bounds the wait for a cancel's
// confirmation. Each row states its changes to the shipped two-account scenario, and these replace
// whole top-level entries, so a row that sets "faults" sets all of them. Both tests cancel order
// 77, through either the typed call or the documented one.
json two_accounts_with(const json& changes) {
    json scenario = tws_test::load_shipped_scenario("two-accounts.json");
    // A row's {} becomes a JSON null, which update() would reject with an exception; such a row
    // runs the scenario as shipped.
    if (!changes.is_null()) scenario.update(changes);
    return scenario;
}

// Order 77 is the working order on DU111 in this scenario. Without an argument the request carries
// no limit, and the wait falls back to Timings::cancel_wait.
CancelRequest cancel_77(std::optional<std::chrono::milliseconds> answer_limit = std::nullopt) {
    CancelRequest request;
    request.account_id = "DU111";
    request.order_id = "77";
    request.answer_limit = answer_limit;
    return request;
}

// How the connection stands when the operation starts: untouched, closed by the session's own
// disconnect(), or closed by TWS after a first order.
enum class Before { nothing, disconnected, tws_dropped };
enum class Operation { place, place_zero_shares, cancel, cancel_bad_id };

struct DeliveryCase {
    const char* name;
    json scenario_changes;
    Before before;
    Operation operation;
    // The full display() text, including its "config error: " or "invalid input: " prefix. Empty
    // means that the wording is not fixed and only the not-connected phrase is looked for.
    const char* error;
    Delivery delivery;
    // Counts the order that provokes the drop as well, so the tws_dropped rows expect 1 although
    // the operation under test sends nothing.
    std::size_t placed;     // placeOrder TWS received in all
    std::size_t cancelled;  // cancelOrder TWS received
};

Result<OrderAck> run(Session& session, Operation operation) {
    OrderRequest order = ibkr_test::buy_one();
    switch (operation) {
        case Operation::place:
            return session.handle->place(order);
        case Operation::place_zero_shares:
            order.quantity = 0.0;
            return session.handle->place(order);
        case Operation::cancel:
            // The row that is never confirmed expects "within 0.2 s", which comes from this limit.
            return session.handle->cancel(cancel_77(200ms));
        case Operation::cancel_bad_id: {
            // Needs no answer limit: the id is refused before there is anything to wait for.
            CancelRequest request = cancel_77();
            request.order_id = "x77";
            return session.handle->cancel(request);
        }
    }
    // Every enumerator returns inside the switch; this gives the function a result for any other
    // value.
    return fail(Error::invalid_input("no such operation"));
}

std::vector<DeliveryCase> delivery_cases() {
    // The simulator closes the connection once it has an order, so the rows using this need one
    // placed beforehand.
    const json dropping = {{"faults", {{"drop_after_place_order", true}}}};
    return {
        {"an order TWS would refuse",
         {},
         Before::nothing,
         Operation::place_zero_shares,
         "invalid input: Invalid quantity: 0",
         Delivery::not_sent,
         0,
         0},
        {"a cancel of an id that is none",
         {},
         Before::nothing,
         Operation::cancel_bad_id,
         "invalid input: Invalid order ID: x77",
         Delivery::not_sent,
         0,
         0},
        {"an order after disconnect",
         {},
         Before::disconnected,
         Operation::place,
         "config error: IBKR client disconnected",
         Delivery::not_sent,
         0,
         0},
        {"a cancel after disconnect",
         {},
         Before::disconnected,
         Operation::cancel,
         "config error: IBKR client disconnected",
         Delivery::not_sent,
         0,
         0},
        {"an order once TWS dropped the connection", dropping, Before::tws_dropped,
         Operation::place, "", Delivery::not_sent, 1, 0},
        {"a cancel once TWS dropped the connection", dropping, Before::tws_dropped,
         Operation::cancel, "", Delivery::not_sent, 1, 0},
        {"a cancel TWS takes and never confirms",
         {{"faults", {{"unconfirmed_cancels", true}}}},
         Before::nothing,
         Operation::cancel,
         "config error: Cancel of order 77 not confirmed within 0.2 s",
         Delivery::maybe_sent,
         0,
         1},
        {"a cancel whose connection ends before its confirmation",
         {{"on_cancel_order", {{"77", json::parse(R"([{"type": "order_status", "orderId": 77,
                                    "status": "PendingCancel"}, {"type": "close"}])")}}}},
         Before::nothing,
         Operation::cancel,
         "config error: Cancel of order 77 not confirmed: the connection to TWS/Gateway ended",
         Delivery::maybe_sent,
         0,
         1},
    };
}

TEST(IbkrDelivery, OnlyWhatProvablyDidNotLeaveIsNotSent) {
    const char* not_connected = "not connected to TWS/Gateway";
    for (const auto& c : delivery_cases()) {
        SCOPED_TRACE(c.name);
        SimProcess sim(two_accounts_with(c.scenario_changes), 30.0);
        Session session(sim);
        if (c.before == Before::disconnected) session.handle->disconnect();
        if (c.before == Before::tws_dropped) {
            // This order has to succeed: it arrives before the drop and is the one counted in
            // c.placed.
            ASSERT_TRUE(session.handle->place(ibkr_test::buy_one()));
            // The session must have noticed the end before the operation runs. Otherwise the
            // request might still be written to the closing connection, and not_sent could no
            // longer be expected.
            ASSERT_TRUE(session.ended_within(5s));
        }
        auto result = run(session, c.operation);
        ASSERT_FALSE(result);
        const std::string text = result.error().display();
        if (*c.error) {
            EXPECT_EQ(text, c.error);
        } else {
            // Refused by the closed connection, before any byte was written.
            EXPECT_NE(text.find(not_connected), std::string::npos) << text;
        }
        EXPECT_EQ(result.error().delivery(), c.delivery);
        // Requests are counted only after every connection has ended. Nothing more can arrive
        // then, so a count of 0 proves that the request did not reach TWS. In the disconnected
        // rows this is a second disconnect, which does no harm.
        session.handle->disconnect();
        ASSERT_TRUE(ibkr_test::all_connections_ended(sim));
        EXPECT_EQ(ibkr_test::received_orders(sim, 0).size(), c.placed);
        EXPECT_EQ(ibkr_test::received_cancels(sim, 0).size(), c.cancelled);
    }
}

// Declared ahead because the test uses the helper before its definition; a reference parameter
// needs no complete type.
struct WaitCase;
Result<std::string> cancel_through(const BrokerHandle& handle, const WaitCase& c);

struct WaitCase {
    const char* name;
    json scenario_changes;
    // Takes precedence over cancel_wait whether it is shorter or longer.
    std::optional<std::chrono::milliseconds> answer_limit;
    std::chrono::milliseconds cancel_wait;
    bool documented;    // through cancel_order, which always waits cancel_wait
    const char* error;  // empty: confirmed
};

TEST(IbkrCancelWait, HonoursTheCallersLimitElseCancelWait) {
    const json unconfirmed = {{"faults", {{"unconfirmed_cancels", true}}}};
    // PendingCancel comes first and Cancelled only after the delay. PendingCancel alone must not
    // count as a confirmation: with a delay of 1500 ms and a limit of 300 ms the cancel has to
    // fail.
    const auto confirmed_after = [](int ms) {
        json steps = json::parse(R"([{"type": "order_status", "orderId": 77,
                                      "status": "PendingCancel"},
                                     {"type": "order_status", "orderId": 77,
                                      "status": "Cancelled"}])");
        steps[1]["delay_ms"] = ms;
        return json{{"on_cancel_order", {{"77", steps}}}};
    };
    // The limits are set far apart so that the wrong one shows. A confirmation after 400 ms with a
    // caller's limit of 5 s and a cancel_wait of 100 ms must succeed; taking the smaller of the
    // two would give up at 100 ms.
    const WaitCase cases[] = {
        {"confirmed at once", {}, 5s, 30s, false, ""},
        {"never confirmed: the caller's limit", unconfirmed, 200ms, 30s, false,
         "Cancel of order 77 not confirmed within 0.2 s"},
        {"never confirmed, no limit given: cancel_wait", unconfirmed, std::nullopt, 300ms, false,
         "Cancel of order 77 not confirmed within 0.3 s"},
        {"confirmed after the caller's limit", confirmed_after(1500), 300ms, 30s, false,
         "Cancel of order 77 not confirmed within 0.3 s"},
        {"confirmed within the caller's limit, after cancel_wait", confirmed_after(400), 5s, 100ms,
         false, ""},
        {"cancel_order, never confirmed: cancel_wait", unconfirmed, std::nullopt, 300ms, true,
         "Cancel of order 77 not confirmed within 0.3 s"},
        {"cancel_order, confirmed", {}, std::nullopt, 5s, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim(two_accounts_with(c.scenario_changes), 30.0);
        Timings timings;
        timings.cancel_wait = c.cancel_wait;
        Session session(ibkr_test::config_for(sim), timings);
        const auto started = std::chrono::steady_clock::now();
        const auto answer = cancel_through(*session.handle, c);
        const auto waited = std::chrono::steady_clock::now() - started;
        if (*c.error) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), Error::config(c.error).with_delivery(Delivery::maybe_sent));
            // Only a lower bound is timed, so a slow machine does not fail the test. For the typed
            // call the caller's 200 ms wins over a cancel_wait of 30 s, and a row without a limit
            // uses its cancel_wait of 300 ms.
            EXPECT_GE(waited,
                      c.documented ? c.cancel_wait : c.answer_limit.value_or(c.cancel_wait));
        } else {
            ASSERT_TRUE(answer) << answer.error().display();
            EXPECT_EQ(*answer, "Order 77 cancelled");
        }
        // Confirmed or given up, the cancel is expected at TWS once; running out of time does not
        // send it again.
        EXPECT_EQ(ibkr_test::received_cancels(sim, 1), std::vector<std::string>{"77"});
    }
}

// The cancel through the typed call or the documented one; the answer text either way.
Result<std::string> cancel_through(const BrokerHandle& handle, const WaitCase& c) {
    if (c.documented) return handle.cancel_order("DU111", "77");
    auto ack = handle.cancel(cancel_77(c.answer_limit));
    if (!ack) return fail(std::move(ack.error()));
    // These are EXPECT checks because gtest's fatal ASSERT macros need a function returning void.
    // The request named the order by order_id alone, and the client order id in the answer stays
    // empty.
    EXPECT_EQ(ack->order_id, "77");
    EXPECT_EQ(ack->client_order_id, "");
    return std::move(ack->answer);
}

}  // namespace
