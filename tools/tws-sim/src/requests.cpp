/*
 * Turns the text fields of one client request into JSON, giving a name to each field it knows.
 * decode_request reads the message id from the first field, picks the layout for that id and lets
 * one Walker go through the fields from front to back. The order of the take calls is the layout,
 * so a moved call misnames what follows. Some fields exist only for certain values of sv or of an
 * earlier field. Running out of fields does not stop a walk: the first gap is remembered and
 * reported at the end.
 */
#include "requests.hpp"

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
    // Both arguments are held by reference and must outlive the Walker; named is filled while the
    // walk goes on.
    Walker(const std::vector<std::string>& fields, ordered_json& named)
        : fields_(fields), named_(named) {}

    // Files the next field under name and returns a copy for callers to branch on. Past the end it
    // returns an empty string and adds no key, so an absent field takes the same branch as an
    // empty one. Only the first missing name is kept, since later gaps merely follow from it.
    std::string take(const std::string& name) {
        if (pos_ >= fields_.size()) {
            if (missing_.empty()) missing_ = name;
            return {};
        }
        const std::string& text = fields_[pos_++];
        named_[name] = text;
        return text;
    }

    // A count field followed by that many groups; the count is bounded by what is left.
    template <class Group>
    void repeated(const std::string& name, Group&& group) {
        // A comboLegs count of 2 is filed as comboLegsCount, and group gets the prefixes
        // "comboLegs[0]." and "comboLegs[1].". An empty, unreadable or negative count gives no
        // groups. If the fields run out between two groups the loop just ends; the take that
        // follows each list in this code then records the gap.
        int n = to_int(take(name + "Count"));
        for (int i = 0; i < n && pos_ < fields_.size(); ++i) {
            group(name + "[" + std::to_string(i) + "].");
        }
    }

    bool complete() const { return missing_.empty() && pos_ == fields_.size(); }
    // A missing field is named ahead of any surplus. For message 8, which takes msgId, version and
    // numIds, two fields give "missing field numIds" and four give "1 extra fields".
    std::string problem() const {
        if (!missing_.empty()) return "missing field " + missing_;
        if (pos_ != fields_.size()) return std::to_string(fields_.size() - pos_) + " extra fields";
        return {};
    }

    // The whole text must be a number that fits an int: "12a", "+5", empty text and an overflowing
    // value each give 0. As a message id 0 matches no request, and as a count it means no groups,
    // so bad text needs no error path of its own.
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

// Tells whether the detailed scale fields follow. Empty text, zero and negatives give false, and
// so does the largest double, which the TWS API uses for a number that was not set. So "0.05"
// gives true, while "0" and "1.7976931348623157E308" give false.
bool positive_unset_aware(const std::string& text) {
    if (text.empty()) return false;
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    return ec == std::errc() && d > 0 && d != std::numeric_limits<double>::max();
}

// Each bound on sv must match what the sender writes for that value. secType, exchange and
// orderType are kept because branches further down depend on them. A wrong branch does not fail on
// the spot: it misnames the fields after it and may show up only as a missing or extra field at
// the end.
void walk_place_order(Walker& w, int sv) {
    if (sv < 145) w.take("version");
    w.take("orderId");
    w.take("conId");
    w.take("symbol");
    std::string sec_type = w.take("secType");
    for (auto name : {"lastTradeDateOrContractMonth", "strike", "right", "multiplier"})
        w.take(name);
    std::string exchange = w.take("exchange");
    for (auto name : {"primaryExchange", "currency", "localSymbol", "tradingClass", "secIdType",
                      "secId", "action", "totalQuantity"}) {
        w.take(name);
    }
    std::string order_type = w.take("orderType");
    for (auto name : {"lmtPrice", "auxPrice", "tif", "ocaGroup", "account", "openClose", "origin",
                      "orderRef", "transmit", "parentId", "blockOrder", "sweepToFill",
                      "displaySize", "triggerMethod", "outsideRth", "hidden"}) {
        w.take(name);
    }
    // Three lists in a row, each with its own count; for another secType not even the counts are
    // present.
    if (sec_type == "BAG") {
        w.repeated("comboLegs", [&w](const std::string& p) {
            for (auto name : {"conId", "ratio", "action", "exchange", "openClose", "shortSaleSlot",
                              "designatedLocation", "exemptCode"}) {
                w.take(p + name);
            }
        });
        w.repeated("orderComboLegs", [&w](const std::string& p) { w.take(p + "price"); });
        w.repeated("smartComboRoutingParams", [&w](const std::string& p) {
            w.take(p + "tag");
            w.take(p + "value");
        });
    }
    for (auto name : {"sharesAllocation", "discretionaryAmt", "goodAfterTime", "goodTillDate",
                      "faGroup", "faMethod", "faPercentage"}) {
        w.take(name);
    }
    // The two bounds overlap: from 103 to 176 both fields are read, below that faProfile alone,
    // and from 177 on modelCode alone.
    if (sv < 177) w.take("faProfile");
    if (sv >= 103) w.take("modelCode");
    for (auto name : {"shortSaleSlot",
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
                      "volatilityType"}) {
        w.take(name);
    }
    std::string dn_type = w.take("deltaNeutralOrderType");
    w.take("deltaNeutralAuxPrice");
    if (!dn_type.empty()) {
        for (auto name :
             {"deltaNeutralConId", "deltaNeutralSettlingFirm", "deltaNeutralClearingAccount",
              "deltaNeutralClearingIntent", "deltaNeutralOpenClose", "deltaNeutralShortSale",
              "deltaNeutralShortSaleSlot", "deltaNeutralDesignatedLocation"}) {
            w.take(name);
        }
    }
    for (auto name : {"continuousUpdate", "referencePriceType", "trailStopPrice", "trailingPercent",
                      "scaleInitLevelSize", "scaleSubsLevelSize"}) {
        w.take(name);
    }
    if (positive_unset_aware(w.take("scalePriceIncrement"))) {
        for (auto name :
             {"scalePriceAdjustValue", "scalePriceAdjustInterval", "scaleProfitOffset",
              "scaleAutoReset", "scaleInitPosition", "scaleInitFillQty", "scaleRandomPercent"}) {
            w.take(name);
        }
    }
    for (auto name : {"scaleTable", "activeStartTime", "activeStopTime"}) w.take(name);
    if (!w.take("hedgeType").empty()) w.take("hedgeParam");
    for (auto name : {"optOutSmartRouting", "clearingAccount", "clearingIntent", "notHeld"}) {
        w.take(name);
    }
    if (w.take("deltaNeutralContractPresent") == "1") {
        for (auto name : {"deltaNeutralContractConId", "deltaNeutralContractDelta",
                          "deltaNeutralContractPrice"}) {
            w.take(name);
        }
    }
    if (!w.take("algoStrategy").empty()) {
        w.repeated("algoParams", [&w](const std::string& p) {
            w.take(p + "tag");
            w.take(p + "value");
        });
    }
    for (auto name :
         {"algoId", "whatIf", "orderMiscOptions", "solicited", "randomizeSize", "randomizePrice"}) {
        w.take(name);
    }
    if (sv >= 102) {
        if (order_type == "PEG BENCH" || order_type == "PEGBENCH") {
            for (auto name :
                 {"referenceContractId", "isPeggedChangeAmountDecrease", "peggedChangeAmount",
                  "referenceChangeAmount", "referenceExchangeId"}) {
                w.take(name);
            }
        }
        // Set from inside the group because repeated returns nothing. It stays false for a count
        // of 0, and then the two flags after the list are absent as well.
        bool any = false;
        w.repeated("conditions", [&w, &any](const std::string& p) {
            any = true;
            std::string type = w.take(p + "type");
            w.take(p + "conjunction");
            // Type 5 has no isMore, so it must leave before that take. Its group has five fields:
            // type, conjunction, secType, exchange and symbol. A type 1 group has seven: type,
            // conjunction, isMore and four of its own.
            if (type == "5") {
                for (auto name : {"secType", "exchange", "symbol"}) w.take(p + name);
                return;
            }
            w.take(p + "isMore");
            if (type == "1") {
                for (auto name : {"price", "conId", "exchange", "triggerMethod"}) w.take(p + name);
            } else if (type == "3") {
                w.take(p + "time");
            } else if (type == "4") {
                w.take(p + "percent");
            } else if (type == "6") {
                for (auto name : {"volume", "conId", "exchange"}) w.take(p + name);
            } else if (type == "7") {
                for (auto name : {"changePercent", "conId", "exchange"}) w.take(p + name);
            }
        });
        if (any) {
            w.take("conditionsIgnoreRth");
            w.take("conditionsCancelOrder");
        }
        for (auto name :
             {"adjustedOrderType", "triggerPrice", "lmtPriceOffset", "adjustedStopPrice",
              "adjustedStopLimitPrice", "adjustedTrailingAmount", "adjustableTrailingUnit"}) {
            w.take(name);
        }
    }
    if (sv >= 105) w.take("extOperator");
    if (sv >= 106) {
        w.take("softDollarTierName");
        w.take("softDollarTierValue");
    }
    if (sv >= 111) w.take("cashQty");
    if (sv >= 138) {
        w.take("mifid2DecisionMaker");
        w.take("mifid2DecisionAlgo");
    }
    if (sv >= 139) {
        w.take("mifid2ExecutionTrader");
        w.take("mifid2ExecutionAlgo");
    }
    if (sv >= 141) w.take("dontUseAutoPriceForHedge");
    if (sv >= 145) w.take("isOmsContainer");
    if (sv >= 148) w.take("discretionaryUpToLimitPrice");
    if (sv >= 151) w.take("usePriceMgmtAlgo");
    if (sv >= 158) w.take("duration");
    if (sv >= 160) w.take("postToAts");
    if (sv >= 162) w.take("autoCancelParent");
    if (sv >= 166) w.take("advancedErrorOverride");
    if (sv >= 169) w.take("manualOrderTime");
    // Exchange and order type add their fields independently, so an IBKRATS order of type PEG BEST
    // has minTradeQty first and then minCompeteSize.
    if (sv >= 170) {
        if (exchange == "IBKRATS") w.take("minTradeQty");
        if (order_type == "PEG BEST" || order_type == "PEGBEST") {
            w.take("minCompeteSize");
            if (w.take("competeAgainstBestOffset") == "Infinity") {
                w.take("midOffsetAtWhole");
                w.take("midOffsetAtHalf");
            }
        } else if (order_type == "PEG MID" || order_type == "PEGMID") {
            w.take("midOffsetAtWhole");
            w.take("midOffsetAtHalf");
        }
    }
    if (sv >= 183) w.take("customerAccount");
    if (sv >= 184) w.take("professionalCustomer");
    // The pair is read for 187, 188 and 189. At 189 includeOvernight follows it, because the two
    // ranges meet there.
    if (sv >= 187 && sv < 190) {
        w.take("rfqPlaceholderText");
        w.take("rfqPlaceholderInt");
    }
    if (sv >= 189) w.take("includeOvernight");
    if (sv >= 192) w.take("manualOrderIndicator");
    if (sv >= 199) w.take("imbalanceOnly");
}

// Here version drops out at 192, not at 145 as in walk_place_order. At 191 the fields are version,
// orderId and manualOrderCancelTime; at 192 they are orderId, manualOrderCancelTime, extOperator
// and manualOrderIndicator.
void walk_cancel_order(Walker& w, int sv) {
    if (sv < 192) w.take("version");
    w.take("orderId");
    if (sv >= 169) w.take("manualOrderCancelTime");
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
    for (auto name :
         {"version", "reqId", "conId", "symbol", "secType", "lastTradeDateOrContractMonth",
          "strike", "right", "multiplier", "exchange", "primaryExchange", "currency", "localSymbol",
          "tradingClass", "includeExpired", "secIdType", "secId"}) {
        w.take(name);
    }
    if (sv >= 176) w.take("issuerId");
}

// The leg groups have four fields here against eight in walk_place_order, so the two lists cannot
// share one group function.
void walk_mkt_data(Walker& w, int sv) {
    for (auto name : {"version", "reqId", "conId", "symbol"}) w.take(name);
    const std::string sec_type = w.take("secType");
    for (auto name : {"lastTradeDateOrContractMonth", "strike", "right", "multiplier", "exchange",
                      "primaryExchange", "currency", "localSymbol", "tradingClass"}) {
        w.take(name);
    }
    if (sec_type == "BAG") {
        w.repeated("comboLegs", [&w](const std::string& p) {
            for (auto name : {"conId", "ratio", "action", "exchange"}) w.take(p + name);
        });
    }
    if (w.take("deltaNeutralContractPresent") == "1") {
        for (auto name : {"deltaNeutralContractConId", "deltaNeutralContractDelta",
                          "deltaNeutralContractPrice"}) {
            w.take(name);
        }
    }
    w.take("genericTickList");
    w.take("snapshot");
    if (sv >= 114) w.take("regulatorySnapshot");
    w.take("mktDataOptions");
}

// Each id listed here also has a case in decode_request, and a new id needs both. With a name
// alone it would still end in the default branch; with a case alone it would decode under the name
// "unknown".
constexpr std::pair<int, std::string_view> kRequestNames[] = {
    {1, "req_mkt_data"},         {2, "cancel_mkt_data"},         {3, "place_order"},
    {4, "cancel_order"},         {5, "req_open_orders"},         {8, "req_ids"},
    {9, "req_contract_details"}, {15, "req_auto_open_orders"},   {16, "req_all_open_orders"},
    {17, "req_managed_accts"},   {59, "req_market_data_type"},   {61, "req_positions"},
    {62, "req_account_summary"}, {63, "cancel_account_summary"}, {64, "cancel_positions"},
    {71, "start_api"},           {81, "req_matching_symbols"},   {92, "req_pnl"},
    {93, "cancel_pnl"},
};

}  // namespace

std::string_view request_name(int msg_id) {
    for (const auto& [id, name] : kRequestNames) {
        if (id == msg_id) return name;
    }
    return "unknown";
}

// The JSON type keeps insertion order, so the named fields come out in wire order. An empty list
// gives message id 0, which ends in the default branch.
ordered_json decode_request(const std::vector<std::string>& fields, int sv) {
    ordered_json out;
    int msg_id = fields.empty() ? 0 : Walker::to_int(fields[0]);
    out["request"] = std::string(request_name(msg_id));
    out["msg_id"] = msg_id;
    out["field_count"] = fields.size();
    ordered_json named = ordered_json::object();
    Walker w(fields, named);
    // The id was only peeked at above; taking it here keeps the position and the surplus count
    // right.
    w.take("msgId");
    switch (msg_id) {
        case 1:
            walk_mkt_data(w, sv);
            break;
        case 2:
            w.take("version");
            w.take("reqId");
            break;
        case 59:
            w.take("version");
            w.take("marketDataType");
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
            w.take("version");
            w.take("numIds");
            break;
        case 15:
            w.take("version");
            w.take("autoBind");
            break;
        case 5:
        case 16:
        case 17:
        case 61:
        case 64:
            w.take("version");
            break;
        case 62:
            for (auto name : {"version", "reqId", "group", "tags"}) w.take(name);
            break;
        case 63:
            w.take("version");
            w.take("reqId");
            break;
        case 71:
            for (auto name : {"version", "clientId", "optionalCapabilities"}) w.take(name);
            break;
        case 81:
            w.take("reqId");
            w.take("pattern");
            break;
        case 92:
            for (auto name : {"reqId", "account", "modelCode"}) w.take(name);
            break;
        case 93:
            w.take("reqId");
            break;
        default:
            // Unknown requests keep their raw fields so nothing the client sent is hidden.
            out["raw"] = fields;
            // The completeness check is skipped: without a layout at most msgId has been named,
            // and the rest would be reported as surplus.
            out["well_formed"] = false;
            out["problem"] = "unknown message id";
            out["fields"] = std::move(named);
            return out;
    }
    out["well_formed"] = w.complete();
    if (!w.complete()) out["problem"] = w.problem();
    // Moved last, because w refers to named and nothing may be taken after this.
    out["fields"] = std::move(named);
    return out;
}

}  // namespace tws_sim
