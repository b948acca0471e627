// Requests as TWS must receive them, compared with byte strings and field counts taken from
// the protocol reference for the server versions where the layouts change.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tws/encode.hpp"
#include "tws/wire.hpp"

namespace tarnwick::tws {
namespace {

using namespace std::string_literals;

// "a|b|" notation: every '|' stands for the NUL that ends a field.
std::string nul(std::string text) {
    std::replace(text.begin(), text.end(), '|', '\0');
    return text;
}

std::size_t field_count(const std::string& payload) {
    return static_cast<std::size_t>(std::count(payload.begin(), payload.end(), '\0'));
}

TEST(Encode, HelloAndStartApiBytes) {
    EXPECT_EQ(encode::hello(100, 200), "API\0\0\0\0\x09v100..200"s);
    EXPECT_EQ(encode::hello(100, 200, "+PACEAPI"), "API\0\0\0\0\x12v100..200 +PACEAPI"s);
    auto start = encode::start_api(176, 2001);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(wire::frame(*start), "\0\0\0\x0b" "71\0" "2\0" "2001\0\0"s);
}

TEST(Encode, ShortRequests) {
    EXPECT_EQ(encode::req_ids(), nul("8|1|-1|"));
    EXPECT_EQ(encode::req_managed_accounts(), nul("17|1|"));
    EXPECT_EQ(encode::req_positions(), nul("61|1|"));
    EXPECT_EQ(encode::cancel_positions(), nul("64|1|"));
    EXPECT_EQ(encode::req_all_open_orders(), nul("16|1|"));
    EXPECT_EQ(*encode::req_account_summary(9004, "All", "NetLiquidation,BuyingPower"),
              nul("62|1|9004|All|NetLiquidation,BuyingPower|"));
    EXPECT_EQ(encode::cancel_account_summary(9004), nul("63|1|9004|"));
    EXPECT_EQ(*encode::req_pnl(9003, "DU111", ""), nul("92|9003|DU111||"));
    EXPECT_EQ(encode::cancel_pnl(9003), nul("93|9003|"));
    EXPECT_EQ(*encode::req_matching_symbols(9002, "AAPL"), nul("81|9002|AAPL|"));
}

TEST(Encode, RequestTextCannotInjectFields) {
    EXPECT_FALSE(encode::req_matching_symbols(1, "AAPL\0" "99"s).has_value());
    EXPECT_FALSE(encode::req_pnl(1, "DU1\0x"s, "").has_value());
}

TEST(Encode, ContractDetailsGainsIssuerIdAt176) {
    const Contract aapl = Contract::stock("AAPL");
    EXPECT_EQ(*encode::req_contract_details(175, 9001, aapl),
              nul("9|8|9001|0|AAPL|STK|||||SMART||USD|||0|||"));
    EXPECT_EQ(*encode::req_contract_details(176, 9001, aapl),
              nul("9|8|9001|0|AAPL|STK|||||SMART||USD|||0||||"));
}

Order limit_order() {
    Order o;
    o.action = "BUY";
    o.totalQuantity = 100;
    o.orderType = "LMT";
    o.lmtPrice = 150.25;
    o.tif = "DAY";
    o.account = "DU111";
    return o;
}

TEST(Encode, PlaceOrderMatchesTheReferenceExamples) {
    const Contract aapl = Contract::stock("AAPL");
    const std::string at176 =
        "3|7|0|AAPL|STK|||||SMART||USD|||||BUY|100|LMT|150.25||DAY||DU111||0||1|0|0|0|0|0|0|0||0|"
        "|||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0||"
        "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
        "1.7976931348623157E308|1.7976931348623157E308|0|||||||||0|0|0||2147483647|2147483647|0|"
        "||";
    const std::string at200 =
        "3|7|0|AAPL|STK|||||SMART||USD|||||BUY|100|LMT|150.25||DAY||DU111||0||1|0|0|0|0|0|0|0||0|"
        "||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0||"
        "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
        "1.7976931348623157E308|1.7976931348623157E308|0|||||||||0|0|0||2147483647|2147483647|0|"
        "|||0|0|2147483647|0|";
    auto p176 = encode::place_order(176, 7, aapl, limit_order());
    auto p200 = encode::place_order(200, 7, aapl, limit_order());
    ASSERT_TRUE(p176 && p200);
    EXPECT_EQ(*p176, nul(at176));
    EXPECT_EQ(wire::frame(*p176).substr(0, 4), "\0\0\x01\x3f"s);
    EXPECT_EQ(*p200, nul(at200));
    EXPECT_EQ(wire::frame(*p200).substr(0, 4), "\0\0\x01\x50"s);
}

TEST(Encode, PlaceOrderFieldCountPerServerVersion) {
    // Field counts of a plain order, message id included, from the reference.
    const std::pair<std::pair<int, int>, std::size_t> ranges[] = {
        {{100, 101}, 90},  {{102, 102}, 98},  {{103, 104}, 99},  {{105, 105}, 100},
        {{106, 110}, 102}, {{111, 137}, 103}, {{138, 138}, 105}, {{139, 140}, 107},
        {{141, 147}, 108}, {{148, 150}, 109}, {{151, 157}, 110}, {{158, 159}, 111},
        {{160, 161}, 112}, {{162, 165}, 113}, {{166, 168}, 114}, {{169, 176}, 115},
        {{177, 182}, 114}, {{183, 183}, 115}, {{184, 186}, 116}, {{187, 188}, 118},
        {{189, 189}, 119}, {{190, 191}, 117}, {{192, 198}, 118}, {{199, 200}, 119},
    };
    Order market = limit_order();
    market.orderType = "MKT";
    market.lmtPrice.reset();
    for (const auto& [range, count] : ranges) {
        for (int sv = range.first; sv <= range.second; ++sv) {
            auto limit = encode::place_order(sv, 7, Contract::stock("AAPL"), limit_order());
            auto mkt = encode::place_order(sv, 7, Contract::stock("AAPL"), market);
            ASSERT_TRUE(limit && mkt);
            EXPECT_EQ(field_count(*limit), count) << "sv " << sv;
            EXPECT_EQ(field_count(*mkt), count) << "sv " << sv;
        }
    }
    // Below 101 the quantity is an integer, from 101 a decimal text.
    EXPECT_NE(encode::place_order(100, 7, Contract::stock("AAPL"), limit_order())->find(nul("|BUY|100|")), std::string::npos);
    Order fractional = limit_order();
    fractional.totalQuantity = 0.5;
    EXPECT_NE(encode::place_order(101, 7, Contract::stock("AAPL"), fractional)->find(nul("|BUY|0.5|")), std::string::npos);
}

TEST(Encode, CancelOrderPerServerVersion) {
    const std::pair<int, const char*> cases[] = {
        {100, "4|1|7|"}, {168, "4|1|7|"}, {169, "4|1|7||"}, {186, "4|1|7||"},
        {187, "4|1|7||||2147483647|"}, {189, "4|1|7||||2147483647|"}, {190, "4|1|7||"},
        {191, "4|1|7||"}, {192, "4|7|||2147483647|"}, {200, "4|7|||2147483647|"},
    };
    for (const auto& [sv, expected] : cases) {
        EXPECT_EQ(*encode::cancel_order(sv, 7), nul(expected)) << "sv " << sv;
    }
    EXPECT_EQ(*encode::cancel_order(176, 7, "20261215 10:00:00"), nul("4|1|7|20261215 10:00:00|"));
}

}  // namespace
}  // namespace tarnwick::tws
