// IbkrHandle's operations against the TWS simulator: what goes out for orders and cancels,
// what is refused before anything is sent, symbol search, contract details, positions and
// orders on demand, and the state after disconnect.
#include "ibkr/handle.hpp"

#include <gtest/gtest.h>

#include "ibkr/connect.hpp"
#include "tests/integration/ibkr/ibkr_test_support.hpp"

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;
using nlohmann::json;
using tws_test::SimProcess;

// Every test calls a BrokerHandle obtained from a full connect to a simulated TWS and checks both
// ends: the value or error returned and, where messages matter, what the simulator logged as
// received. The scenario joins the account data of one shipped file with the lookup answers of
// another and scripts cancel replies by order id, so the id chosen decides how a cancel ends. The
// fixture gives each test its own simulator and session, so one that loses its connection leaves
// the others untouched. Inside a test the order of calls matters, because connection, current
// account and log carry over.
json handle_scenario() {
    json s = tws_test::load_shipped_scenario("ibkr_reports.json");
    s["on_place_order"] = json::array();  // orders are only logged
    // 43 can no longer be cancelled: TWS answers with a notice only. 45: TWS goes away.
    s["on_cancel_order"] = json::parse(R"({
      "43": [{"type": "error", "id": 43, "errorCode": 10148,
              "errorString": "OrderId 43 that needs to be cancelled cannot be cancelled"}],
      "45": [{"type": "order_status", "orderId": 45, "status": "PendingCancel"},
             {"type": "close", "delay_ms": 100}]
    })");
    s["contract_details"] = tws_test::load_shipped_scenario("basic.json")["contract_details"];
    s["symbol_samples"] = tws_test::load_shipped_scenario("basic.json")["symbol_samples"];
    return s;
}

// A short cancel wait, so the unconfirmed cancel below ends quickly.
Timings short_cancel_wait() {
    Timings t;
    // The text "within 0.3 s" and the lower time bound in the CancelOrder test both follow from
    // this value and have to change with it.
    t.cancel_wait = 300ms;
    return t;
}

class IbkrHandleOps : public testing::Test {
protected:
    void SetUp() override {
        auto connected = ibkr::connect(ibkr_test::config_for(sim), short_cancel_wait());
        // A fatal failure here makes gtest skip the test body, so the tests can use handle without
        // a null check.
        ASSERT_TRUE(connected) << connected.error().display();
        session.emplace(std::move(*connected));
        handle = session->handle;
    }
    Result<std::string> place(const std::string& side, const std::string& type,
                              std::optional<double> limit, const std::string& tif) {
        // Fixes what the order table does not vary. The checks on the sent orders show what
        // becomes of two of these values: 1.0 is not sent as auxPrice, which stays empty, and
        // conId goes out as 0, not 265598.
        return handle->place_order("AAPL", side, 10, type, limit, 1.0, tif, "OPEN", "265598");
    }

    // Declared first because SetUp needs its address and because members are destroyed in reverse
    // order: handle and session are released while the simulator still exists.
    SimProcess sim{handle_scenario(), 30.0};
    std::optional<BrokerSession> session;
    std::shared_ptr<BrokerHandle> handle;
};

TEST_F(IbkrHandleOps, PlaceOrderSendsOnlyValidOrders) {
    // The order as TWS receives it: LIMIT turns into LMT and MARKET into MKT. A MARKET order asked
    // for with FOK is expected to go out as DAY, while LIMIT orders keep GTC and IOC. A limit of
    // 0.0 counts as given and is sent as "0"; only an absent one makes a LIMIT order invalid.
    struct Sent {
        const char* action;
        const char* order_type;
        const char* lmt_price;  // as logged; "" when not sent
        const char* tif;
    };
    struct Case {
        const char* side;
        const char* type;
        std::optional<double> limit;
        const char* tif;
        std::optional<Sent> sent;  // absent: refused with `error`
        const char* error;
    } cases[] = {
        {"BUY", "LIMIT", 190.5, "GTC", Sent{"BUY", "LMT", "190.5", "GTC"}, nullptr},
        {"SELL", "MARKET", std::nullopt, "FOK", Sent{"SELL", "MKT", "", "DAY"}, nullptr},
        {"BUY", "LIMIT", 0.0, "IOC", Sent{"BUY", "LMT", "0", "IOC"}, nullptr},
        {"SELL", "MARKET", std::nullopt, "DAY", Sent{"SELL", "MKT", "", "DAY"}, nullptr},
        {"Buy", "MARKET", std::nullopt, "DAY", std::nullopt,
         "Invalid side: Buy (expected BUY or SELL)"},
        {"sell", "MARKET", std::nullopt, "DAY", std::nullopt,
         "Invalid side: sell (expected BUY or SELL)"},
        {"", "MARKET", std::nullopt, "DAY", std::nullopt, "Invalid side:  (expected BUY or SELL)"},
        {"BUY", "STOP_MARKET", std::nullopt, "DAY", std::nullopt,
         "Unsupported order type: STOP_MARKET"},
        {"BUY", "market", std::nullopt, "DAY", std::nullopt, "Unsupported order type: market"},
        {"BUY", "LIMIT", std::nullopt, "DAY", std::nullopt,
         "Limit price required for LIMIT orders"},
    };
    std::vector<Sent> expected;
    // The first order id expected in this session, also the base of the check on the log below. It
    // advances for accepted orders only, so the four valid rows take 500 to 503.
    int next_id = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.side) + " " + c.type);
        auto result = place(c.side, c.type, c.limit, c.tif);
        if (c.sent) {
            ASSERT_TRUE(result) << result.error().display();
            EXPECT_EQ(*result, "Order " + std::to_string(next_id++) + " submitted");
            // Kept in the order of submission, since the log is compared with it by index.
            expected.push_back(*c.sent);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), Error::invalid_input(c.error));
        }
    }
    // An order may reach the simulator's log after place_order has returned, hence the wait.
    // Comparing with >= lets the wait finish even with a surplus order, which the exact size check
    // then reports.
    ASSERT_TRUE(sim.wait_for([&](const std::vector<json>&) {
        return sim.requests("place_order").size() >= expected.size();
    }));
    auto sent = sim.requests("place_order");
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Logged fields are text, numbers included, so a quantity of 10 is compared as "10".
        const json& f = sent[i]["fields"];
        EXPECT_EQ(f["orderId"], std::to_string(500 + i));
        EXPECT_EQ(f["symbol"], "AAPL");
        EXPECT_EQ(f["secType"], "STK");
        EXPECT_EQ(f["exchange"], "SMART");
        EXPECT_EQ(f["currency"], "USD");
        EXPECT_EQ(f["conId"], "0");
        EXPECT_EQ(f["totalQuantity"], "10");
        // No argument of place_order names an account; with none configured either, the order is
        // expected on DU111.
        EXPECT_EQ(f["account"], "DU111");
        EXPECT_EQ(f["action"], expected[i].action);
        EXPECT_EQ(f["orderType"], expected[i].order_type);
        EXPECT_EQ(f["lmtPrice"], expected[i].lmt_price);
        EXPECT_EQ(f["tif"], expected[i].tif);
        EXPECT_EQ(f["auxPrice"], "") << "the stop price is not used";
    }
}

// Order ids 42 and -2147483648 have no scripted reply of their own and are confirmed, 43 is never
// confirmed, and 45 costs the connection. Anything that needs a live TWS has to come before the
// cancel of 45.
TEST_F(IbkrHandleOps, CancelOrder) {
    // A leading plus is accepted and dropped: the answer and the orderId sent both read 42.
    EXPECT_EQ(handle->cancel_order("ignored", "+42"), "Order 42 cancelled");
    // An id has to be, as a whole, a decimal number that fits a signed 32-bit integer. 2147483648
    // is one above the maximum and refused, while the minimum, -2147483648, is accepted below.
    for (const char* bad : {" 42", "42a", "2147483648", "", "+", "-", "4 2", "0x2A"}) {
        EXPECT_EQ(handle->cancel_order("DU111", bad).error(),
                  Error::invalid_input(std::string("Invalid order ID: ") + bad));
    }
    EXPECT_EQ(handle->cancel_order("DU111", "-2147483648"), "Order -2147483648 cancelled");
    // The log can be read without waiting, because both valid cancels were confirmed and so had
    // already reached the simulator.
    auto sent = sim.requests("cancel_order");
    ASSERT_EQ(sent.size(), 2u);  // nothing went out for the invalid ids
    EXPECT_EQ(sent[0]["fields"]["orderId"], "42");
    EXPECT_EQ(sent[0]["fields"]["manualOrderCancelTime"], "");

    // Only a notice, and the reply stream stays open: the wait is bounded.
    auto started = std::chrono::steady_clock::now();
    auto unconfirmed = handle->cancel_order("DU111", "43");
    auto waited = std::chrono::steady_clock::now() - started;
    // The request did leave, and the 10148 notice counts neither as a confirmation nor as a
    // refusal, so the delivery stays open.
    EXPECT_EQ(unconfirmed.error(), Error::config("Cancel of order 43 not confirmed within 0.3 s")
                                       .with_delivery(Error::Delivery::maybe_sent));
    EXPECT_GE(waited, 300ms);

    // The reply stream ends (TWS closed the connection) without a confirmation: the cancel
    // may or may not have been carried out.
    EXPECT_EQ(handle->cancel_order("DU111", "45").error(),
              Error::config("Cancel of order 45 not confirmed: the connection to TWS/Gateway ended")
                  .with_delivery(Error::Delivery::maybe_sent));

    // With TWS gone, the lookups report the client's failure.
    auto details = handle->get_instrument_info("AAPL");
    ASSERT_FALSE(details);
    // The handle still holds its client here, so the failure carries the lookup's own prefix.
    // After disconnect() the same call gives the plain "IBKR client disconnected".
    EXPECT_TRUE(details.error().text().starts_with("Contract details failed: "))
        << details.error().text();
    auto search = handle->search_symbol("AAP");
    ASSERT_FALSE(search);
    EXPECT_TRUE(search.error().text().starts_with("Symbol search failed: "))
        << search.error().text();
}

TEST_F(IbkrHandleOps, LookupsAndSnapshotsOnDemand) {
    auto found = handle->search_symbol("AAP");
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0],
              (SymbolSuggest{std::nullopt, "265598", "AAPL", "APPLE INC", "Stock", "NASDAQ"}));
    EXPECT_EQ((*found)[1].name, "AAP");
    EXPECT_FALSE((*found)[1].description);
    // A search without matches succeeds with an empty list, whereas get_instrument_info reports an
    // unknown symbol as an error.
    EXPECT_EQ(handle->search_symbol("ZZZ")->size(), 0u);

    auto aapl = handle->get_instrument_info("AAPL");
    ASSERT_TRUE(aapl) << aapl.error().display();
    EXPECT_EQ(aapl->id, "265598");
    EXPECT_EQ(aapl->description, "APPLE INC");
    EXPECT_EQ(aapl->type, "Stock");
    EXPECT_EQ(aapl->currency, "USD");
    EXPECT_EQ(aapl->priceIncrement, 0.01);
    EXPECT_FALSE(aapl->multiplier);
    EXPECT_EQ(aapl->tradingHours, "20250324:0400-20250324:2000; 20250325:0400-20250325:2000");
    // Read before the lookup of NOPE, which asks TWS for contract details too and would upset the
    // count of one.
    auto details = sim.requests("req_contract_details");
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0]["fields"]["secType"], "STK");
    EXPECT_EQ(details[0]["fields"]["exchange"], "SMART");

    // TWS answers an unknown symbol with "no security definition": no details at all.
    EXPECT_EQ(handle->get_instrument_info("NOPE").error(),
              Error::config("No contract found for NOPE"));

    EXPECT_EQ(handle->close_position("265598", "AAPL").error(),
              Error::config("Use close_symbol_position for AAPL instead"));
    EXPECT_EQ(handle->broker_name(), "ibkr");

    EXPECT_EQ(handle->get_orders()->size(), 2u);  // every account's orders
    ASSERT_EQ(handle->get_positions()->size(), 2u);
    // The switch takes effect on the next get_positions, which then returns DU222's single
    // position.
    ASSERT_TRUE(handle->switch_account("DU222"));
    auto positions = handle->get_positions();
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ((*positions)[0].uid, "DU222-76792991");
    // The name is accepted although no position belongs to it; the result is an empty list, not an
    // error.
    ASSERT_TRUE(handle->switch_account("anything"));
    EXPECT_TRUE(handle->get_positions()->empty());
}

TEST_F(IbkrHandleOps, AfterDisconnect) {
    // Capturing starts before the first disconnect because the output is compared whole: the
    // second call must be harmless and log that the client is gone.
    testing::internal::CaptureStderr();
    handle->disconnect();
    handle->disconnect();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client dropped, subscriptions will unblock\n"
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client already gone\n");
    const Error gone = Error::config("IBKR client disconnected");
    EXPECT_EQ(place("BUY", "MARKET", std::nullopt, "DAY").error(), gone);
    EXPECT_EQ(handle->cancel_order("DU111", "42").error(), gone);
    EXPECT_EQ(handle->search_symbol("AAP").error(), gone);
    EXPECT_EQ(handle->get_instrument_info("AAPL").error(), gone);
    EXPECT_EQ(handle->get_positions().error(), gone);
    EXPECT_EQ(handle->get_orders().error(), gone);
    // Checks that need no TWS still come first.
    EXPECT_EQ(place("BUY", "STOP", std::nullopt, "DAY").error(),
              Error::invalid_input("Unsupported order type: STOP"));
    // The id is parsed before the client is looked for, so a bad id gives the same error with or
    // without a connection.
    EXPECT_EQ(handle->cancel_order("DU111", "x").error(),
              Error::invalid_input("Invalid order ID: x"));
    EXPECT_TRUE(handle->switch_account("DU222"));
}

}  // namespace
