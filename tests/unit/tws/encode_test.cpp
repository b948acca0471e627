// What the request encoder refuses, and the quantity's two forms. (Every request against the
// wire reference, at every server version, is checked in the codec cross-check.)
#include "tws/encode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarnwick::tws {
namespace {

using namespace std::string_literals;

std::string nul(std::string text) {
    std::replace(text.begin(), text.end(), '|', '\0');
    return text;
}

TEST(Encode, RequestTextCannotInjectFields) {
    EXPECT_FALSE(encode::req_matching_symbols(1,
                                              "AAPL\0"
                                              "99"s)
                     .has_value());
    EXPECT_FALSE(encode::req_pnl(1, "DU1\0x"s, "").has_value());
    EXPECT_FALSE(encode::place_order(176, 1, Contract::stock("A\0B"s), Order{}).has_value());
    EXPECT_FALSE(encode::req_mkt_data(176, 1, Contract::stock("\xC3\xA9"), "", false).has_value());
}

// Below server version 101 the quantity is a whole number; from 101 a decimal text.
TEST(Encode, PlaceOrderQuantityPerServerVersion) {
    struct Case {
        int sv;
        double quantity;
        const char* written;
    } cases[] = {{100, 100, "|BUY|100|"},
                 {100, 2.6, "|BUY|3|"},
                 {101, 0.5, "|BUY|0.5|"},
                 {200, 100, "|BUY|100|"}};
    for (const auto& c : cases) {
        Order order;
        order.action = "BUY";
        order.totalQuantity = c.quantity;
        order.orderType = "MKT";
        auto payload = encode::place_order(c.sv, 7, Contract::stock("AAPL"), order);
        ASSERT_TRUE(payload.has_value());
        EXPECT_NE(payload->find(nul(c.written)), std::string::npos) << c.sv << " " << c.quantity;
    }
}

}  // namespace
}  // namespace tarnwick::tws
