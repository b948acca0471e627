#include "tws/encode.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tws/wire.hpp"

namespace tarnwick::tws::encode {

namespace {

using wire::FieldWriter;

constexpr double kUnsetDouble = std::numeric_limits<double>::max();

// Fixed payloads need no character check; they are written directly.
std::string fields(std::initializer_list<std::string_view> values) {
    std::string out;
    for (std::string_view v : values) {
        out.append(v);
        out.push_back('\0');
    }
    return out;
}

void add_condition(FieldWriter& w, const OrderCondition& c) {
    w.add(c.type).add(c.isConjunctionAnd ? "a" : "o");
    switch (c.type) {
        case OrderCondition::Price:
            w.add(c.isMore).add(c.value).add(c.conId).add(c.exchange).add(c.triggerMethod);
            break;
        case OrderCondition::Time:
        case OrderCondition::Margin:
            w.add(c.isMore).add(c.value);
            break;
        case OrderCondition::Execution:
            w.add(c.secType).add(c.exchange).add(c.symbol);
            break;
        default:  // Volume, PercentChange
            w.add(c.isMore).add(c.value).add(c.conId).add(c.exchange);
            break;
    }
}

bool is_peg_bench(const std::string& type) { return type == "PEG BENCH" || type == "PEGBENCH"; }
bool is_peg_best(const std::string& type) { return type == "PEG BEST" || type == "PEGBEST"; }
bool is_peg_mid(const std::string& type) { return type == "PEG MID" || type == "PEGMID"; }

}  // namespace

std::string hello(int min_version, int max_version, std::string_view connect_options) {
    std::string text = fmt::format("v{}..{}", min_version, max_version);
    if (!connect_options.empty()) {
        text += ' ';
        text.append(connect_options);
    }
    return std::string("API\0", 4) + wire::frame(text);
}

Result<std::string> start_api(int server_version, int client_id,
                              std::string_view optional_capabilities) {
    FieldWriter w;
    w.add(71).add(2).add(client_id);
    if (server_version >= 72) w.add(optional_capabilities);
    return std::move(w).finish();
}

std::string req_ids() { return fields({"8", "1", "-1"}); }
std::string req_managed_accounts() { return fields({"17", "1"}); }
std::string req_positions() { return fields({"61", "1"}); }
std::string cancel_positions() { return fields({"64", "1"}); }
std::string req_all_open_orders() { return fields({"16", "1"}); }

Result<std::string> req_account_summary(int req_id, std::string_view group,
                                        std::string_view tags) {
    FieldWriter w;
    w.add(62).add(1).add(req_id).add(group).add(tags);
    return std::move(w).finish();
}

std::string cancel_account_summary(int req_id) {
    return fields({"63", "1", std::to_string(req_id)});
}

Result<std::string> req_pnl(int req_id, std::string_view account, std::string_view model_code) {
    FieldWriter w;
    w.add(92).add(req_id).add(account).add(model_code);
    return std::move(w).finish();
}

std::string cancel_pnl(int req_id) { return fields({"93", std::to_string(req_id)}); }

Result<std::string> req_matching_symbols(int req_id, std::string_view pattern) {
    FieldWriter w;
    w.add(81).add(req_id).add(pattern);
    return std::move(w).finish();
}

Result<std::string> req_contract_details(int sv, int req_id, const Contract& c) {
    FieldWriter w;
    w.add(9).add(8).add(req_id).add(c.conId).add(c.symbol).add(c.secType)
        .add(c.lastTradeDateOrContractMonth).add_max(c.strike).add(c.right).add(c.multiplier)
        .add(c.exchange).add(c.primaryExchange).add(c.currency).add(c.localSymbol)
        .add(c.tradingClass).add(false).add(c.secIdType).add(c.secId);
    if (sv >= 176) w.add(c.issuerId);
    return std::move(w).finish();
}

Result<std::string> place_order(int sv, int order_id, const Contract& c, const Order& o) {
    FieldWriter w;
    w.add(3);
    if (sv < 145) w.add(45);
    w.add(order_id);
    w.add(c.conId).add(c.symbol).add(c.secType).add(c.lastTradeDateOrContractMonth)
        .add_max(c.strike).add(c.right).add(c.multiplier).add(c.exchange).add(c.primaryExchange)
        .add(c.currency).add(c.localSymbol).add(c.tradingClass).add(c.secIdType).add(c.secId);
    w.add(o.action);
    const double quantity = o.totalQuantity.value_or(0.0);
    if (sv >= 101) {
        w.add_decimal(quantity);
    } else {
        w.add(static_cast<std::int64_t>(std::llround(quantity)));
    }
    w.add(o.orderType).add_max(o.lmtPrice).add_max(o.auxPrice);
    w.add(o.tif).add(o.ocaGroup).add(o.account).add(o.openClose).add(o.origin).add(o.orderRef)
        .add(o.transmit).add(o.parentId).add(o.blockOrder).add(o.sweepToFill)
        .add(o.displaySize.value_or(0)).add(o.triggerMethod).add(o.outsideRth).add(o.hidden);
    if (c.secType == "BAG") {
        w.add(static_cast<int>(c.comboLegs.size()));
        for (const ComboLeg& leg : c.comboLegs) {
            w.add(leg.conId).add(leg.ratio).add(leg.action).add(leg.exchange).add(leg.openClose)
                .add(leg.shortSaleSlot).add(leg.designatedLocation).add(leg.exemptCode);
        }
        w.add(static_cast<int>(o.orderComboLegPrices.size()));
        for (const auto& price : o.orderComboLegPrices) w.add_max(price);
        w.add(static_cast<int>(o.smartComboRoutingParams.size()));
        for (const TagValue& tv : o.smartComboRoutingParams) w.add(tv.tag).add(tv.value);
    }
    w.add("");  // sharesAllocation, deprecated
    w.add(o.discretionaryAmt).add(o.goodAfterTime).add(o.goodTillDate).add(o.faGroup)
        .add(o.faMethod).add(o.faPercentage);
    if (sv < 177) w.add(o.faProfile);
    if (sv >= 103) w.add(o.modelCode);
    w.add(o.shortSaleSlot).add(o.designatedLocation).add(o.exemptCode).add(o.ocaType)
        .add(o.rule80A).add(o.settlingFirm).add(o.allOrNone).add_max(o.minQty)
        .add_max(o.percentOffset).add(o.eTradeOnly).add(o.firmQuoteOnly).add_max(o.nbboPriceCap)
        .add(o.auctionStrategy).add_max(o.startingPrice).add_max(o.stockRefPrice)
        .add_max(o.delta).add_max(o.stockRangeLower).add_max(o.stockRangeUpper);
    w.add(false);  // overridePercentageConstraints
    w.add_max(o.volatility).add_max(o.volatilityType).add(o.deltaNeutralOrderType)
        .add_max(o.deltaNeutralAuxPrice);
    if (!o.deltaNeutralOrderType.empty()) {
        w.add(o.deltaNeutralConId).add(o.deltaNeutralSettlingFirm)
            .add(o.deltaNeutralClearingAccount).add(o.deltaNeutralClearingIntent)
            .add(o.deltaNeutralOpenClose).add(o.deltaNeutralShortSale)
            .add(o.deltaNeutralShortSaleSlot).add(o.deltaNeutralDesignatedLocation);
    }
    w.add(o.continuousUpdate).add_max(o.referencePriceType).add_max(o.trailStopPrice)
        .add_max(o.trailingPercent).add_max(o.scaleInitLevelSize).add_max(o.scaleSubsLevelSize)
        .add_max(o.scalePriceIncrement);
    if (o.scalePriceIncrement && *o.scalePriceIncrement > 0.0) {
        w.add_max(o.scalePriceAdjustValue).add_max(o.scalePriceAdjustInterval)
            .add_max(o.scaleProfitOffset).add(o.scaleAutoReset).add_max(o.scaleInitPosition)
            .add_max(o.scaleInitFillQty).add(o.scaleRandomPercent);
    }
    w.add("").add("").add("");  // scaleTable, activeStartTime, activeStopTime
    w.add(o.hedgeType);
    if (!o.hedgeType.empty()) w.add(o.hedgeParam);
    w.add(o.optOutSmartRouting).add(o.clearingAccount).add(o.clearingIntent).add(o.notHeld);
    w.add(c.deltaNeutralContract.has_value());
    if (c.deltaNeutralContract) {
        w.add(c.deltaNeutralContract->conId).add(c.deltaNeutralContract->delta)
            .add(c.deltaNeutralContract->price);
    }
    w.add(o.algoStrategy);
    if (!o.algoStrategy.empty()) {
        w.add(static_cast<int>(o.algoParams.size()));
        for (const TagValue& tv : o.algoParams) w.add(tv.tag).add(tv.value);
    }
    w.add("");  // algoId
    w.add(o.whatIf);
    w.add("");  // orderMiscOptions
    w.add(o.solicited).add(o.randomizeSize).add(o.randomizePrice);
    if (sv >= 102) {
        if (is_peg_bench(o.orderType)) {
            w.add(o.referenceContractId).add(o.isPeggedChangeAmountDecrease)
                .add(o.peggedChangeAmount).add(o.referenceChangeAmount)
                .add(o.referenceExchangeId);
        }
        w.add(static_cast<int>(o.conditions.size()));
        for (const OrderCondition& condition : o.conditions) add_condition(w, condition);
        if (!o.conditions.empty()) w.add(o.conditionsIgnoreRth).add(o.conditionsCancelOrder);
        w.add(o.adjustedOrderType).add(o.triggerPrice.value_or(kUnsetDouble))
            .add(o.lmtPriceOffset.value_or(kUnsetDouble))
            .add(o.adjustedStopPrice.value_or(kUnsetDouble))
            .add(o.adjustedStopLimitPrice.value_or(kUnsetDouble))
            .add(o.adjustedTrailingAmount.value_or(kUnsetDouble)).add(o.adjustableTrailingUnit);
    }
    if (sv >= 105) w.add(o.extOperator);
    if (sv >= 106) w.add(o.softDollarTier.name).add(o.softDollarTier.value);
    if (sv >= 111) w.add_max(o.cashQty);
    if (sv >= 138) w.add("").add("");  // MiFID II decision maker and algo
    if (sv >= 139) w.add("").add("");  // MiFID II execution trader and algo
    if (sv >= 141) w.add(o.dontUseAutoPriceForHedge);
    if (sv >= 145) w.add(o.isOmsContainer);
    if (sv >= 148) w.add(o.discretionaryUpToLimitPrice);
    if (sv >= 151) {
        w.add_max(o.usePriceMgmtAlgo ? std::optional<int>(*o.usePriceMgmtAlgo ? 1 : 0)
                                     : std::nullopt);
    }
    if (sv >= 158) w.add(o.duration.value_or(wire::kUnsetInt));
    if (sv >= 160) w.add(o.postToAts.value_or(wire::kUnsetInt));
    if (sv >= 162) w.add(o.autoCancelParent);
    if (sv >= 166) w.add(o.advancedErrorOverride);
    if (sv >= 169) w.add(o.manualOrderTime);
    if (sv >= 170) {
        if (c.exchange == "IBKRATS") w.add_max(o.minTradeQty);
        bool mid_offsets = false;
        if (is_peg_best(o.orderType)) {
            w.add_max(o.minCompeteSize).add_max(o.competeAgainstBestOffset);
            mid_offsets = o.competeAgainstBestOffset &&
                          *o.competeAgainstBestOffset == std::numeric_limits<double>::infinity();
        } else if (is_peg_mid(o.orderType)) {
            mid_offsets = true;
        }
        if (mid_offsets) w.add_max(o.midOffsetAtWhole).add_max(o.midOffsetAtHalf);
    }
    if (sv >= 183) w.add(o.customerAccount);
    if (sv >= 184) w.add(o.professionalCustomer);
    if (sv >= 187 && sv < 190) w.add("").add(wire::kUnsetInt);
    if (sv >= 189) w.add(o.includeOvernight);
    if (sv >= 192) w.add(o.manualOrderIndicator.value_or(wire::kUnsetInt));
    if (sv >= 199) w.add(o.imbalanceOnly);
    return std::move(w).finish();
}

Result<std::string> cancel_order(int sv, int order_id, std::string_view manual_cancel_time) {
    FieldWriter w;
    w.add(4);
    if (sv < 192) w.add(1);
    w.add(order_id);
    if (sv >= 169) w.add(manual_cancel_time);
    if (sv >= 187 && sv < 190) w.add("").add("").add(wire::kUnsetInt);
    if (sv >= 192) w.add("").add(wire::kUnsetInt);  // extOperator, manualOrderIndicator
    return std::move(w).finish();
}

Result<std::string> req_mkt_data(int sv, int req_id, const Contract& c,
                                 std::string_view generic_ticks, bool snapshot) {
    FieldWriter w;
    w.add(1)
        .add(11)
        .add(req_id)
        .add(c.conId)
        .add(c.symbol)
        .add(c.secType)
        .add(c.lastTradeDateOrContractMonth)
        .add_max(c.strike)
        .add(c.right)
        .add(c.multiplier)
        .add(c.exchange)
        .add(c.primaryExchange)
        .add(c.currency)
        .add(c.localSymbol)
        .add(c.tradingClass);
    if (c.secType == "BAG") {
        w.add(static_cast<int>(c.comboLegs.size()));
        for (const ComboLeg& leg : c.comboLegs) {
            w.add(leg.conId).add(leg.ratio).add(leg.action).add(leg.exchange);
        }
    }
    w.add(c.deltaNeutralContract.has_value());
    if (c.deltaNeutralContract) {
        w.add(c.deltaNeutralContract->conId)
            .add(c.deltaNeutralContract->delta)
            .add(c.deltaNeutralContract->price);
    }
    w.add(generic_ticks).add(snapshot);
    if (sv >= 114) w.add(false);  // regulatory snapshot: charged per request, never asked for
    w.add("");                    // market-data options
    return std::move(w).finish();
}

std::string cancel_mkt_data(int req_id) { return fields({"2", "1", std::to_string(req_id)}); }

std::string req_market_data_type(MarketDataKind kind) {
    return fields({"59", "1", std::to_string(static_cast<int>(kind))});
}

}  // namespace tarnwick::tws::encode
