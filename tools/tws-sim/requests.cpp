/*
 * Turns the flat string list of a client request into a JSON record by walking it from front to
 * back. decode_request reads the message id from the first field and picks a walk function, which
 * takes the expected fields one by one from a shared Walker. The server version and values already
 * taken, such as the security type, decide which fields come next. The order of the take calls is
 * therefore the layout itself: one too many or too few shifts the names of the fields after it. A
 * mismatch does not stop the walk but is reported at the end in well_formed and problem.
 */
#include "tools/tws-sim/requests.hpp"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace tws_sim {

using nlohmann::ordered_json;

namespace {

// Walks the fields of one request by name, noting a missing field instead of failing.
class Walker {
public:
    // Keeps references, so the field list and the output object must outlive the walker.
    Walker(const std::vector<std::string>& fields, ordered_json& named)
        : fields_(fields), named_(named) {}

    // Returns the text as well as recording it, so callers can branch on it. A missing field reads
    // as empty text and is left out of the output.
    std::string take(const std::string& name) {
        if (pos_ >= fields_.size()) {
            // Once the list has run out every later take fails too, so only the first missing name
            // is worth reporting.
            if (missing_.empty()) missing_ = name;
            return {};
        }
        const std::string& text = fields_[pos_++];
        named_[name] = text;
        return text;
    }

    // The prefix keeps the fields of repeated groups apart: "comboLegs[0]." and "conId" give
    // "comboLegs[0].conId". Without it each group would overwrite the one before.
    void take_all(std::initializer_list<std::string_view> names, const std::string& prefix = {}) {
        for (std::string_view name : names) take(prefix + std::string(name));
    }

    // A count field followed by that many groups; the count is bounded by what is left.
    template <class Group>
    void repeated(const std::string& name, Group&& group) {
        // For the name "comboLegs" and the text "2", this records comboLegsCount and then runs the
        // group with "comboLegs[0]." and "comboLegs[1].". A count that is negative or not a number
        // runs no group.
        int n = to_int(take(name + "Count"));
        // The position is checked only between groups, so a group that begins with too few fields
        // left still runs and notes its first missing field.
        for (int i = 0; i < n && pos_ < fields_.size(); ++i) {
            group(name + "[" + std::to_string(i) + "].");
        }
    }

    bool complete() const { return missing_.empty() && pos_ == fields_.size(); }
    std::string problem() const {
        // The two problems cannot occur together: a field is noted as missing only when the
        // position has already reached the end.
        if (!missing_.empty()) return "missing field " + missing_;
        if (pos_ != fields_.size()) return std::to_string(fields_.size() - pos_) + " extra fields";
        return {};
    }

    // The whole text must be a number that fits an int. "12" gives 12 and "-3" gives -3, while "",
    // "12a", "+5" and an overflowing value give 0.
    static int to_int(const std::string& text) {
        int v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        return ec == std::errc() && end == text.data() + text.size() ? v : 0;
    }

private:
    const std::vector<std::string>& fields_;
    ordered_json& named_;
    std::size_t pos_ = 0;
    std::string missing_;
};

// Tells whether a price is really set, since the largest double is the TWS API's mark for an unset
// one. "0.05" counts as set; "", "0" and "1.7976931348623157e308" do not.
bool positive_unset_aware(const std::string& text) {
    if (text.empty()) return false;
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    return ec == std::errc() && d > 0 && d != std::numeric_limits<double>::max();
}

// ---- The blocks of a placeOrder request, in wire order ----

// The contract and the order's terms. Returns the security type, exchange and order type,
// which later blocks depend on.
struct PlaceOrderKeys {
    // A key stays empty when the request ended before its field, and then selects none of the
    // optional blocks.
    std::string sec_type, exchange, order_type;
};

PlaceOrderKeys walk_contract_and_terms(Walker& w, int sv) {
    PlaceOrderKeys keys;
    // Below 145 a version field precedes the order id. Taking it at 145 or later would file the id
    // under "version" and shift all the names that follow.
    if (sv < 145) w.take("version");
    w.take_all({"orderId", "conId", "symbol"});
    keys.sec_type = w.take("secType");
    w.take_all({"lastTradeDateOrContractMonth", "strike", "right", "multiplier"});
    keys.exchange = w.take("exchange");
    w.take_all({"primaryExchange", "currency", "localSymbol", "tradingClass", "secIdType", "secId",
                "action", "totalQuantity"});
    keys.order_type = w.take("orderType");
    w.take_all({"lmtPrice", "auxPrice", "tif", "ocaGroup", "account", "openClose", "origin",
                "orderRef", "transmit", "parentId", "blockOrder", "sweepToFill", "displaySize",
                "triggerMethod", "outsideRth", "hidden"});
    return keys;
}

// Three lists, each led by its own count field, which is expected even when the list is empty.
// Each combo leg takes eight fields, so two legs fill 17 fields with their count.
void walk_combo(Walker& w) {
    w.repeated("comboLegs", [&w](const std::string& p) {
        w.take_all({"conId", "ratio", "action", "exchange", "openClose", "shortSaleSlot",
                    "designatedLocation", "exemptCode"},
                   p);
    });
    w.repeated("orderComboLegs", [&w](const std::string& p) { w.take(p + "price"); });
    w.repeated("smartComboRoutingParams", [&w](const std::string& p) {
        w.take_all({"tag", "value"}, p);
    });
}

// From the shares allocation to the volatility type.
void walk_allocation_and_auction(Walker& w, int sv) {
    w.take_all({"sharesAllocation", "discretionaryAmt", "goodAfterTime", "goodTillDate", "faGroup",
                "faMethod", "faPercentage"});
    // At version 176 faPercentage is followed by faProfile and modelCode, at 177 by modelCode
    // alone, and at 102 by faProfile alone.
    if (sv < 177) w.take("faProfile");
    if (sv >= 103) w.take("modelCode");
    w.take_all({"shortSaleSlot",
                "designatedLocation",
                "exemptCode",
                "ocaType",
                "rule80A",
                "settlingFirm",
                "allOrNone",
                "minQty",
                "percentOffset",
                "eTradeOnly",
                "firmQuoteOnly",
                "nbboPriceCap",
                "auctionStrategy",
                "startingPrice",
                "stockRefPrice",
                "delta",
                "stockRangeLower",
                "stockRangeUpper",
                "overridePercentageConstraints",
                "volatility",
                "volatilityType"});
}

// The delta-neutral order, trailing terms and scale orders.
void walk_delta_neutral_and_scale(Walker& w) {
    // The type is held back because the auxiliary price lies between it and the block it controls.
    const std::string dn_type = w.take("deltaNeutralOrderType");
    w.take("deltaNeutralAuxPrice");
    if (!dn_type.empty()) {
        w.take_all({"deltaNeutralConId", "deltaNeutralSettlingFirm", "deltaNeutralClearingAccount",
                    "deltaNeutralClearingIntent", "deltaNeutralOpenClose", "deltaNeutralShortSale",
                    "deltaNeutralShortSaleSlot", "deltaNeutralDesignatedLocation"});
    }
    w.take_all({"continuousUpdate", "referencePriceType", "trailStopPrice", "trailingPercent",
                "scaleInitLevelSize", "scaleSubsLevelSize"});
    // An increment of "0.05" brings the seven price adjustment fields; an empty one leads straight
    // to scaleTable.
    if (positive_unset_aware(w.take("scalePriceIncrement"))) {
        w.take_all({"scalePriceAdjustValue", "scalePriceAdjustInterval", "scaleProfitOffset",
                    "scaleAutoReset", "scaleInitPosition", "scaleInitFillQty",
                    "scaleRandomPercent"});
    }
    w.take_all({"scaleTable", "activeStartTime", "activeStopTime"});
}

// Hedging, clearing, the delta-neutral contract, the algorithm, what-if and randomisation.
void walk_hedge_and_algo(Walker& w) {
    // The take inside the condition consumes hedgeType in either case; only hedgeParam depends on
    // its value.
    if (!w.take("hedgeType").empty()) w.take("hedgeParam");
    w.take_all({"optOutSmartRouting", "clearingAccount", "clearingIntent", "notHeld"});
    // Only the exact text "1" brings the contract's three fields.
    if (w.take("deltaNeutralContractPresent") == "1") {
        w.take_all({"deltaNeutralContractConId", "deltaNeutralContractDelta",
                    "deltaNeutralContractPrice"});
    }
    // Without a strategy even algoParamsCount is absent, unlike the combo lists, whose counts are
    // expected at all times.
    if (!w.take("algoStrategy").empty()) {
        w.repeated("algoParams", [&w](const std::string& p) { w.take_all({"tag", "value"}, p); });
    }
    w.take_all(
        {"algoId", "whatIf", "orderMiscOptions", "solicited", "randomizeSize", "randomizePrice"});
}

// The prefix p is, for example, "conditions[0].", and the type decides how many fields the
// condition has. Type "1" takes seven in all, type "3" four and type "5" five. A type not listed
// here takes nothing after isMore.
void walk_condition(Walker& w, const std::string& p) {
    const std::string type = w.take(p + "type");
    w.take(p + "conjunction");
    // This type has no isMore field, so it has to leave before that one is taken.
    if (type == "5") {
        w.take_all({"secType", "exchange", "symbol"}, p);
        return;
    }
    w.take(p + "isMore");
    if (type == "1") {
        w.take_all({"price", "conId", "exchange", "triggerMethod"}, p);
    } else if (type == "3") {
        w.take(p + "time");
    } else if (type == "4") {
        w.take(p + "percent");
    } else if (type == "6") {
        w.take_all({"volume", "conId", "exchange"}, p);
    } else if (type == "7") {
        w.take_all({"changePercent", "conId", "exchange"}, p);
    }
}

// Server version 102 on: pegged-to-benchmark terms, conditions and the adjusted order.
void walk_peg_conditions_and_adjustment(Walker& w, const std::string& order_type) {
    // Both spellings of the order type select the same five fields.
    if (order_type == "PEG BENCH" || order_type == "PEGBENCH") {
        w.take_all({"referenceContractId", "isPeggedChangeAmountDecrease", "peggedChangeAmount",
                    "referenceChangeAmount", "referenceExchangeId"});
    }
    // repeated does not report how many groups it ran, so the lambda records that there was at
    // least one. With a count of "0" the two flags below are not expected and adjustedOrderType
    // comes next.
    bool any = false;
    w.repeated("conditions", [&w, &any](const std::string& p) {
        any = true;
        walk_condition(w, p);
    });
    if (any) w.take_all({"conditionsIgnoreRth", "conditionsCancelOrder"});
    w.take_all({"adjustedOrderType", "triggerPrice", "lmtPriceOffset", "adjustedStopPrice",
                "adjustedStopLimitPrice", "adjustedTrailingAmount", "adjustableTrailingUnit"});
}

// Server version 170 on: the IBKR ATS minimum and the pegged-to-best and -midpoint offsets.
void walk_peg_best_and_mid(Walker& w, const PlaceOrderKeys& keys) {
    // This test does not depend on the order type: a PEG BEST order sent to IBKRATS has
    // minTradeQty first and minCompeteSize after it.
    if (keys.exchange == "IBKRATS") w.take("minTradeQty");
    if (keys.order_type == "PEG BEST" || keys.order_type == "PEGBEST") {
        w.take("minCompeteSize");
        // The offset is compared as text, so only the exact spelling "Infinity" brings the two
        // midpoint offsets.
        if (w.take("competeAgainstBestOffset") == "Infinity") {
            w.take_all({"midOffsetAtWhole", "midOffsetAtHalf"});
        }
    } else if (keys.order_type == "PEG MID" || keys.order_type == "PEGMID") {
        w.take_all({"midOffsetAtWhole", "midOffsetAtHalf"});
    }
}

// The fields added one server version at a time from 105 on.
void walk_later_fields(Walker& w, int sv, const PlaceOrderKeys& keys) {
    // These lines stand in wire order, so a new field has to be inserted at its place in the
    // message. At version 163, for example, the walk takes extOperator through autoCancelParent
    // and then ends.
    if (sv >= 105) w.take("extOperator");
    if (sv >= 106) w.take_all({"softDollarTierName", "softDollarTierValue"});
    if (sv >= 111) w.take("cashQty");
    if (sv >= 138) w.take_all({"mifid2DecisionMaker", "mifid2DecisionAlgo"});
    if (sv >= 139) w.take_all({"mifid2ExecutionTrader", "mifid2ExecutionAlgo"});
    if (sv >= 141) w.take("dontUseAutoPriceForHedge");
    if (sv >= 145) w.take("isOmsContainer");
    if (sv >= 148) w.take("discretionaryUpToLimitPrice");
    if (sv >= 151) w.take("usePriceMgmtAlgo");
    if (sv >= 158) w.take("duration");
    if (sv >= 160) w.take("postToAts");
    if (sv >= 162) w.take("autoCancelParent");
    if (sv >= 166) w.take("advancedErrorOverride");
    if (sv >= 169) w.take("manualOrderTime");
    if (sv >= 170) walk_peg_best_and_mid(w, keys);
    if (sv >= 183) w.take("customerAccount");
    if (sv >= 184) w.take("professionalCustomer");
    // These two fields exist only at versions 187 to 189. Without the upper bound, every name from
    // here on would be shifted at 190 and later.
    if (sv >= 187 && sv < 190) w.take_all({"rfqPlaceholderText", "rfqPlaceholderInt"});
    if (sv >= 189) w.take("includeOvernight");
    if (sv >= 192) w.take("manualOrderIndicator");
    if (sv >= 199) w.take("imbalanceOnly");
}

// The first block hands back its keys because the combo, peg and later blocks still need them once
// those fields have been passed.
void walk_place_order(Walker& w, int sv) {
    const PlaceOrderKeys keys = walk_contract_and_terms(w, sv);
    if (keys.sec_type == "BAG") walk_combo(w);
    walk_allocation_and_auction(w, sv);
    walk_delta_neutral_and_scale(w);
    walk_hedge_and_algo(w);
    // Below 102 the message ends with randomizePrice, since the first of the later fields appears
    // at 105.
    if (sv >= 102) walk_peg_conditions_and_adjustment(w, keys.order_type);
    walk_later_fields(w, sv, keys);
}

void walk_cancel_order(Walker& w, int sv) {
    // The version field goes away at 192 here, not at 145 as in placeOrder. Version 176 takes
    // version, orderId and manualOrderCancelTime; version 200 takes orderId,
    // manualOrderCancelTime, extOperator and manualOrderIndicator.
    if (sv < 192) w.take("version");
    w.take("orderId");
    if (sv >= 169) w.take("manualOrderCancelTime");
    // This request has two placeholder texts before the number, where placeOrder has one.
    if (sv >= 187 && sv < 190) {
        w.take("rfqPlaceholderText1");
        w.take("rfqPlaceholderText2");
        w.take("rfqPlaceholderInt");
    }
    if (sv >= 192) {
        w.take("extOperator");
        w.take("manualOrderIndicator");
    }
}

void walk_contract_details(Walker& w, int sv) {
    // The version field is expected here whatever the server version.
    w.take_all({"version", "reqId", "conId", "symbol", "secType", "lastTradeDateOrContractMonth",
                "strike", "right", "multiplier", "exchange", "primaryExchange", "currency",
                "localSymbol", "tradingClass", "includeExpired", "secIdType", "secId"});
    if (sv >= 176) w.take("issuerId");
}

void walk_mkt_data(Walker& w, int sv) {
    w.take_all({"version", "reqId", "conId", "symbol"});
    const std::string sec_type = w.take("secType");
    w.take_all({"lastTradeDateOrContractMonth", "strike", "right", "multiplier", "exchange",
                "primaryExchange", "currency", "localSymbol", "tradingClass"});
    // A leg takes four fields in this request, not the eight of a placeOrder leg.
    if (sec_type == "BAG") {
        w.repeated("comboLegs", [&w](const std::string& p) {
            w.take_all({"conId", "ratio", "action", "exchange"}, p);
        });
    }
    if (w.take("deltaNeutralContractPresent") == "1") {
        w.take_all({"deltaNeutralContractConId", "deltaNeutralContractDelta",
                    "deltaNeutralContractPrice"});
    }
    w.take("genericTickList");
    w.take("snapshot");
    // This field sits before mktDataOptions, so below 114 the options follow snapshot directly.
    if (sv >= 114) w.take("regulatorySnapshot");
    w.take("mktDataOptions");
}

// An entry here gives a request its name and also makes that name valid under "on_request" in a
// scenario. decode_request needs a case of its own for the same id, or it reports the request as
// unknown despite the name.
constexpr std::pair<int, std::string_view> kRequestNames[] = {
    {1, "req_mkt_data"},
    {2, "cancel_mkt_data"},
    {3, "place_order"},
    {4, "cancel_order"},
    {5, "req_open_orders"},
    {7, "req_executions"},
    {8, "req_ids"},
    {9, "req_contract_details"},
    {15, "req_auto_open_orders"},
    {16, "req_all_open_orders"},
    {17, "req_managed_accts"},
    {49, "req_current_time"},
    {59, "req_market_data_type"},
    {61, "req_positions"},
    {62, "req_account_summary"},
    {63, "cancel_account_summary"},
    {64, "cancel_positions"},
    {71, "start_api"},
    {81, "req_matching_symbols"},
    {92, "req_pnl"},
    {93, "cancel_pnl"},
};

// The filter of an executions request; from server version 200 on the number of days and the
// specific dates follow it.
void walk_executions(Walker& w, int sv) {
    w.take_all({"version", "reqId", "clientId", "acctCode", "time", "symbol", "secType", "exchange",
                "side"});
    if (sv < 200) return;
    w.take("lastNDays");
    // Each date is one field: "specificDates[0]", ...
    w.repeated("specificDates",
               [&w](const std::string& prefix) { w.take(prefix.substr(0, prefix.size() - 1)); });
}

}  // namespace

// The returned view points at a string literal, so it stays valid for the life of the program.
std::string_view request_name(int msg_id) {
    for (const auto& [id, name] : kRequestNames) {
        if (id == msg_id) return name;
    }
    return "unknown";
}

// The fields {"49", "1"} give request "req_current_time", msg_id 49, field_count 2 and well_formed
// true, with msgId "49" and version "1" under fields.
ordered_json decode_request(const std::vector<std::string>& fields, int sv) {
    ordered_json out;
    // An empty list or an id that is not a number becomes 0, which has no case below and so ends
    // in the default branch.
    int msg_id = fields.empty() ? 0 : Walker::to_int(fields[0]);
    out["request"] = std::string(request_name(msg_id));
    out["msg_id"] = msg_id;
    out["field_count"] = fields.size();
    ordered_json named = ordered_json::object();
    Walker w(fields, named);
    // Moves the walker past the id that was read directly above, so each walk function starts at
    // the second field.
    w.take("msgId");
    switch (msg_id) {
        case 1:
            walk_mkt_data(w, sv);
            break;
        case 2:
        case 63:
            w.take_all({"version", "reqId"});
            break;
        case 59:
            w.take_all({"version", "marketDataType"});
            break;
        case 3:
            walk_place_order(w, sv);
            break;
        case 4:
            walk_cancel_order(w, sv);
            break;
        case 9:
            walk_contract_details(w, sv);
            break;
        case 8:
            w.take_all({"version", "numIds"});
            break;
        case 15:
            w.take_all({"version", "autoBind"});
            break;
        case 7:
            walk_executions(w, sv);
            break;
        case 5:
        case 16:
        case 17:
        case 49:
        case 61:
        case 64:
            w.take("version");
            break;
        case 62:
            w.take_all({"version", "reqId", "group", "tags"});
            break;
        case 71:
            w.take_all({"version", "clientId", "optionalCapabilities"});
            break;
        case 81:
            w.take_all({"reqId", "pattern"});
            break;
        case 92:
            w.take_all({"reqId", "account", "modelCode"});
            break;
        case 93:
            w.take("reqId");
            break;
        default:
            // Unknown requests keep their raw fields so nothing the client sent is hidden.
            out["raw"] = fields;
            // There is no layout to compare with, so the walker's own verdict is not asked for.
            out["well_formed"] = false;
            out["problem"] = "unknown message id";
            out["fields"] = std::move(named);
            return out;
    }
    // ordered_json keeps insertion order, so the verdict and the problem come before the fields in
    // the logged record.
    out["well_formed"] = w.complete();
    if (!w.complete()) out["problem"] = w.problem();
    out["fields"] = std::move(named);
    return out;
}

}  // namespace tws_sim
