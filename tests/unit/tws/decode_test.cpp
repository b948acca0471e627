// Decoding of every message kind the client reads, from byte strings built after the protocol
// reference, at the server versions where their layouts change.
#include "tws/decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/tws_recorded.hpp"

namespace tarnwick::tws {
namespace {

using namespace std::string_literals;

// Lets the tests write payloads readably: each bar becomes the zero byte that ends a field. A
// field that itself contains a bar cannot be written this way.
std::string nul(std::string text) {
    std::replace(text.begin(), text.end(), '|', '\0');
    return text;
}

// Ends every field with a zero byte, the last one included, since the terminator belongs to the
// field and is not a separator between two.
std::string join(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) out += f + '\0';
    return out;
}

// A field is stored only when its closing bar is met, so "a|b|" gives two fields and "a|b" gives
// one. Text meant for this function has to end with a bar.
std::vector<std::string> split(const std::string& bar_text) {
    std::vector<std::string> out;
    std::string field;
    for (char c : bar_text) {
        if (c == '|') {
            out.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    return out;
}

// Decodes and demands one message kind. Failures are recorded without stopping, since the ASSERT
// macros cannot be used in a function that returns a value. The caller then gets a default T and
// goes on, so one wrong message may show up as several failed checks.
template <class T>
T decode_as(const std::string& bar_text, int sv) {
    auto message = decode_message(nul(bar_text), sv);
    EXPECT_TRUE(message.has_value()) << (message ? "" : message.error().text());
    if (!message || !std::holds_alternative<T>(*message)) {
        // Quotes only the first 30 characters, because an open order runs to more than a hundred
        // fields.
        ADD_FAILURE() << "wrong message kind for " << bar_text.substr(0, 30);
        return T{};
    }
    return std::get<T>(*message);
}

// The hello has no message id in front, so it has a decoder of its own and starts directly with
// the version.
TEST(Decode, ServerHello) {
    auto hello = decode_server_hello(nul("176|20240115 10:32:07 EST|"));
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(hello->serverVersion, 176);
    EXPECT_EQ(hello->connectionTime, "20240115 10:32:07 EST");
}

TEST(Decode, PositionFromReferenceBytes) {
    // The literal is cut wherever a zero byte comes before a digit. Written in one piece, \0
    // followed by 3 would be read as the single octal escape \03. The s suffix keeps the zero
    // bytes, at which a plain C string would end.
    const std::string payload =
        "61\0"
        "3\0DU111\0"
        "265598\0AAPL\0STK\0\0"
        "0.0\0\0\0NASDAQ\0USD\0AAPL\0NMS\0-3\0"
        "100.0\0"s;
    // Guards the literal itself: a swallowed escape would change the length before the decoder is
    // even tried.
    ASSERT_EQ(payload.size(), 63u);
    auto message = decode_message(payload, 176);
    ASSERT_TRUE(message.has_value());
    const auto& p = std::get<Position>(*message);
    EXPECT_EQ(p.account, "DU111");
    EXPECT_EQ(p.contract.conId, 265598);
    EXPECT_EQ(p.contract.symbol, "AAPL");
    EXPECT_EQ(p.contract.secType, "STK");
    EXPECT_EQ(p.contract.strike, 0.0);
    EXPECT_EQ(p.contract.exchange, "NASDAQ");
    EXPECT_EQ(p.contract.currency, "USD");
    EXPECT_EQ(p.contract.localSymbol, "AAPL");
    EXPECT_EQ(p.contract.tradingClass, "NMS");
    EXPECT_EQ(p.position, -3.0);
    EXPECT_EQ(p.avgCost, 100.0);

    // Message version 1 has neither trading class nor average cost.
    const auto old = decode_as<Position>("61|1|DU1|1|ES|FUT|20250919|0.0||50||USD|ESU5|2|", 176);
    EXPECT_EQ(old.position, 2.0);
    // A cost that was not sent is absent and not zero, whereas a missing text field is simply
    // empty.
    EXPECT_EQ(old.avgCost, std::nullopt);
    EXPECT_EQ(old.contract.tradingClass, "");
}

TEST(Decode, OrderStatusDropsVersionAndAddsMarketCapPriceAt131) {
    const auto at130 =
        decode_as<OrderStatus>("3|6|13|Filled|100|0|196.52|1376327563|0|196.52|7||", 130);
    const auto at131 = decode_as<OrderStatus>(std::string(tws_recorded::kOrderStatus), 131);
    // At 130 the message version 6 stands between the message id and the order id. A decoder that
    // did not skip it would report order 6. At 131 the order id comes directly after the message
    // id.
    EXPECT_EQ(at130.orderId, 13);
    EXPECT_EQ(at130.status, "Filled");
    EXPECT_EQ(at130.filled, 100.0);
    EXPECT_EQ(at130.avgFillPrice, 196.52);
    EXPECT_EQ(at130.clientId, 7);
    EXPECT_EQ(at130.mktCapPrice, std::nullopt);
    EXPECT_EQ(at131.status, "PreSubmitted");
    EXPECT_EQ(at131.remaining, 100.0);
    EXPECT_EQ(at131.permId, 1376327563);
    EXPECT_EQ(at131.clientId, 100);
    // The sent zero is a value here, unlike the same field at 130, where it is absent.
    EXPECT_EQ(at131.mktCapPrice, 0.0);
    // permId can exceed 32 bits.
    EXPECT_EQ(decode_as<OrderStatus>("3|1|Submitted|0|1|0|9876543210|0|0|1||0|", 200).permId,
              9876543210);
}

TEST(Decode, ErrorNoticePerServerVersion) {
    const auto at165 =
        decode_as<ErrorNotice>("4|2|-1|2104|Market data farm connection is OK:usfarm|", 165);
    // The 2 after the message id is the message version. The notice id of -1 belongs to no order.
    EXPECT_EQ(at165.id, -1);
    EXPECT_EQ(at165.errorCode, 2104);
    EXPECT_EQ(at165.errorString, "Market data farm connection is OK:usfarm");

    const auto at166 = decode_as<ErrorNotice>(
        "4|2|7|201|Order rejected - Reason: caf\\u00e9|{\"reason\":\"x\"}|", 166);
    EXPECT_EQ(at166.id, 7);
    // The payload holds a backslash, a u and four hex digits as plain characters, and the decoder
    // turns them into é.
    EXPECT_EQ(at166.errorString, "Order rejected - Reason: café");
    EXPECT_EQ(at166.advancedOrderRejectJson, "{\"reason\":\"x\"}");
    EXPECT_EQ(at166.errorTime, std::nullopt);

    const auto at194 =
        decode_as<ErrorNotice>("4|7|202|Order cancelled - Reason:||1750836418157|", 194);
    // The version field is gone at this server version, so 7 is the id itself. The empty field
    // after the text is the reject detail, and the time comes last.
    EXPECT_EQ(at194.id, 7);
    EXPECT_EQ(at194.errorCode, 202);
    EXPECT_EQ(at194.errorTime, 1750836418157);

    // Before 153 the text is taken as it is.
    EXPECT_EQ(decode_as<ErrorNotice>("4|2|-1|1|a\\u00e9|", 152).errorString, "a\\u00e9");
}

// The comma after DU222 would give a third, empty account if the pieces were taken as they come.
// An empty list gives no accounts, not one blank account.
TEST(Decode, ManagedAccountsDropsEmptyPieces) {
    EXPECT_EQ(decode_as<ManagedAccounts>("15|1|DU111,DU222,|", 176).accounts,
              (std::vector<std::string>{"DU111", "DU222"}));
    EXPECT_TRUE(decode_as<ManagedAccounts>("15|1||", 176).accounts.empty());
}

TEST(Decode, SmallMessages) {
    EXPECT_EQ(decode_as<NextValidId>("9|1|42|", 176).orderId, 42);
    EXPECT_EQ(decode_as<AccountSummaryEnd>("64|1|9000|", 176).reqId, 9000);
    EXPECT_EQ(decode_as<ContractDataEnd>("52|1|9001|", 176).reqId, 9001);
    EXPECT_EQ(decode_as<ExecDetailsEnd>("55|1|9002|", 176).reqId, 9002);
    // The end messages carry nothing to compare. The call is a test all the same, because
    // decode_as fails on an error or on another message kind.
    decode_as<OpenOrderEnd>("53|1|", 176);
    decode_as<PositionEnd>("62|1|", 176);

    const auto row =
        decode_as<AccountSummaryRow>("63|1|9000|DU111|NetLiquidation|246447.83|USD|", 173);
    EXPECT_EQ(row.reqId, 9000);
    EXPECT_EQ(row.account, "DU111");
    EXPECT_EQ(row.tag, "NetLiquidation");
    // The value stays text, since the tag decides how it is to be read.
    EXPECT_EQ(row.value, "246447.83");
    EXPECT_EQ(row.currency, "USD");

    const auto report = decode_as<CommissionReport>(
        "59|1|00025b46.63f8f39c.01.01|1.0|USD|1.7976931348623157E308|1.7976931348623157E308||",
        176);
    EXPECT_EQ(report.execId, "00025b46.63f8f39c.01.01");
    EXPECT_EQ(report.commission, 1.0);
    // The number sent is the largest finite double, which the protocol uses for a figure that is
    // not set. It has to become an absent value, or it would be taken for an enormous profit.
    EXPECT_EQ(report.realizedPNL, std::nullopt);
    EXPECT_EQ(report.yield, std::nullopt);
    // The last field is empty, and for this integer that means 0.
    EXPECT_EQ(report.yieldRedemptionDate, 0);
}

TEST(Decode, PnlFiguresNotReportedAreAbsent) {
    struct Case {
        int sv;
        std::string text;
        Pnl expected;
    };
    // The figures grow with the server version: one at 128, two at 129, three at 135. From there
    // on, both an empty field and the largest double mean absent, while 0.0 remains a real figure.
    const Case cases[] = {
        {128, "94|9003|12.5|", {9003, 12.5, std::nullopt, std::nullopt}},
        {129, "94|9003|12.5|-3.25|", {9003, 12.5, -3.25, std::nullopt}},
        {135, "94|9003|12.5|-3.25|4|", {9003, 12.5, -3.25, 4.0}},
        {200,
         "94|9003|12.5|1.7976931348623157E308|1.7976931348623157E308|",
         {9003, 12.5, std::nullopt, std::nullopt}},
        {200, "94|9003|0.0|||", {9003, 0.0, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_as<Pnl>(c.text, c.sv), c.expected) << c.text;
}

// The price tick's own version decides whether size and attributes follow.
TEST(Decode, PriceTickFieldsFollowTheMessageVersion) {
    struct Case {
        std::string text;
        TickPrice expected;
    };
    // After the message id come message version, request id, tick type and price. Version 1 ends
    // there, and version 2 adds the size. In version 6 the last field holds flags as bits, so 1
    // sets only the first of the three. A price of -1 is passed on as it is, while an empty price
    // is absent.
    const Case cases[] = {
        {"1|1|9|1|10.5|", {9, 1, 10.5, std::nullopt, false, false, false}},
        {"1|2|9|2|10.75|300|", {9, 2, 10.75, 300.0, false, false, false}},
        {"1|6|9004|4|252.50|1|0|", {9004, 4, 252.5, 1.0, false, false, false}},
        {"1|6|9|1|-1|0|1|", {9, 1, -1.0, 0.0, true, false, false}},
        {"1|6|9|9|||0|", {9, 9, std::nullopt, std::nullopt, false, false, false}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_as<TickPrice>(c.text, 176), c.expected) << c.text;
    // Version 6 promises a size, so leaving it out is an error. The decoder goes by the version
    // and not by how many fields happen to be left.
    EXPECT_FALSE(decode_message(nul("1|6|9|1|10.5|"), 176).has_value()) << "size missing";
}

TEST(Decode, SymbolSamplesGainDescriptionAndIssuerAt176) {
    // The 2 after USD counts the derivative types OPT and WAR, and the next contract starts right
    // behind them. If description and issuer were read at 175 too, 38708077 would be taken for the
    // description of AAPL.
    const auto at175 = decode_as<SymbolSamples>(
        "79|9002|2|265598|AAPL|STK|NASDAQ|USD|2|OPT|WAR|38708077|AAPL|STK|MEXI|MXN|0|", 175);
    ASSERT_EQ(at175.descriptions.size(), 2u);
    EXPECT_EQ(at175.descriptions[0].contract.conId, 265598);
    EXPECT_EQ(at175.descriptions[0].derivativeSecTypes, (std::vector<std::string>{"OPT", "WAR"}));
    EXPECT_EQ(at175.descriptions[1].contract.primaryExchange, "MEXI");
    EXPECT_EQ(at175.descriptions[1].contract.currency, "MXN");

    const auto at176 =
        decode_as<SymbolSamples>("79|9002|1|265598|AAPL|STK|NASDAQ|USD|1|OPT|APPLE INC|e123|", 176);
    ASSERT_EQ(at176.descriptions.size(), 1u);
    EXPECT_EQ(at176.descriptions[0].contract.description, "APPLE INC");
    EXPECT_EQ(at176.descriptions[0].contract.issuerId, "e123");
    // A count of zero is a valid answer with no samples.
    EXPECT_TRUE(decode_as<SymbolSamples>("79|9000|0|", 176).descriptions.empty());
}

TEST(Decode, ContractDataPerServerVersion) {
    // sv 164..181 fixture layout.
    const std::string at164 =
        "10|9000|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||ACTIVETIM,AD|SMART,NASDAQ|1|0|"
        "APPLE INC|NASDAQ||Technology|Computers|Computers|US/Eastern|"
        "20250324:0400-20250324:2000;20250325:0400-20250325:2000|20250324:0930-20250324:1600|||1|"
        "ISIN|US0378331005|1|||26,26||COMMON|0.0001|0.0001|100|";
    // At 164 there is no version field, so 9000 right after the message id is the request id.
    const auto d = decode_as<ContractData>(at164, 164);
    EXPECT_EQ(d.reqId, 9000);
    const ContractDetails& c = d.details;
    EXPECT_EQ(c.contract.symbol, "AAPL");
    EXPECT_EQ(c.contract.conId, 265598);
    EXPECT_EQ(c.contract.exchange, "SMART");
    EXPECT_EQ(c.contract.primaryExchange, "NASDAQ");
    EXPECT_EQ(c.contract.multiplier, "");
    EXPECT_EQ(c.minTick, 0.01);
    EXPECT_EQ(c.longName, "APPLE INC");
    EXPECT_EQ(c.timeZoneId, "US/Eastern");
    // The sessions arrive as one field and are separated at the semicolon.
    EXPECT_EQ(c.tradingSessions(), (std::vector<std::string>{"20250324:0400-20250324:2000",
                                                             "20250325:0400-20250325:2000"}));
    // The fields read 1, ISIN, US0378331005, 1: a count, one tag with its value, and then the
    // aggregation group. A miscounted list would spoil the group checked next.
    EXPECT_EQ(c.secIdList, (std::vector<TagValue>{{"ISIN", "US0378331005"}}));
    EXPECT_EQ(c.aggGroup, 1);
    EXPECT_EQ(c.marketRuleIds, "26,26");
    EXPECT_EQ(c.stockType, "COMMON");
    EXPECT_EQ(c.minSize, 0.0001);
    EXPECT_EQ(c.suggestedSizeIncrement, 100.0);

    // Below 164 a version field leads and mdSizeMultiplier follows minTick; 163 alone also
    // carries sizeMinTick.
    const std::string at163 =
        "10|8|9000|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01|100||ACTIVETIM|SMART|1|0|"
        "APPLE INC|NASDAQ||Technology|Computers|Computers|US/Eastern|||||0|1|||||COMMON|0.0001|";
    // COMMON stands next to last, so it comes out right only if the version, the size multiplier
    // and every field before it were consumed in step.
    EXPECT_EQ(decode_as<ContractData>(at163, 163).details.stockType, "COMMON");

    // 182 adds lastTradeDate, 186 the ineligibility reasons; FUND contracts carry fund data.
    const std::string fund =
        "10|9|VFIAX|FUND|20991231 16:00 US/Eastern|20991231|0||FUNDSERV|USD|VFIAX|VFIAX|VFIAX|1|"
        "0.01|||FUNDSERV|1|0|V\\u00e4nguard|FUNDSERV|" +
        std::string(9, '|') + "0|0|" + std::string(8, '|') +
        "Vanguard|Vanguard Family|Open|0|0|0|0.04|0|1|0|0|3000|1|AK,AL||001|002|"
        "1|R1|Not eligible|";
    // The runs of bars stand for 9 and 8 empty fields. The first date field is split at its blanks
    // into the day 20991231 and the time 16:00, while the field after it fills lastTradeDate. The
    // closing 1 counts the ineligibility reasons.
    const auto f = decode_as<ContractData>(fund, 186);
    EXPECT_EQ(f.details.contract.lastTradeDateOrContractMonth, "20991231");
    EXPECT_EQ(f.details.lastTradeTime, "16:00");
    EXPECT_EQ(f.details.lastTradeDate, "20991231");
    EXPECT_EQ(f.details.longName, "Vänguard");
    ASSERT_TRUE(f.details.fund.has_value());
    EXPECT_EQ(f.details.fund->fundName, "Vanguard");
    EXPECT_TRUE(f.details.fund->fundClosedForNewInvestors);
    EXPECT_EQ(f.details.fund->fundAssetType, "002");
    EXPECT_EQ(f.details.ineligibilityReasons,
              (std::vector<IneligibilityReason>{{"R1", "Not eligible"}}));
}

TEST(Decode, ExecDetailsPerServerVersion) {
    const std::string at136(tws_recorded::kExecDetails);
    // No version field here: the request id -1 follows the message id.
    const auto e = decode_as<ExecDetails>(at136, 136);
    EXPECT_EQ(e.reqId, -1);
    EXPECT_EQ(e.execution.orderId, 13);
    EXPECT_EQ(e.contract.symbol, "TSLA");
    EXPECT_EQ(e.execution.execId, "00025b46.63f8f39c.01.01");
    EXPECT_EQ(e.execution.side, "BOT");
    EXPECT_EQ(e.execution.shares, 100.0);
    EXPECT_EQ(e.execution.price, 196.52);
    EXPECT_EQ(e.execution.clientId, 100);
    EXPECT_EQ(e.execution.cumQty, 100.0);
    EXPECT_EQ(e.execution.lastLiquidity, 2);

    // Below 136 a version field leads and lastLiquidity is absent; 178 and 198 add fields.
    const std::string at135 =
        "11|10|-1|13|76792991|TSLA|STK||0.0|||ISLAND|USD|TSLA|NMS|x.01|t|DU1|ISLAND|SLD|5|1.5|"
        "1|100|0|5|1.5||||M1|";
    const auto old = decode_as<ExecDetails>(at135, 135);
    // In the older text the 10 is the version, followed by request id -1 and order 13. The model
    // code M1 is its last field.
    EXPECT_EQ(old.execution.side, "SLD");
    EXPECT_EQ(old.execution.modelCode, "M1");
    // Cuts the last two characters and puts "2|" back as the liquidity, then adds 1 for the
    // pending price revision and bob as the submitter.
    const auto at198 = decode_as<ExecDetails>(at136.substr(0, at136.size() - 2) + "2|1|bob|", 198);
    EXPECT_TRUE(at198.execution.pendingPriceRevision);
    EXPECT_EQ(at198.execution.submitter, "bob");
}

// ---- open order ----

// The recorded open order (layout of server versions 162..169) without its trailing empty
// field: 131 fields.
const std::string kRecordedOpenOrder(tws_recorded::kOpenOrder);

// Indexes in the recorded layout.
constexpr std::size_t kFaProfile = 34;
// Indexes count from zero and include the message id at 0. This field is taken out below 103.
constexpr std::size_t kModelCode = 35;
// The first of six neighbouring fields that are left out below 142.
constexpr std::size_t kMarginsBefore = 95;
// The 13 fields that come with 195 are inserted in front of this one.
constexpr std::size_t kWarningText = 108;

// The recorded order rewritten for another server version, following the reference's gates.
// Edits go from the end towards the start so that the indexes above stay valid.
std::vector<std::string> open_order_fields(int sv) {
    std::vector<std::string> f = split(kRecordedOpenOrder);
    // The fixed indexes hold only for a recording of this length, so a changed recording is
    // reported here first.
    EXPECT_EQ(f.size(), 131u);
    // Everything after randomizePrice is gated by server version, in ascending order.
    const std::pair<int, int> tail_gates[] = {{162, 1}, {160, 1}, {158, 1}, {151, 1}, {148, 1},
                                              {145, 1}, {141, 1}, {111, 1}, {106, 3}, {102, 9}};
    // Cuts the newest fields first, because they stand last. For server version 150 the gates 162,
    // 160, 158 and 151 each take one field off the end, which leaves 127. Walking the gates in
    // ascending order would arrive at the same length, but the descending order matches how the
    // fields lie.
    for (const auto& [gate, n] : tail_gates) {
        if (sv < gate) f.resize(f.size() - n);
    }
    // These five come after everything in the recording. The 5 and Infinity are looked for later
    // as the compete size and offset.
    if (sv >= 170) f.insert(f.end(), {"", "5", "Infinity", "", "0.01"});
    if (sv >= 183) f.push_back("CUST1");
    if (sv >= 184) f.push_back("1");
    if (sv >= 185) f.push_back("2.5");
    if (sv >= 189) f.push_back("1");
    if (sv >= 193) f.insert(f.end(), {"OPX", "1"});
    if (sv >= 198) f.push_back("alice");
    if (sv >= 199) f.push_back("1");
    // Stands after the appends for 198 and 199 because it works in the middle of the message and
    // not at its end. The numbers 1 to 9 are distinct, so a margin figure read from a neighbouring
    // place is noticed.
    if (sv >= 195) {
        f.insert(f.begin() + kWarningText,
                 {"EUR", "1", "2", "3", "4", "5", "6", "7", "8", "9", "7", "no reason", "0"});
    }
    if (sv < 142) f.erase(f.begin() + kMarginsBefore, f.begin() + kMarginsBefore + 6);
    if (sv < 103) f.erase(f.begin() + kModelCode);
    // Shifts everything behind it down by one, which is why an index at version 200 is one less
    // than in the recording up to the warning text.
    if (sv >= 177) f.erase(f.begin() + kFaProfile);
    // The message version goes right after the message id and moves all other fields up, so this
    // edit has to come last.
    if (sv < 145) f.insert(f.begin() + 1, "34");
    // At 200 the count is 131 + 5 + 1 + 1 + 1 + 1 + 2 + 1 + 1 for the additions at the end, then
    // 13 in the middle and 1 removed, which gives 156.
    return f;
}

TEST(Decode, RecordedOpenOrderWithTrailingEmptyField) {
    // The added bar makes a 132nd field that is empty, and the decoder must accept it. An extra
    // field with content is refused, as the test over all server versions shows.
    const auto o = decode_as<OpenOrder>(kRecordedOpenOrder + "|", 169);
    EXPECT_EQ(o.order.orderId, 13);
    EXPECT_EQ(o.contract.conId, 76792991);
    EXPECT_EQ(o.contract.symbol, "TSLA");
    // The question mark is what was recorded for a stock, and it is passed on unchanged.
    EXPECT_EQ(o.contract.right, "?");
    EXPECT_EQ(o.contract.tradingClass, "NMS");
    EXPECT_EQ(o.order.action, "BUY");
    EXPECT_EQ(o.order.totalQuantity, 100.0);
    EXPECT_EQ(o.order.orderType, "MKT");
    EXPECT_EQ(o.order.lmtPrice, 0.0);
    EXPECT_EQ(o.order.tif, "DAY");
    EXPECT_EQ(o.order.account, "DU1234567");
    EXPECT_EQ(o.order.clientId, 100);
    EXPECT_EQ(o.order.permId, 1376327563);
    EXPECT_EQ(o.order.exemptCode, -1);
    // An unset number must stay distinguishable from zero: the limit price above is a sent 0.0,
    // this one is absent.
    EXPECT_EQ(o.order.displaySize, std::nullopt);
    EXPECT_EQ(o.order.ocaType, 3);
    EXPECT_EQ(o.order.deltaNeutralOrderType, "None");
    EXPECT_EQ(o.order.deltaNeutralOpenClose, "?");
    EXPECT_EQ(o.order.scaleInitLevelSize, std::nullopt);
    EXPECT_EQ(o.order.clearingIntent, "IB");
    EXPECT_EQ(o.orderState.status, "PreSubmitted");
    EXPECT_EQ(o.orderState.initMarginBefore, std::nullopt);
    EXPECT_EQ(o.orderState.commission, std::nullopt);
    EXPECT_EQ(o.order.adjustedOrderType, "None");
    EXPECT_EQ(o.order.triggerPrice, std::nullopt);
    EXPECT_EQ(o.order.cashQty, 0.0);
    EXPECT_TRUE(o.order.dontUseAutoPriceForHedge);
    EXPECT_EQ(o.order.usePriceMgmtAlgo, false);
    EXPECT_EQ(o.order.duration, std::nullopt);
}

TEST(Decode, OpenOrderAtEveryServerVersion) {
    // Walks through each version and not only the gates, so a gate placed one version too early or
    // too late is caught.
    for (int sv = 100; sv <= 200; ++sv) {
        const std::vector<std::string> fields = open_order_fields(sv);
        auto message = decode_message(join(fields), sv);
        ASSERT_TRUE(message.has_value()) << "sv " << sv << ": " << message.error().text();
        const auto& o = std::get<OpenOrder>(*message);
        EXPECT_EQ(o.order.orderId, 13) << sv;
        EXPECT_EQ(o.orderState.status, "PreSubmitted") << sv;
        // The model code is empty on both sides of its gate. What shows that it was skipped
        // correctly is that the fields behind it still fit.
        EXPECT_EQ(o.order.modelCode, "") << sv;
        EXPECT_EQ(o.order.clearingIntent, "IB") << sv;
        // Below its gate a field must keep its default: absent for optional numbers, empty for
        // texts, false for flags. The server version is printed with each check, since the loop
        // would otherwise hide which one failed.
        EXPECT_EQ(o.order.cashQty, sv >= 111 ? std::optional<double>(0.0) : std::nullopt) << sv;
        EXPECT_EQ(o.order.dontUseAutoPriceForHedge, sv >= 141) << sv;
        EXPECT_EQ(o.order.minCompeteSize, sv >= 170 ? std::optional<int>(5) : std::nullopt) << sv;
        // The payload spells this value as the word Infinity, which has to be read as a number and
        // not refused or taken as unset.
        EXPECT_EQ(o.order.competeAgainstBestOffset,
                  sv >= 170 ? std::optional<double>(std::numeric_limits<double>::infinity())
                            : std::nullopt)
            << sv;
        EXPECT_EQ(o.order.customerAccount, sv >= 183 ? "CUST1" : "") << sv;
        EXPECT_EQ(o.order.professionalCustomer, sv >= 184) << sv;
        EXPECT_EQ(o.order.bondAccruedInterest, sv >= 185 ? "2.5" : "") << sv;
        EXPECT_EQ(o.order.includeOvernight, sv >= 189) << sv;
        EXPECT_EQ(o.order.extOperator, sv >= 193 ? "OPX" : "") << sv;
        EXPECT_EQ(o.order.manualOrderIndicator, sv >= 193 ? std::optional<int>(1) : std::nullopt)
            << sv;
        EXPECT_EQ(o.order.submitter, sv >= 198 ? "alice" : "") << sv;
        EXPECT_EQ(o.order.imbalanceOnly, sv >= 199) << sv;
        EXPECT_EQ(o.orderState.marginCurrency, sv >= 195 ? "EUR" : "") << sv;
        // The ninth figure of the inserted block, so a 9 here means that the eight before it were
        // counted correctly.
        EXPECT_EQ(o.orderState.equityWithLoanAfterOutsideRTH,
                  sv >= 195 ? std::optional<double>(9.0) : std::nullopt)
            << sv;
        EXPECT_EQ(o.orderState.suggestedSize, sv >= 195 ? std::optional<double>(7.0) : std::nullopt)
            << sv;
        EXPECT_EQ(o.orderState.rejectReason, sv >= 195 ? "no reason" : "") << sv;

        // One field short, or one unexpected field more, is refused.
        std::vector<std::string> shorter(fields.begin(), fields.end() - 1);
        // The final field is required even where it is empty, so a message cut at a field boundary
        // does not pass as complete.
        EXPECT_FALSE(decode_message(join(shorter), sv).has_value()) << sv;
        std::vector<std::string> longer = fields;
        longer.push_back("1");
        // The surplus field holds a 1 because an empty one would be allowed.
        EXPECT_FALSE(decode_message(join(longer), sv).has_value()) << sv;
    }
    // At 200 the layout has the reference's 156 fields.
    EXPECT_EQ(open_order_fields(200).size(), 156u);
}

TEST(Decode, OpenOrderRepeatedGroupsAndConditionalFields) {
    // Start from the layout at 200 and fill its groups, editing from the end.
    std::vector<std::string> f = open_order_fields(200);
    // In the recording the tail starts at 111. At 200 there are 13 fields inserted before it and
    // one removed, hence 123. The assertions ahead of the edits stop the test if the layout has
    // moved, before a wrong field is replaced.
    ASSERT_EQ(f[123], "0");  // conditions count
    f.erase(f.begin() + 123);
    // Reads as 2 conditions. The first is type 1 with "o" for or, then 1, 150.5, the contract,
    // SMART and trigger method 2. The second is type 5 with "a" for and, followed by STK, SMART
    // and AAPL. The final 1 and 0 are sent only when there are conditions, and the 1 sets
    // conditionsIgnoreRth.
    f.insert(f.begin() + 123, {"2", "1", "o", "1", "150.5", "265598", "SMART", "2",  //
                               "5", "a", "STK", "SMART", "AAPL", "1", "0"});
    // PEG BENCH attributes sit between randomizePrice and the conditions.
    f.insert(f.begin() + 123, {"756733", "1", "0.5", "1.0", "ISLAND"});
    ASSERT_EQ(f[90], "");  // algoStrategy
    f.erase(f.begin() + 90);
    // A named strategy is followed by a parameter count and that many pairs. An empty strategy, as
    // in the recording, has no count either.
    f.insert(f.begin() + 90, {"Adaptive", "1", "adaptivePriority", "Normal"});
    ASSERT_EQ(f[89], "0");  // delta-neutral contract flag
    f.erase(f.begin() + 89);
    // The flag 1 announces three more fields: contract id, delta and price.
    f.insert(f.begin() + 89, {"1", "12345", "0.5", "101.25"});
    ASSERT_EQ(f[84], "");  // hedgeType
    f.erase(f.begin() + 84);
    // The hedge parameter is sent only when the type is not empty, so one field becomes two.
    f.insert(f.begin() + 84, {"D", "0.5"});
    ASSERT_EQ(f[83], "");  // scalePriceIncrement
    f.erase(f.begin() + 83);
    // A price increment brings seven further scale fields with it, among them the profit offset
    // 0.1 and the 1 for automatic reset.
    f.insert(f.begin() + 83, {"0.05", "0.01", "60", "0.1", "1", "", "", "0"});
    ASSERT_EQ(f[78], "0");  // combo legs, leg prices, smart routing params
    // Removes three zero counts at once, as each of the three groups is now filled.
    f.erase(f.begin() + 78, f.begin() + 81);
    // Starts with 2 legs of eight fields each, from contract id to the exempt code -1. Next come 2
    // leg prices, the second of them empty, and last 1 routing parameter as a pair.
    f.insert(f.begin() + 78, {"2",     "1",
                              "1",     "BUY",
                              "SMART", "0",
                              "0",     "",
                              "-1",  //
                              "2",     "1",
                              "SELL",  "SMART",
                              "0",     "0",
                              "",      "-1",  //
                              "2",     "1.5",
                              "",  //
                              "1",     "NonGuaranteed",
                              "1"});
    // Needed for the five benchmark fields inserted above: they are read only for this order type.
    // Index 15 lies before all the edits, so it has not moved.
    f[15] = "PEG BENCH";

    auto message = decode_message(join(f), 200);
    ASSERT_TRUE(message.has_value()) << message.error().text();
    const auto& o = std::get<OpenOrder>(*message);
    ASSERT_EQ(o.contract.comboLegs.size(), 2u);
    EXPECT_EQ(o.contract.comboLegs[1].action, "SELL");
    EXPECT_EQ(o.contract.comboLegs[1].conId, 2);
    // The empty second price keeps its place as an absent value, so prices still line up with
    // their legs.
    EXPECT_EQ(o.order.orderComboLegPrices, (std::vector<std::optional<double>>{1.5, std::nullopt}));
    EXPECT_EQ(o.order.smartComboRoutingParams, (std::vector<TagValue>{{"NonGuaranteed", "1"}}));
    EXPECT_EQ(o.order.scalePriceIncrement, 0.05);
    EXPECT_EQ(o.order.scaleProfitOffset, 0.1);
    EXPECT_TRUE(o.order.scaleAutoReset);
    EXPECT_EQ(o.order.hedgeParam, "0.5");
    ASSERT_TRUE(o.contract.deltaNeutralContract.has_value());
    EXPECT_EQ(o.contract.deltaNeutralContract->price, 101.25);
    EXPECT_EQ(o.order.algoParams, (std::vector<TagValue>{{"adaptivePriority", "Normal"}}));
    EXPECT_EQ(o.order.referenceExchangeId, "ISLAND");
    ASSERT_EQ(o.order.conditions.size(), 2u);
    EXPECT_EQ(o.order.conditions[0].type, OrderCondition::Price);
    // The "o" joins by or, so the conjunction flag is false.
    EXPECT_FALSE(o.order.conditions[0].isConjunctionAnd);
    EXPECT_EQ(o.order.conditions[0].value, "150.5");
    EXPECT_EQ(o.order.conditions[0].triggerMethod, 2);
    EXPECT_EQ(o.order.conditions[1].symbol, "AAPL");
    EXPECT_TRUE(o.order.conditionsIgnoreRth);
    EXPECT_EQ(o.order.adjustedOrderType, "None");
    // This is the last field of the message, so reading it correctly shows that all the groups
    // together used up exactly their own fields.
    EXPECT_TRUE(o.order.imbalanceOnly);
}

// A count comes from the wire and may be far larger than the message can hold. Each of these
// messages has only a few fields behind its count, so it has to be refused.
TEST(Decode, HugeCountsAreRefusedWithoutAllocating) {
    std::vector<std::string> f = open_order_fields(200);
    f[78] = "2000000000";  // combo legs
    EXPECT_FALSE(decode_message(join(f), 200).has_value());
    // 2147483647 is the largest signed 32-bit value, so the number itself is readable and only the
    // missing entries speak against it.
    EXPECT_FALSE(decode_message(nul("79|1|2147483647|"), 176).has_value());
    // Here the outer count of 1 is fine, and the huge one is the nested count of derivative types.
    EXPECT_FALSE(decode_message(nul("79|1|1|1|A|STK|X|USD|99999999|"), 176).has_value());
}

TEST(Decode, UnknownAndMalformedMessages) {
    auto unknown = decode_message(nul("6|2|NetLiquidation|100|USD|DU1|"), 176);  // accountValue
    ASSERT_TRUE(unknown.has_value());
    // An id without a decoder is not an error: it gives a message of its own kind that keeps the
    // id.
    EXPECT_EQ(std::get<UnknownMessage>(*unknown).messageId, 6);
    // currentTime, the answer to the liveness probe, is read.
    auto clock = decode_message(nul("49|1|1767139200|"), 176);
    ASSERT_TRUE(clock.has_value()) << clock.error().display();
    EXPECT_EQ(std::get<CurrentTime>(*clock).time, 1767139200);

    // In turn: an id that is not a number, an empty payload, text where the contract id belongs,
    // and a last field without its terminator.
    for (const std::string& bad : {"x|1|"s, ""s, "61|3|DU1|notanumber|"s, "9|1|5"s}) {
        auto message = decode_message(nul(bad), 176);
        EXPECT_FALSE(message.has_value()) << bad;
    }
    auto truncated = decode_message(nul("61|3|DU1|265598|AAPL|"), 176);
    ASSERT_FALSE(truncated.has_value());
    // The error names the message kind, so a log entry tells which layout did not fit.
    EXPECT_NE(truncated.error().text().find("message 61"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::tws
