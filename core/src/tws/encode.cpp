/*
 * Turns requests and their records into the field sequences TWS reads, with the server version
 * deciding which fields go out. Requests made only of constants and integers are joined by a small
 * helper and return a plain string; those carrying caller text go through a FieldWriter, whose
 * finish() hands back the payload or the error. The order request is the largest: a chain of block
 * writers appends to one shared writer, so the order of the calls is the wire order. Fields carry
 * no names on the wire, so one too many or too few shifts the meaning of those behind it.
 */
#include "tws/encode.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "tws/wire.hpp"

namespace tarnwick::tws::encode {

namespace {

using wire::FieldWriter;

constexpr double kUnsetDouble = std::numeric_limits<double>::max();
// Lowest version at which req_executions adds its two trailing fields; at 199 the request still
// ends with the filter's side.
constexpr int kMinServerVersionExecutionDays = 200;

// Fixed payloads need no character check; they are written directly.
std::string fields(std::initializer_list<std::string_view> values) {
    std::string out;
    for (std::string_view v : values) {
        // An empty value still gets its terminator and so keeps its place: {"61", "1"} becomes
        // five bytes, and "" becomes a lone NUL.
        out.append(v);
        out.push_back('\0');
    }
    return out;
}

// Each pegged type is matched in two exact spellings, with and without the space. Any other
// spelling, such as lower case, leaves out the extra fields that belong to the type.
bool is_peg_bench(const std::string& type) { return type == "PEG BENCH" || type == "PEGBENCH"; }
bool is_peg_best(const std::string& type) { return type == "PEG BEST" || type == "PEGBEST"; }
bool is_peg_mid(const std::string& type) { return type == "PEG MID" || type == "PEGMID"; }

// conId to trading class: the contract as every request writes it.
void add_contract_head(FieldWriter& w, const Contract& c) {
    // Contract details, orders and market data share this block, so a field added here moves the
    // rest of all three requests.
    w.add(c.conId, c.symbol, c.secType, c.lastTradeDateOrContractMonth);
    w.add_max(c.strike);
    w.add(c.right, c.multiplier, c.exchange, c.primaryExchange, c.currency, c.localSymbol,
          c.tradingClass);
}

void add_delta_neutral_contract(FieldWriter& w, const Contract& c) {
    // The flag goes out either way and announces whether three more fields follow, so a contract
    // without a delta-neutral part takes one field instead of four.
    w.add(c.deltaNeutralContract.has_value());
    if (c.deltaNeutralContract) {
        const DeltaNeutralContract& dn = *c.deltaNeutralContract;
        w.add(dn.conId, dn.delta, dn.price);
    }
}

void add_tag_values(FieldWriter& w, const std::vector<TagValue>& list) {
    // The count is of pairs, not fields: two parameters go out as 2 followed by four fields.
    w.add(static_cast<int>(list.size()));
    for (const TagValue& tv : list) w.add(tv.tag, tv.value);
}

void add_condition(FieldWriter& w, const OrderCondition& c) {
    // The type comes first because it decides the number and meaning of the fields after the
    // conjunction: five for a price condition, two for time or margin.
    w.add(c.type, c.isConjunctionAnd ? "a" : "o");
    switch (c.type) {
        case OrderCondition::Price:
            w.add(c.isMore, c.value, c.conId, c.exchange, c.triggerMethod);
            break;
        case OrderCondition::Time:
        case OrderCondition::Margin:
            w.add(c.isMore, c.value);
            break;
        case OrderCondition::Execution:
            // An execution condition has no threshold, so neither isMore nor value is written.
            w.add(c.secType, c.exchange, c.symbol);
            break;
        default:  // Volume, PercentChange
            w.add(c.isMore, c.value, c.conId, c.exchange);
            break;
    }
}

// ---- The blocks of a placeOrder request, in wire order ----

// From the action to the hidden flag; the quantity is a decimal from server version 101.
void add_order_terms(FieldWriter& w, int sv, const Order& o) {
    w.add(o.action);
    const double quantity = o.totalQuantity.value_or(0.0);
    if (sv >= 101) {
        w.add_decimal(quantity);
    } else {
        // Within the supported range only version 100 takes this whole-number form. llround takes
        // halves away from zero, so 2.5 goes out as 3 and 0.4 as 0.
        w.add(static_cast<std::int64_t>(std::llround(quantity)));
    }
    w.add(o.orderType);
    w.add_max(o.lmtPrice);
    w.add_max(o.auxPrice);
    w.add(o.tif, o.ocaGroup, o.account, o.openClose, o.origin, o.orderRef, o.transmit, o.parentId,
          o.blockOrder, o.sweepToFill, o.displaySize.value_or(0), o.triggerMethod, o.outsideRth,
          o.hidden);
}

// Combination orders only: the legs, their prices and the smart-routing parameters.
void add_combo(FieldWriter& w, const Contract& c, const Order& o) {
    // Any other security type writes nothing at all here, not even zero counts.
    if (c.secType != "BAG") return;
    w.add(static_cast<int>(c.comboLegs.size()));
    for (const ComboLeg& leg : c.comboLegs) {
        w.add(leg.conId, leg.ratio, leg.action, leg.exchange, leg.openClose, leg.shortSaleSlot,
              leg.designatedLocation, leg.exemptCode);
    }
    // The prices carry their own count, taken from the order rather than from the contract's legs;
    // with no prices a 0 still goes out.
    w.add(static_cast<int>(o.orderComboLegPrices.size()));
    for (const auto& price : o.orderComboLegPrices) w.add_max(price);
    add_tag_values(w, o.smartComboRoutingParams);
}

// From the (deprecated) shares allocation to the box and pegged-to-stock limits.
void add_allocation_and_auction(FieldWriter& w, int sv, const Order& o) {
    w.add("");  // sharesAllocation, deprecated
    w.add(o.discretionaryAmt, o.goodAfterTime, o.goodTillDate, o.faGroup, o.faMethod,
          o.faPercentage);
    // The ranges of these two fields overlap: version 100 gets faProfile alone, 150 gets both, and
    // 177 gets modelCode alone.
    if (sv < 177) w.add(o.faProfile);
    if (sv >= 103) w.add(o.modelCode);
    w.add(o.shortSaleSlot, o.designatedLocation, o.exemptCode, o.ocaType, o.rule80A, o.settlingFirm,
          o.allOrNone);
    w.add_max(o.minQty);
    w.add_max(o.percentOffset);
    w.add(o.eTradeOnly, o.firmQuoteOnly);
    w.add_max(o.nbboPriceCap);
    w.add(o.auctionStrategy);
    // The order of this list is the wire order of the five prices.
    for (const auto& value :
         {o.startingPrice, o.stockRefPrice, o.delta, o.stockRangeLower, o.stockRangeUpper}) {
        w.add_max(value);
    }
    w.add(false);  // overridePercentageConstraints
}

// Volatility orders with their delta-neutral order, trailing terms, and scale orders.
void add_volatility_and_scale(FieldWriter& w, const Order& o) {
    w.add_max(o.volatility);
    w.add_max(o.volatilityType);
    w.add(o.deltaNeutralOrderType);
    w.add_max(o.deltaNeutralAuxPrice);
    // The eight delta-neutral details exist on the wire only behind a non-empty order type; the
    // type and its auxiliary price are written regardless.
    if (!o.deltaNeutralOrderType.empty()) {
        w.add(o.deltaNeutralConId, o.deltaNeutralSettlingFirm, o.deltaNeutralClearingAccount,
              o.deltaNeutralClearingIntent, o.deltaNeutralOpenClose, o.deltaNeutralShortSale,
              o.deltaNeutralShortSaleSlot, o.deltaNeutralDesignatedLocation);
    }
    w.add(o.continuousUpdate);
    w.add_max(o.referencePriceType);
    w.add_max(o.trailStopPrice);
    w.add_max(o.trailingPercent);
    w.add_max(o.scaleInitLevelSize);
    w.add_max(o.scaleSubsLevelSize);
    w.add_max(o.scalePriceIncrement);
    // An increment of 0.05 brings the seven fields below, while an absent, zero or negative one
    // brings none. The test for presence must come first, as the value is read right after it.
    if (o.scalePriceIncrement && *o.scalePriceIncrement > 0.0) {
        w.add_max(o.scalePriceAdjustValue);
        w.add_max(o.scalePriceAdjustInterval);
        w.add_max(o.scaleProfitOffset);
        w.add(o.scaleAutoReset);
        w.add_max(o.scaleInitPosition);
        w.add_max(o.scaleInitFillQty);
        w.add(o.scaleRandomPercent);
    }
    w.add("", "", "");  // scaleTable, activeStartTime, activeStopTime
}

// Hedging, clearing, the delta-neutral contract, the algorithm, what-if and randomisation.
void add_hedge_and_algo(FieldWriter& w, const Contract& c, const Order& o) {
    w.add(o.hedgeType);
    if (!o.hedgeType.empty()) w.add(o.hedgeParam);
    w.add(o.optOutSmartRouting, o.clearingAccount, o.clearingIntent, o.notHeld);
    add_delta_neutral_contract(w, c);
    w.add(o.algoStrategy);
    // Without a strategy even the parameter count is left out, so algoParams set on their own are
    // not sent.
    if (!o.algoStrategy.empty()) add_tag_values(w, o.algoParams);
    w.add("");  // algoId
    w.add(o.whatIf);
    w.add("");  // orderMiscOptions
    w.add(o.solicited, o.randomizeSize, o.randomizePrice);
}

// Server version 102 on: pegged-to-benchmark terms, conditions and the adjusted order. The
// adjusted prices are plain doubles: unset goes out as the largest double.
void add_peg_conditions_and_adjustment(FieldWriter& w, const Order& o) {
    // These five fields depend on the order type that add_order_terms has already written; other
    // types go straight to the condition count.
    if (is_peg_bench(o.orderType)) {
        w.add(o.referenceContractId, o.isPeggedChangeAmountDecrease, o.peggedChangeAmount,
              o.referenceChangeAmount, o.referenceExchangeId);
    }
    w.add(static_cast<int>(o.conditions.size()));
    for (const OrderCondition& condition : o.conditions) add_condition(w, condition);
    // The two flags apply to the conditions as a group and follow the last one; with a count of 0
    // they are absent.
    if (!o.conditions.empty()) w.add(o.conditionsIgnoreRth, o.conditionsCancelOrder);
    w.add(o.adjustedOrderType, o.triggerPrice.value_or(kUnsetDouble),
          o.lmtPriceOffset.value_or(kUnsetDouble), o.adjustedStopPrice.value_or(kUnsetDouble),
          o.adjustedStopLimitPrice.value_or(kUnsetDouble),
          o.adjustedTrailingAmount.value_or(kUnsetDouble), o.adjustableTrailingUnit);
}

// Server version 170 on: the IBKR ATS minimum and the pegged-to-best and -midpoint offsets.
void add_peg_best_and_mid(FieldWriter& w, const Contract& c, const Order& o) {
    // This depends on the exchange alone, whatever the order type.
    if (c.exchange == "IBKRATS") w.add_max(o.minTradeQty);
    bool mid_offsets = false;
    if (is_peg_best(o.orderType)) {
        w.add_max(o.minCompeteSize);
        w.add_max(o.competeAgainstBestOffset);
        // An infinite offset is a marker rather than a price: it makes a pegged-to-best order
        // carry the two midpoint offsets as well. A finite or absent offset leaves them out.
        mid_offsets = o.competeAgainstBestOffset &&
                      *o.competeAgainstBestOffset == std::numeric_limits<double>::infinity();
    } else if (is_peg_mid(o.orderType)) {
        mid_offsets = true;
    }
    if (mid_offsets) {
        w.add_max(o.midOffsetAtWhole);
        w.add_max(o.midOffsetAtHalf);
    }
}

// The fields added one server version at a time from 105 on.
void add_later_fields(FieldWriter& w, int sv, const Contract& c, const Order& o) {
    // The steps stand in wire order, and each tests the version by itself. A new field belongs
    // where the server expects it, which need not be at the end.
    if (sv >= 105) w.add(o.extOperator);
    if (sv >= 106) w.add(o.softDollarTier.name, o.softDollarTier.value);
    if (sv >= 111) w.add_max(o.cashQty);
    if (sv >= 138) w.add("", "");  // MiFID II decision maker and algo
    if (sv >= 139) w.add("", "");  // MiFID II execution trader and algo
    if (sv >= 141) w.add(o.dontUseAutoPriceForHedge);
    if (sv >= 145) w.add(o.isOmsContainer);
    if (sv >= 148) w.add(o.discretionaryUpToLimitPrice);
    if (sv >= 151) {
        // Three states are kept apart: true goes out as 1, false as 0, and no choice as unset.
        w.add_max(o.usePriceMgmtAlgo ? std::optional<int>(*o.usePriceMgmtAlgo ? 1 : 0)
                                     : std::nullopt);
    }
    if (sv >= 158) w.add(o.duration.value_or(wire::kUnsetInt));
    if (sv >= 160) w.add(o.postToAts.value_or(wire::kUnsetInt));
    if (sv >= 162) w.add(o.autoCancelParent);
    if (sv >= 166) w.add(o.advancedErrorOverride);
    if (sv >= 169) w.add(o.manualOrderTime);
    if (sv >= 170) add_peg_best_and_mid(w, c, o);
    if (sv >= 183) w.add(o.customerAccount);
    if (sv >= 184) w.add(o.professionalCustomer);
    // This pair exists only in versions 187 to 189. At 189 it precedes includeOvernight; at 190
    // includeOvernight stands without it.
    if (sv >= 187 && sv < 190) w.add("", wire::kUnsetInt);
    if (sv >= 189) w.add(o.includeOvernight);
    if (sv >= 192) w.add(o.manualOrderIndicator.value_or(wire::kUnsetInt));
    if (sv >= 199) w.add(o.imbalanceOnly);
}

}  // namespace

std::string hello(int min_version, int max_version) {
    // The explicit length 4 keeps the NUL, which would otherwise end the literal after "API". The
    // version text is framed here already, so the result must not be framed again.
    return std::string("API\0", 4) + wire::frame(fmt::format("v{}..{}", min_version, max_version));
}

std::string start_api(int server_version, int client_id) {
    const std::string id = std::to_string(client_id);
    // The empty capabilities still count as a field: client 7 gives 71, 2, 7 and a lone NUL, eight
    // bytes in all.
    return server_version >= 72 ? fields({"71", "2", id, ""}) : fields({"71", "2", id});
}
std::string req_managed_accounts() { return fields({"17", "1"}); }
std::string req_positions() { return fields({"61", "1"}); }
std::string cancel_positions() { return fields({"64", "1"}); }
std::string req_all_open_orders() { return fields({"16", "1"}); }

Result<std::string> req_account_summary(int req_id, std::string_view group, std::string_view tags) {
    FieldWriter w;
    // The group and tags are caller text, so this goes through the writer and can fail, unlike the
    // matching cancel, which holds only digits.
    w.add(62, 1, req_id, group, tags);
    return std::move(w).finish();
}

std::string cancel_account_summary(int req_id) {
    return fields({"63", "1", std::to_string(req_id)});
}

Result<std::string> req_pnl(int req_id, std::string_view account, std::string_view model_code) {
    FieldWriter w;
    // No message version stands between the id 92 and the request id here, in contrast to the
    // account summary's 62, 1.
    w.add(92, req_id, account, model_code);
    return std::move(w).finish();
}

std::string cancel_pnl(int req_id) { return fields({"93", std::to_string(req_id)}); }

Result<std::string> req_matching_symbols(int req_id, std::string_view pattern) {
    FieldWriter w;
    w.add(81, req_id, pattern);
    return std::move(w).finish();
}

Result<std::string> req_contract_details(int sv, int req_id, const Contract& c) {
    FieldWriter w;
    w.add(9, 8, req_id);
    add_contract_head(w, c);
    w.add(false, c.secIdType, c.secId);  // includeExpired
    if (sv >= 176) w.add(c.issuerId);
    return std::move(w).finish();
}

Result<std::string> place_order(int sv, int order_id, const Contract& c, const Order& o) {
    FieldWriter w;
    w.add(3);
    // The request's own version field is sent up to server version 144; from 145 on the order id
    // directly follows the message id.
    if (sv < 145) w.add(45);
    w.add(order_id);
    add_contract_head(w, c);
    w.add(c.secIdType, c.secId);
    // From here each block relies on the one before having written exactly its fields. The
    // volatility and hedge blocks take no version because their layout depends only on the order
    // and contract.
    add_order_terms(w, sv, o);
    add_combo(w, c, o);
    add_allocation_and_auction(w, sv, o);
    add_volatility_and_scale(w, o);
    add_hedge_and_algo(w, c, o);
    if (sv >= 102) add_peg_conditions_and_adjustment(w, o);
    add_later_fields(w, sv, c, o);
    return std::move(w).finish();
}

Result<std::string> cancel_order(int sv, int order_id, std::string_view manual_cancel_time) {
    FieldWriter w;
    w.add(4);
    // At 189 the fields are 4, 1, the order id, the time, two empty texts and an unset integer; at
    // 191 they stop after the time; at 192 the 1 is gone and an empty text and an unset integer
    // end the message.
    if (sv < 192) w.add(1);
    w.add(order_id);
    if (sv >= 169) w.add(manual_cancel_time);
    if (sv >= 187 && sv < 190) w.add("", "", wire::kUnsetInt);
    if (sv >= 192) w.add("", wire::kUnsetInt);  // extOperator, manualOrderIndicator
    return std::move(w).finish();
}

Result<std::string> req_mkt_data(int sv, int req_id, const Contract& c,
                                 std::string_view generic_ticks, bool snapshot) {
    FieldWriter w;
    w.add(1, 11, req_id);
    add_contract_head(w, c);
    // Legs take four fields here, not the eight of an order, so add_combo cannot be reused.
    if (c.secType == "BAG") {
        w.add(static_cast<int>(c.comboLegs.size()));
        for (const ComboLeg& leg : c.comboLegs)
            w.add(leg.conId, leg.ratio, leg.action, leg.exchange);
    }
    add_delta_neutral_contract(w, c);
    w.add(generic_ticks, snapshot);
    if (sv >= 114) w.add(false);  // regulatory snapshot: charged per request, never asked for
    w.add("");                    // market-data options
    return std::move(w).finish();
}

std::string cancel_mkt_data(int req_id) { return fields({"2", "1", std::to_string(req_id)}); }

std::string req_market_data_type(MarketDataKind kind) {
    // The enumerator's numeric value is what goes on the wire, so renumbering MarketDataKind would
    // change the request.
    return fields({"59", "1", std::to_string(static_cast<int>(kind))});
}

std::string req_current_time() { return fields({"49", "1"}); }

Result<std::string> req_executions(int sv, int req_id, const ExecutionFilter& filter) {
    FieldWriter w;
    w.add(7, 3, req_id);
    // All seven filter fields are written even when they are empty, since the later ones are found
    // by position.
    w.add(filter.clientId, filter.acctCode, filter.time, filter.symbol, filter.secType,
          filter.exchange, filter.side);
    if (sv >= kMinServerVersionExecutionDays) w.add(wire::kUnsetInt, 0);  // days, no dates
    return std::move(w).finish();
}

std::string execution_filter_time(std::int64_t epoch_ms) {
    // floor goes down for negative times too, where a plain cast would go towards zero: 1999 ms
    // becomes second 1, and -1 ms becomes second -1. Whole seconds also leave %S no fraction to
    // print.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(
        std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(epoch_ms)));
    return fmt::format("{:%Y%m%d-%H:%M:%S}", seconds);
}

}  // namespace tarnwick::tws::encode
