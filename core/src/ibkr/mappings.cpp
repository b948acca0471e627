/*
 * Translates TWS records one at a time into neutral ones, carrying nothing over from one call to
 * the next. Orders pass through the status, type and time-in-force translations; suggestions and
 * instruments share the security type names, and an instrument's multiplier goes through the
 * strict decimal parser. Figures that TWS leaves out or that cannot be used mostly stay absent
 * instead of turning into zero, so a reader can tell "unknown" from "none". Ticks become quotes
 * with a single field filled.
 */
#include "ibkr/mappings.hpp"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "support/unicode_case.hpp"

namespace tarnwick::ibkr {

// The code serves as both id and account code. The currency is fixed at USD, not read from TWS.
Account account_from_ibkr(std::string_view code) {
    Account account;
    account.id = std::string(code);
    account.accountCode = std::string(code);
    account.paperMoney = code.starts_with("DU");
    account.currency = "USD";
    return account;
}

bool is_order_rejection(int error_code) {
    switch (error_code) {
        case 103:  // duplicate order id
        case 110:  // price does not conform to the minimum price variation
        case 200:  // no security definition found
        case 201:  // order rejected
        case 203:  // security not available or not allowed for this account
            return true;
        default:
            return false;
    }
}

// Matches are exact and case-sensitive. A partly filled order that TWS still calls "Submitted"
// reads WORKING; the fill shows only in the quantities.
std::string normalize_order_status(std::string_view status) {
    if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") {
        return "PENDING";
    }
    if (status == "Submitted") return "WORKING";
    if (status == "Filled") return "FILLED";
    if (status == "Cancelled" || status == "ApiCancelled") return "CANCELLED";
    if (status == "Inactive") return "REJECTED";
    // An unlisted status is kept in capitals with no separator added: "PendingCancel" becomes
    // "PENDINGCANCEL".
    return unicode::to_upper(status);
}

std::string order_type_from_ibkr(std::string_view order_type) {
    if (order_type == "MKT") return "MARKET";
    if (order_type == "LMT") return "LIMIT";
    if (order_type == "STP") return "STOP";
    if (order_type == "STP LMT") return "STOP_LIMIT";
    return std::string(order_type);
}

std::string tif_from_ibkr(std::string_view tif) {
    if (tif == "GTC" || tif == "IOC" || tif == "GTD") return std::string(tif);
    // The original text is lost here: "OPG", for example, also reads DAY.
    return "DAY";
}

std::string security_type_name(std::string_view code) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"}, {"IND", "Index"},
        {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"}, {"WAR", "Warrant"},
        {"BOND", "Bond"},         {"CMDTY", "Commodity"}, {"NEWS", "News"},  {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},     {"CFD", "CFD"},
    };
    for (const auto& [tws_code, name] : kNames) {
        if (code == tws_code) return std::string(name);
    }
    // The quotation marks are part of the result: code XYZ gives Other("XYZ").
    return "Other(\"" + std::string(code) + "\")";
}

// `status` may be null; average price and filled and remaining quantities then keep the defaults
// of Order.
Order order_from_ibkr(const tws::OpenOrder& open, const tws::OrderStatus* status) {
    const tws::Order& o = open.order;
    Order order;
    // TWS leaves either empty for some orders (entered in TWS, or a single-account login).
    if (!o.account.empty()) order.account = o.account;
    if (!o.orderRef.empty()) order.clientOrderId = o.orderRef;
    order.orderId = std::to_string(o.orderId);
    // Each order is a chain of its own, named by its own id.
    order.orderChainId = order.orderId;
    order.type = order_type_from_ibkr(o.orderType);
    order.instrument = open.contract.symbol;
    // A separate status message takes precedence over the state inside the open order.
    order.status = normalize_order_status(status ? status->status : open.orderState.status);
    // Every action other than "BUY" counts as a sale, including the short sale "SSHORT".
    order.side = o.action == "BUY" ? "BUY" : "SELL";
    order.tif = tif_from_ibkr(o.tif);
    order.timeInForce = order.tif;
    order.quantity = o.totalQuantity;
    order.limitPrice = o.lmtPrice;
    if (status) {
        // An average of 0 means nothing has filled yet, so it is left absent and not shown as a
        // price.
        if (status->avgFillPrice && *status->avgFillPrice > 0.0) {
            order.averagePrice = status->avgFillPrice;
        }
        order.filledQuantity = status->filled;
        order.remainingQuantity = status->remaining;
    }
    return order;
}

Position position_from_ibkr(const tws::Position& row) {
    const std::string con_id = std::to_string(row.contract.conId);
    Position position;
    // Account and contract id together keep the same contract apart in two accounts: "DU1" and 42
    // give "DU1-42".
    position.uid = row.account + "-" + con_id;
    position.accountId = row.account;
    position.positionKey = PositionKey{con_id, row.contract.symbol};
    position.quantity = row.position;
    // Total cost is positive for short positions too: -100 at 50.25 gives 5025, while the quantity
    // keeps its sign. It needs both figures.
    if (row.position && row.avgCost) position.cost = std::fabs(*row.position) * *row.avgCost;
    // Despite the similar name, this is the average per unit, not the total above.
    position.costBasis = row.avgCost;
    position.symbol = row.contract.symbol;
    return position;
}

// The whole text must be one number: "1.5" reads, "1.5x" and " 1.5" do not. A plus before a second
// sign is left in place, so "+-1" fails.
std::optional<double> parse_decimal(std::string_view text) {
    // from_chars takes no leading "+", which a decimal number may carry.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out of range is let through, because from_chars then leaves `value` untouched and the
    // fallback below has to supply it.
    if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
    // Checked before the fallback, so strtod_l, which also takes leading spaces and hexadecimal,
    // sees only text that from_chars has matched in full.
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // A number beyond the double range still reads: rounded to infinity or to zero.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
        // strtod_l needs a terminating null, which a string_view does not promise.
        std::string copy(text);
        // The fixed C locale keeps "." as the decimal point whatever locale the process uses.
        // "1e400" gives infinity, "1e-400" gives zero.
        value = strtod_l(copy.c_str(), nullptr, c_locale);
    }
    return value;
}

std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double>& values) {
    if (values.empty()) return std::nullopt;
    // A missing tag leaves just its own metric absent. A map with none of the tags below still
    // yields a record, with all of these metrics absent.
    auto get = [&values](const char* tag) -> std::optional<double> {
        auto it = values.find(tag);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
    AccountMetrics m;
    m.availableFunds = get("AvailableFunds");
    m.openPl = get("UnrealizedPnL");
    m.equity = get("EquityWithLoanValue");
    m.initialMargin = get("InitMarginReq");
    m.maintenanceMargin = get("MaintMarginReq");
    m.netLiquidation = get("NetLiquidation");
    m.cashWithoutLoan = get("TotalCashValue");
    m.stockBuyingPower = get("BuyingPower");
    m.dayClosedPl = get("RealizedPnL");
    return m;
}

namespace {
std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}
}  // namespace

SymbolSuggest suggest_from_ibkr(const tws::ContractDescription& description) {
    const tws::Contract& c = description.contract;
    SymbolSuggest s;
    // The contract id as text, the same form that instruments and position keys use, so the three
    // can be matched.
    s.id = std::to_string(c.conId);
    s.name = c.symbol;
    s.description = unless_empty(c.description);
    s.type = security_type_name(c.secType);
    s.exchange = unless_empty(c.primaryExchange);
    return s;
}

Instrument instrument_from_ibkr(const tws::ContractDetails& details) {
    const tws::Contract& c = details.contract;
    Instrument i;
    i.id = std::to_string(c.conId);
    i.symbol = c.symbol;
    // The long name stands in when the contract carries no description.
    i.description = c.description.empty() ? details.longName : c.description;
    i.type = security_type_name(c.secType);
    i.currency = c.currency;
    // The price increment orders are checked against: only a real tick ("Infinity" is not).
    if (details.minTick && std::isfinite(*details.minTick) && *details.minTick > 0.0) {
        i.priceIncrement = details.minTick;
    }
    // A multiplier that does not parse stays absent: "100" gives 100, "100x" nothing.
    if (!c.multiplier.empty()) i.multiplier = parse_decimal(c.multiplier);
    auto sessions = details.tradingSessions();
    if (!sessions.empty()) {
        std::string joined;
        for (const auto& session : sessions) {
            // The separator goes in only once there is text before it, so two sessions A and B
            // read "A; B".
            if (!joined.empty()) joined += "; ";
            joined += session;
        }
        i.tradingHours = std::move(joined);
    }
    return i;
}

std::optional<PriceQuote> quote_from_tick(const std::string& symbol,
                                          const tws::MarketDataUpdate& tick) {
    PriceQuote quote;
    quote.symbol = symbol;
    if (const auto* price = std::get_if<tws::TickPrice>(&tick)) {
        // Only exactly -1 means no price; other negative values pass, since some instruments trade
        // below zero.
        if (!price->price || *price->price == -1.0) return std::nullopt;
        // A tick type not listed leaves the switch and reaches the final absent result.
        switch (price->tickType) {
            case tws::tick::kBid:
            case tws::tick::kDelayedBid:
                quote.bid = price->price;
                return quote;
            case tws::tick::kAsk:
            case tws::tick::kDelayedAsk:
                quote.ask = price->price;
                return quote;
            case tws::tick::kLast:
            case tws::tick::kDelayedLast:
                quote.last = price->price;
                return quote;
        }
    } else if (const auto* size = std::get_if<tws::TickSize>(&tick)) {
        const bool volume =
            size->tickType == tws::tick::kVolume || size->tickType == tws::tick::kDelayedVolume;
        // The bound lies below the 64-bit limit of about 9.22e18; converting a larger or
        // non-finite double would be undefined. Fractions are cut off: 1234.7 becomes 1234.
        if (volume && size->size && std::isfinite(*size->size) && std::abs(*size->size) < 9e18) {
            quote.volume = static_cast<std::int64_t>(*size->size);
            return quote;
        }
    } else if (const auto* text = std::get_if<tws::TickString>(&tick)) {
        const bool trade_time = text->tickType == tws::tick::kLastTimestamp ||
                                text->tickType == tws::tick::kDelayedLastTimestamp;
        std::int64_t seconds = 0;
        const char* end = text->value.data() + text->value.size();
        auto [at, ec] = std::from_chars(text->value.data(), end, seconds);
        // Keeps the multiplication by 1000 from overflowing.
        const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
        // Text left over after the digits rejects the tick. "1700000000" passes and becomes
        // 1700000000000.
        if (trade_time && ec == std::errc() && at == end && seconds > -limit && seconds < limit) {
            quote.time = seconds * 1000;
            return quote;
        }
    }
    // Also reached by a volume or trade time that failed its checks, so a bad value yields no
    // quote at all.
    return std::nullopt;
}

}  // namespace tarnwick::ibkr
