// Messages that carry contracts: the contract block they share, contract data, executions and
// symbol samples.
#include <climits>

#include "tws/decode_parts.hpp"

namespace tarnwick::tws::detail {

namespace {

// "20250919 16:00:00 US/Central" or "20250919-16:00:00": the date, then the last trade time.
void split_last_trade(std::string_view text, Contract& contract, ContractDetails& details) {
    // One hyphen anywhere selects the hyphen form; otherwise the pieces are split at spaces.
    const char separator = text.find('-') != std::string_view::npos ? '-' : ' ';
    std::size_t start = 0;
    int piece = 0;
    // Stops after two pieces, so in "20250919 16:00:00 US/Central" the zone is dropped. Empty text
    // never enters the loop and leaves both targets as they were.
    while (start < text.size() && piece < 2) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        // Repeated separators give empty pieces, which are skipped without counting, so the time
        // cannot slip into the date's place.
        if (end > start) {
            (piece == 0 ? contract.lastTradeDateOrContractMonth : details.lastTradeTime) =
                std::string(text.substr(start, end - start));
            ++piece;
        }
        start = end + 1;
    }
}

// A fixed run of 17 fields with no gates inside; the caller decides whether the run is there at
// all.
void read_fund_data(wire::FieldReader& in, FundData& f) {
    f.fundName = in.text();
    f.fundFamily = in.text();
    f.fundType = in.text();
    f.fundFrontLoad = in.text();
    f.fundBackLoad = in.text();
    f.fundBackLoadTimeInterval = in.text();
    f.fundManagementFee = in.text();
    f.fundClosed = in.boolean();
    f.fundClosedForNewInvestors = in.boolean();
    f.fundClosedForNewMoney = in.boolean();
    f.fundNotifyAmount = in.text();
    f.fundMinimumInitialPurchase = in.text();
    f.fundSubsequentMinimumPurchase = in.text();
    f.fundBlueSkyStates = in.text();
    f.fundBlueSkyTerritories = in.text();
    f.fundDistributionPolicyIndicator = in.text();
    f.fundAssetType = in.text();
}

}  // namespace

// The flags must match the sender's layout exactly: all three on means 11 fields, all off means 8.
// A field switched off is not consumed and keeps its default. The last trade date is stored whole
// here, whereas contract data splits it.
void read_contract_block(wire::FieldReader& in, ContractFields fields, Contract& c) {
    if (fields.con_id) c.conId = in.int32();
    c.symbol = in.text();
    c.secType = in.text();
    c.lastTradeDateOrContractMonth = in.text();
    c.strike = in.number();
    c.right = in.text();
    if (fields.multiplier) c.multiplier = in.text();
    c.exchange = in.text();
    c.currency = in.text();
    c.localSymbol = in.text();
    if (fields.trading_class) c.tradingClass = in.text();
}

// Does not use read_contract_block because the order differs: the trading class and contract id
// come after the market name, and the multiplier after the minimum tick.
void read_contract_data(wire::FieldReader& in, int sv, ContractData& out) {
    // From server version 164 on the version field is gone, and 8, the highest version tested
    // below, switches all those gates on.
    const int version = sv < 164 ? in.int32() : 8;
    // Versions below 3 have no request id on the wire; -1 marks that.
    out.reqId = version >= 3 ? in.int32() : -1;
    ContractDetails& d = out.details;
    Contract& c = d.contract;
    c.symbol = in.text();
    c.secType = in.text();
    split_last_trade(in.view(), c, d);
    if (sv >= 182) d.lastTradeDate = in.text();
    c.strike = in.number();
    c.right = in.text();
    c.exchange = in.text();
    c.currency = in.text();
    c.localSymbol = in.text();
    d.marketName = in.text();
    c.tradingClass = in.text();
    c.conId = in.int32();
    d.minTick = in.number();
    if (sv >= 110 && sv < 164) in.skip();  // mdSizeMultiplier, unused
    c.multiplier = in.text();
    d.orderTypes = in.text();
    d.validExchanges = in.text();
    if (version >= 2) d.priceMagnifier = in.int32();
    if (version >= 4) d.underConId = in.int32();
    if (version >= 5) {
        d.longName = sv >= 153 ? in.escaped_text() : in.text();
        c.primaryExchange = in.text();
    }
    if (version >= 6) {
        d.contractMonth = in.text();
        d.industry = in.text();
        d.category = in.text();
        d.subcategory = in.text();
        d.timeZoneId = in.text();
        d.tradingHours = in.text();
        d.liquidHours = in.text();
    }
    // The gate for 8 stands before the one for 7 because the code follows wire order, not version
    // order. Swapping them would read evRule as the number of security ids.
    if (version >= 8) {
        d.evRule = in.text();
        d.evMultiplier = in.number();
    }
    if (version >= 7) {
        // Each element takes two fields, a tag and a value. The loop also tests in.ok(), so it
        // stops at the first unreadable element instead of filling the list up to n.
        const std::size_t n = in.count(2);
        d.secIdList.reserve(n);
        for (std::size_t i = 0; i < n && in.ok(); ++i) {
            TagValue& tv = d.secIdList.emplace_back();
            tv.tag = in.text();
            tv.value = in.text();
        }
    }
    if (sv >= 121) d.aggGroup = in.int32();
    if (sv >= 122) {
        d.underSymbol = in.text();
        d.underSecType = in.text();
    }
    if (sv >= 126) d.marketRuleIds = in.text();
    if (sv >= 134) d.realExpirationDate = in.text();
    if (sv >= 152) d.stockType = in.text();
    // Present at exactly this server version; from 164 on, the three sizes below are sent in its
    // place.
    if (sv == 163) in.skip();  // sizeMinTick, unused
    if (sv >= 164) {
        d.minSize = in.decimal();
        d.sizeIncrement = in.decimal();
        d.suggestedSizeIncrement = in.decimal();
    }
    // Relies on secType having been read near the top. For any other type the fund fields are not
    // on the wire, and reading them would swallow what follows.
    if (sv >= 179 && c.secType == "FUND") read_fund_data(in, d.fund.emplace());
    if (sv >= 186) {
        const std::size_t n = in.count(2);
        d.ineligibilityReasons.reserve(n);
        for (std::size_t i = 0; i < n && in.ok(); ++i) {
            IneligibilityReason& r = d.ineligibilityReasons.emplace_back();
            r.id = in.text();
            r.description = in.text();
        }
    }
}

void read_exec_details(wire::FieldReader& in, int sv, ExecDetails& out) {
    // INT_MAX opens all version gates once the message stops carrying a version, at server version
    // 136.
    const int version = sv < 136 ? in.int32() : INT_MAX;
    out.reqId = version >= 7 ? in.int32() : -1;
    Contract& c = out.contract;
    Execution& e = out.execution;
    e.orderId = in.int32();
    // Version 9 turns on two of the three optional fields, so the block is 10 fields long; version
    // 10 makes it 11.
    read_contract_block(in, {version >= 5, version >= 9, version >= 10}, c);
    e.execId = in.text();
    e.time = in.text();
    e.acctNumber = in.text();
    e.exchange = in.text();
    e.side = in.text();
    e.shares = in.decimal();
    e.price = in.number();
    if (version >= 2) e.permId = in.int64();
    if (version >= 3) e.clientId = in.int32();
    if (version >= 4) e.liquidation = in.int32();
    if (version >= 6) {
        e.cumQty = in.decimal();
        e.avgPrice = in.number();
    }
    if (version >= 8) e.orderRef = in.text();
    if (version >= 9) {
        e.evRule = in.text();
        e.evMultiplier = in.number();
    }
    // From here on the server version decides, independently of the message version.
    if (sv >= 103) e.modelCode = in.text();
    if (sv >= 136) e.lastLiquidity = in.int32();
    if (sv >= 178) e.pendingPriceRevision = in.boolean();
    if (sv >= 198) e.submitter = in.text();
}

void read_symbol_samples(wire::FieldReader& in, int sv, SymbolSamples& out) {
    out.reqId = in.int32();
    // The fewest fields one description can take: five contract fields and the count of derivative
    // types make 6, and the two texts added at 176 make 8. Derivative types come on top of that.
    const std::size_t per_description = sv >= 176 ? 8 : 6;
    const std::size_t n = in.count(per_description);
    out.descriptions.reserve(n);
    for (std::size_t i = 0; i < n && in.ok(); ++i) {
        ContractDescription& d = out.descriptions.emplace_back();
        d.contract.conId = in.int32();
        d.contract.symbol = in.text();
        d.contract.secType = in.text();
        d.contract.primaryExchange = in.text();
        d.contract.currency = in.text();
        // A nested list of varying length, so the description and issuer id can only be found
        // after all its entries have been read. A count of zero leaves the list empty.
        const std::size_t types = in.count(1);
        d.derivativeSecTypes.reserve(types);
        for (std::size_t k = 0; k < types && in.ok(); ++k)
            d.derivativeSecTypes.push_back(in.text());
        if (sv >= 176) {
            d.contract.description = in.text();
            d.contract.issuerId = in.text();
        }
    }
}

}  // namespace tarnwick::tws::detail
