// Orders typed on the command line: what is accepted, what is refused (naming the value),
// which order type follows from the prices, and what each broker takes.
#include "trading/order_input.hpp"

#include <gtest/gtest.h>

#include "connectors/connect.hpp"

namespace tarnwick::trading {
namespace {

// Both values stay text, as typed, because turning them into numbers is what parse_order is being
// tested for. Fields not set here keep their defaults.
OrderInput input(std::string symbol, std::string quantity) {
    OrderInput in;
    in.symbol = std::move(symbol);
    in.quantity = std::move(quantity);
    return in;
}

// There is no field for the order type in the input: it follows from which of the two prices are
// given. The side and symbol are passed through unchanged.
TEST(ParseOrder, PricesDecideTheTypeAndTimeInForceDefaultsToDay) {
    struct Case {
        std::optional<std::string> limit;
        std::optional<std::string> stop;
        OrderType type;
    };
    // The four combinations of the two prices. With both present the order is a stop limit, here
    // triggered at 180 with a limit of 181.
    const Case cases[] = {
        {std::nullopt, std::nullopt, OrderType::market},
        {"190.5", std::nullopt, OrderType::limit},
        {std::nullopt, "180", OrderType::stop_market},
        {"181", "180", OrderType::stop_limit},
    };
    for (const auto& c : cases) {
        // A blank inside a symbol is allowed. The table of refused values below has the
        // counterpart, a blank at the start.
        OrderInput in = input("BRK B", "10");
        in.side = Side::sell;
        in.limit = c.limit;
        in.stop = c.stop;
        const auto ticket = parse_order(in);
        ASSERT_TRUE(ticket) << ticket.error().display();
        EXPECT_EQ(ticket->type, c.type);
        EXPECT_EQ(ticket->symbol, "BRK B");
        EXPECT_EQ(ticket->side, Side::sell);
        EXPECT_EQ(ticket->quantity, 10.0);
        // A price is present in the ticket exactly when it was typed, so a market order does not
        // carry a zero that could be taken for a price.
        EXPECT_EQ(ticket->limit_price.has_value(), c.limit.has_value());
        EXPECT_EQ(ticket->stop_price.has_value(), c.stop.has_value());
        EXPECT_EQ(ticket->tif, TimeInForce::day);
    }
    OrderInput fractional = input("AAPL", "0.5");
    // Exponent notation is accepted and means the same number, 100. The test below shows that
    // other spellings, such as a leading plus or hexadecimal, are not.
    fractional.limit = "1e2";
    // Upper case is accepted too, although the refusal message lists the names in lower case.
    fractional.tif = "GTC";
    const auto ticket = parse_order(fractional);
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->quantity, 0.5);
    EXPECT_EQ(ticket->limit_price, 100.0);
    EXPECT_EQ(ticket->tif, TimeInForce::gtc);
}

// The full messages are compared, as they are what the user sees. The value is quoted as typed,
// which makes a trailing blank visible.
TEST(ParseOrder, BadValuesAreRefusedByName) {
    struct Case {
        OrderInput in;
        std::string message;
    };
    // Starts from a valid order and changes one field, so the refusal can only come from that
    // field.
    auto with = [](auto change) {
        OrderInput in = input("AAPL", "10");
        change(in);
        return in;
    };
    // Overflow is met twice: 1e999 does not fit a double and counts as not finite, while 1e308
    // does fit and is refused for its size. The limit is 2^53 - 1; 9007199254740993 is 2^53 + 1,
    // which a double cannot hold exactly. In symbols, the bytes c2 85 are valid UTF-8 for a
    // control character, whereas ff is not UTF-8 at all. Both are shown escaped, so the message
    // itself stays printable.
    const Case cases[] = {
        {input("AAPL", "0"),
         "invalid input: quantity \"0\" is not a finite number greater than zero"},
        {input("AAPL", "-5"),
         "invalid input: quantity \"-5\" is not a finite number greater than zero"},
        {input("AAPL", "nan"),
         "invalid input: quantity \"nan\" is not a finite number greater than zero"},
        {input("AAPL", "inf"),
         "invalid input: quantity \"inf\" is not a finite number greater than zero"},
        {input("AAPL", "1e999"),
         "invalid input: quantity \"1e999\" is not a finite number greater than zero"},
        {input("AAPL", "10 "),
         "invalid input: quantity \"10 \" is not a finite number greater than zero"},
        {input("AAPL", "+10"),
         "invalid input: quantity \"+10\" is not a finite number greater than zero"},
        {input("AAPL", "0x10"),
         "invalid input: quantity \"0x10\" is not a finite number greater than zero"},
        {input("AAPL", ""),
         "invalid input: quantity \"\" is not a finite number greater than zero"},
        {input("", "10"), "invalid input: symbol is empty"},
        {input("AA\nPL", "10"), "invalid input: symbol \"AA\\x0aPL\" holds a control character"},
        {input("AAPL\x7f", "10"), "invalid input: symbol \"AAPL\\x7f\" holds a control character"},
        {input("AA\xc2\x85PL", "10"),
         "invalid input: symbol \"AA\\xc2\\x85PL\" holds a control character"},
        {input(" AAPL", "10"), "invalid input: symbol \" AAPL\" starts or ends with a blank"},
        {input("AAPL\xff", "10"), "invalid input: symbol \"AAPL\\xff\" is not valid UTF-8"},
        {with([](OrderInput& in) { in.limit = "0"; }),
         "invalid input: limit price \"0\" is not a finite number greater than zero"},
        {with([](OrderInput& in) { in.stop = "-1"; }),
         "invalid input: stop price \"-1\" is not a finite number greater than zero"},
        {with([](OrderInput& in) { in.tif = "fok"; }),
         "invalid input: time in force \"fok\" is not one of day, gtc, ioc"},
        // What the wire cannot carry as typed is refused, not rounded or saturated.
        {input("AAPL", "1e308"),
         "invalid input: quantity \"1e308\" is larger than 9007199254740991, the largest an "
         "order carries exactly"},
        {input("AAPL", "9007199254740993"),
         "invalid input: quantity \"9007199254740993\" is larger than 9007199254740991, the "
         "largest an order carries exactly"},
        {with([](OrderInput& in) { in.limit = "1e100"; }),
         "invalid input: limit price \"1e100\" is larger than 9007199254740991, the largest an "
         "order carries exactly"},
        {with([](OrderInput& in) { in.stop = "1e17"; }),
         "invalid input: stop price \"1e17\" is larger than 9007199254740991, the largest an "
         "order carries exactly"},
    };
    for (const auto& c : cases) {
        const auto ticket = parse_order(c.in);
        ASSERT_FALSE(ticket) << c.message;
        // The kind is checked apart from the text, because callers can branch on it without
        // reading the message.
        EXPECT_EQ(ticket.error().kind(), Error::Kind::InvalidInput);
        EXPECT_EQ(ticket.error().display(), c.message);
    }
}

// What each connection refuses before anything is sent, in one wording for both brokers.
TEST(CheckSupported, EachBrokerRefusesWhatItsCapabilitiesLeaveOut) {
    struct Case {
        BrokerType broker;
        OrderType type;
        TimeInForce tif;
        const char* refusal;  // empty: taken
    };
    // For the first broker the rows take all four order types and all three times in force. For
    // the second, market and limit orders pass, and both stop types are refused with a hint at
    // what to use instead.
    const Case cases[] = {
        {BrokerType::dxtrade, OrderType::market, TimeInForce::day, ""},
        {BrokerType::dxtrade, OrderType::limit, TimeInForce::gtc, ""},
        {BrokerType::dxtrade, OrderType::stop_market, TimeInForce::ioc, ""},
        {BrokerType::dxtrade, OrderType::stop_limit, TimeInForce::day, ""},
        {BrokerType::ibkr, OrderType::market, TimeInForce::ioc, ""},
        {BrokerType::ibkr, OrderType::limit, TimeInForce::gtc, ""},
        {BrokerType::ibkr, OrderType::stop_market, TimeInForce::day,
         "invalid input: stop market orders are not supported with IBKR: use a market order or "
         "--limit"},
        {BrokerType::ibkr, OrderType::stop_limit, TimeInForce::day,
         "invalid input: stop limit orders are not supported with IBKR: use a market order or "
         "--limit"},
    };
    for (const Case& c : cases) {
        OrderRequest request;
        request.symbol = "AAPL";
        request.quantity = 1;
        request.type = c.type;
        request.tif = c.tif;
        // The check needs only the request and a description of the broker's capabilities. No
        // connection is opened, so an order can be refused before there is one.
        const auto checked = check_supported(request, connectors::capabilities(c.broker));
        // Adds the order type and time in force to a failure's output, since the loop would
        // otherwise not show which row failed.
        SCOPED_TRACE(std::string(wire_name(c.type)) + " " + std::string(wire_name(c.tif)));
        if (*c.refusal == '\0') {
            EXPECT_TRUE(checked.has_value()) << checked.error().display();
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().display(), c.refusal);
        }
    }
    // A connection that takes fewer times in force says which one it does not take.
    static constexpr TimeInForce kDayOnly[] = {TimeInForce::day};
    // All order types are allowed here, so only the time in force can be the cause of the refusal.
    // The label is what the message puts in the broker's place.
    const Capabilities day_only{
        .label = "a day-only desk", .order_types = kOrderTypes, .times_in_force = kDayOnly};
    // Symbol and quantity are left at their defaults. The expected message is still about the time
    // in force, as checking those two is the work of parse_order.
    OrderRequest gtc;
    gtc.tif = TimeInForce::gtc;
    EXPECT_EQ(check_supported(gtc, day_only).error().display(),
              "invalid input: time in force GTC is not supported with a day-only desk");
}

}  // namespace
}  // namespace tarnwick::trading
