/*
 * Turns a message kind and a JSON object of values into the ordered text fields of a TWS API
 * message for one server version. encode() chooses the field sequence, Builder fills each field
 * from the JSON or a default, and payload_of() joins the result into bytes. The receiver decodes
 * by position, so a missing value is still written as its default, while the version checks decide
 * whether a field exists at all. Adding, dropping or moving a put() therefore shifts everything
 * after it. The field names are labels that never reach the payload.
 */
#include "encoder.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace tws_sim {

using nlohmann::json;

namespace {

// The one table behind all_message_kinds(), kind_name() and kind_from_name(). A kind left out of
// it can still be encoded, but is named "unknown" and cannot be found by name.
constexpr std::array kKindNames{
    std::pair{MessageKind::TickPrice, "tick_price"},
    std::pair{MessageKind::TickSize, "tick_size"},
    std::pair{MessageKind::OrderStatus, "order_status"},
    std::pair{MessageKind::Error, "error"},
    std::pair{MessageKind::OpenOrder, "open_order"},
    std::pair{MessageKind::NextValidId, "next_valid_id"},
    std::pair{MessageKind::ContractData, "contract_data"},
    std::pair{MessageKind::ExecDetails, "exec_details"},
    std::pair{MessageKind::ManagedAccounts, "managed_accounts"},
    std::pair{MessageKind::TickGeneric, "tick_generic"},
    std::pair{MessageKind::TickString, "tick_string"},
    std::pair{MessageKind::ContractDataEnd, "contract_data_end"},
    std::pair{MessageKind::OpenOrderEnd, "open_order_end"},
    std::pair{MessageKind::ExecDetailsEnd, "exec_details_end"},
    std::pair{MessageKind::TickSnapshotEnd, "tick_snapshot_end"},
    std::pair{MessageKind::MarketDataType, "market_data_type"},
    std::pair{MessageKind::CommissionReport, "commission_report"},
    std::pair{MessageKind::Position, "position"},
    std::pair{MessageKind::PositionEnd, "position_end"},
    std::pair{MessageKind::AccountSummary, "account_summary"},
    std::pair{MessageKind::AccountSummaryEnd, "account_summary_end"},
    std::pair{MessageKind::SymbolSamples, "symbol_samples"},
    std::pair{MessageKind::Pnl, "pnl"},
};

// A static object because Builder keeps a reference to its values; a temporary would be gone
// before the first put().
const json& empty_object() {
    static const json empty = json::object();
    return empty;
}

// Appends named fields to a message, taking each value from a JSON object or its default.
class Builder {
public:
    // Values that are null, an array or a scalar count as an empty object, so the message comes
    // out with its defaults. The builder only refers to `out` and `values`, and both must outlive
    // it. The prefix goes into field names, never into the text sent.
    Builder(std::vector<EncodedField>& out, const json& values, std::string prefix = {})
        : out_(out),
          values_(values.is_object() ? values : empty_object()),
          prefix_(std::move(prefix)) {}

    // Bypasses the JSON, so a scenario cannot override what is written here: message ids and
    // element counts.
    void fixed(std::string_view name, std::string_view text) {
        out_.push_back({prefix_ + std::string(name), std::string(text)});
    }

    // Writes the named field and returns the text written.
    std::string put(std::string_view name, std::string_view fallback = "") {
        // The fallback applies only when the name is absent. A name present with null goes through
        // wire_text() and gives an empty field: for a fallback of "0", leaving the name out sends
        // "0", but null sends nothing between the separators.
        auto it = values_.find(name);
        std::string text = it != values_.end() ? wire_text(*it) : std::string(fallback);
        fixed(name, text);
        return text;
    }

    // A count followed by one group of fields per element of the named JSON array.
    template <class Group>
    void repeated(std::string_view name, Group&& group) {
        // A missing name or a value that is not an array counts as zero elements. The count field
        // is still written, as "0", because the receiver reads it before deciding how many groups
        // follow.
        const json* list = nullptr;
        if (auto it = values_.find(name); it != values_.end() && it->is_array()) list = &*it;
        std::size_t n = list ? list->size() : 0;
        fixed(std::string(name) + "Count", std::to_string(n));
        for (std::size_t i = 0; i < n; ++i) {
            // The item builder appends to the same output, which keeps the group's fields right
            // behind the count, but looks names up in its own element. The prefixes nest: the
            // ratio of the second combo leg is labelled "comboLegs[1].ratio".
            Builder item(out_, (*list)[i],
                         prefix_ + std::string(name) + "[" + std::to_string(i) + "].");
            group(item);
        }
    }

    // A count followed by one text per element of the named JSON array.
    void repeated_texts(std::string_view name) {
        const json* list = nullptr;
        if (auto it = values_.find(name); it != values_.end() && it->is_array()) list = &*it;
        std::size_t n = list ? list->size() : 0;
        fixed(std::string(name) + "Count", std::to_string(n));
        for (std::size_t i = 0; i < n; ++i) {
            // The elements are plain values, not objects, so each one becomes a single field; a
            // nested array or object would become an empty text.
            fixed(std::string(name) + "[" + std::to_string(i) + "]", wire_text((*list)[i]));
        }
    }

private:
    std::vector<EncodedField>& out_;
    const json& values_;
    std::string prefix_;
};

// Tells whether a field's text holds a real price increment. The whole text must parse, so "0.05"
// passes while "", "0", "-1" and "0.05x" do not. The largest double is rejected too, since
// wire_text() treats it as the unset value.
bool positive_number(const std::string& text) {
    if (text.empty()) return false;
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    return ec == std::errc() && end == text.data() + text.size() && d > 0 &&
           d != std::numeric_limits<double>::max();
}

// The contract layout shared by executions and positions. Open orders and contract details do not
// use it, because their defaults or field order differ: an open order, for one, sends "?" for a
// missing right and "SMART" for a missing exchange.
void contract_fields_short(Builder& b) {
    b.put("conId", "0");
    b.put("symbol");
    b.put("secType", "STK");
    b.put("lastTradeDateOrContractMonth");
    b.put("strike", "0.0");
    b.put("right");
    b.put("multiplier");
    b.put("exchange");
    b.put("currency", "USD");
    b.put("localSymbol");
    b.put("tradingClass");
}

// Several blocks exist only when an earlier field has a certain value. Those checks use the text
// put() returned, not the JSON, so a default counts just like a given value and the message agrees
// with what the receiver has already read.
void encode_open_order(Builder& b, int sv) {
    const std::string max_double(kUnsetDoubleText);
    b.fixed("msgId", "5");
    if (sv < 145) b.put("version", "34");
    b.put("orderId", "0");
    b.put("conId", "0");
    b.put("symbol");
    b.put("secType", "STK");
    b.put("lastTradeDateOrContractMonth");
    b.put("strike", "0");
    b.put("right", "?");
    b.put("multiplier");
    b.put("exchange", "SMART");
    b.put("currency", "USD");
    b.put("localSymbol");
    b.put("tradingClass");
    b.put("action", "BUY");
    b.put("totalQuantity", "0");
    // Kept because the pegged-to-benchmark block, much further down, depends on it.
    std::string order_type = b.put("orderType", "MKT");
    b.put("lmtPrice", "0.0");
    b.put("auxPrice", "0.0");
    b.put("tif", "DAY");
    b.put("ocaGroup");
    b.put("account");
    b.put("openClose");
    b.put("origin", "0");
    b.put("orderRef");
    b.put("clientId", "0");
    b.put("permId", "0");
    b.put("outsideRth", "0");
    b.put("hidden", "0");
    b.put("discretionaryAmt", "0");
    b.put("goodAfterTime");
    b.put("sharesAllocation");
    b.put("faGroup");
    b.put("faMethod");
    b.put("faPercentage");
    if (sv < 177) b.put("faProfile");
    if (sv >= 103) b.put("modelCode");
    b.put("goodTillDate");
    b.put("rule80A");
    b.put("percentOffset");
    b.put("settlingFirm");
    b.put("shortSaleSlot", "0");
    b.put("designatedLocation");
    b.put("exemptCode", "-1");
    b.put("auctionStrategy", "0");
    b.put("startingPrice");
    b.put("stockRefPrice");
    b.put("delta");
    b.put("stockRangeLower");
    b.put("stockRangeUpper");
    b.put("displaySize", kUnsetIntText);
    b.put("blockOrder", "0");
    b.put("sweepToFill", "0");
    b.put("allOrNone", "0");
    b.put("minQty");
    b.put("ocaType", "3");
    b.put("eTradeOnly", "0");
    b.put("firmQuoteOnly", "0");
    b.put("nbboPriceCap");
    b.put("parentId", "0");
    b.put("triggerMethod", "0");
    b.put("volatility");
    b.put("volatilityType", "0");
    // The default "None" is not empty, so the eight fields below are sent unless the scenario
    // gives an explicit empty string or null.
    std::string dn_order_type = b.put("deltaNeutralOrderType", "None");
    b.put("deltaNeutralAuxPrice");
    if (!dn_order_type.empty()) {
        b.put("deltaNeutralConId", "0");
        b.put("deltaNeutralSettlingFirm");
        b.put("deltaNeutralClearingAccount");
        b.put("deltaNeutralClearingIntent");
        b.put("deltaNeutralOpenClose", "?");
        b.put("deltaNeutralShortSale", "0");
        b.put("deltaNeutralShortSaleSlot", "0");
        b.put("deltaNeutralDesignatedLocation");
    }
    b.put("continuousUpdate", "0");
    b.put("referencePriceType", "0");
    b.put("trailStopPrice");
    b.put("trailingPercent");
    b.put("basisPoints");
    b.put("basisPointsType");
    b.put("comboLegsDescrip");
    b.repeated("comboLegs", [](Builder& leg) {
        leg.put("conId", "0");
        leg.put("ratio", "1");
        leg.put("action", "BUY");
        leg.put("exchange", "SMART");
        leg.put("openClose", "0");
        leg.put("shortSaleSlot", "0");
        leg.put("designatedLocation");
        leg.put("exemptCode", "-1");
    });
    // Counted from its own array, not from comboLegs: a scenario that lists two legs but no
    // orderComboLegs sends a count of 2 there and 0 here.
    b.repeated("orderComboLegs", [](Builder& leg) { leg.put("price"); });
    b.repeated("smartComboRoutingParams", [](Builder& p) {
        p.put("tag");
        p.put("value");
    });
    b.put("scaleInitLevelSize", kUnsetIntText);
    b.put("scaleSubsLevelSize", kUnsetIntText);
    // An increment of 0.05 brings the seven fields below; an absent, empty or zero one is followed
    // directly by hedgeType.
    if (positive_number(b.put("scalePriceIncrement"))) {
        b.put("scalePriceAdjustValue");
        b.put("scalePriceAdjustInterval");
        b.put("scaleProfitOffset");
        b.put("scaleAutoReset", "0");
        b.put("scaleInitPosition");
        b.put("scaleInitFillQty");
        b.put("scaleRandomPercent", "0");
    }
    if (!b.put("hedgeType").empty()) b.put("hedgeParam");
    b.put("optOutSmartRouting", "0");
    b.put("clearingAccount");
    b.put("clearingIntent", "IB");
    b.put("notHeld", "0");
    // Compared as wire text, so JSON true, 1 and "1" all bring the block, while 1.0 is written as
    // "1.0" and does not.
    if (b.put("deltaNeutralContractPresent", "0") == "1") {
        b.put("deltaNeutralContractConId", "0");
        b.put("deltaNeutralContractDelta", "0.0");
        b.put("deltaNeutralContractPrice", "0.0");
    }
    // Without a strategy even the count of algoParams is left out, unlike the other lists, which
    // send "0" when empty.
    if (!b.put("algoStrategy").empty()) {
        b.repeated("algoParams", [](Builder& p) {
            p.put("tag");
            p.put("value");
        });
    }
    b.put("solicited", "0");
    b.put("whatIf", "0");
    b.put("status", "PreSubmitted");
    // Version 142 put the before and change figures in front of the after figures. At 141 the six
    // fields of the next loop follow the status directly; at 142 they come after six others.
    if (sv >= 142) {
        for (auto name : {"initMarginBefore", "maintMarginBefore", "equityWithLoanBefore",
                          "initMarginChange", "maintMarginChange", "equityWithLoanChange"}) {
            b.put(name, max_double);
        }
    }
    for (auto name : {"initMarginAfter", "maintMarginAfter", "equityWithLoanAfter", "commission",
                      "minCommission", "maxCommission"}) {
        b.put(name, max_double);
    }
    b.put("commissionCurrency");
    if (sv >= 195) {
        b.put("marginCurrency");
        for (auto name : {"initMarginBeforeOutsideRTH", "maintMarginBeforeOutsideRTH",
                          "equityWithLoanBeforeOutsideRTH", "initMarginChangeOutsideRTH",
                          "maintMarginChangeOutsideRTH", "equityWithLoanChangeOutsideRTH",
                          "initMarginAfterOutsideRTH", "maintMarginAfterOutsideRTH",
                          "equityWithLoanAfterOutsideRTH"}) {
            // No fallback is passed, so unlike the regular-hours margins above, which default to
            // the unset double, these are empty when not given.
            b.put(name);
        }
        b.put("suggestedSize");
        b.put("rejectReason");
        b.repeated("orderAllocations", [](Builder& a) {
            a.put("account");
            a.put("position");
            a.put("positionDesired");
            a.put("positionAfter");
            a.put("desiredAllocQty");
            a.put("allowedAllocQty");
            a.put("isMonetary", "0");
        });
    }
    b.put("warningText");
    b.put("randomizeSize", "0");
    b.put("randomizePrice", "0");
    if (sv >= 102) {
        // Both spellings of the order type are accepted, and the comparison is exact, including
        // case.
        if (order_type == "PEG BENCH" || order_type == "PEGBENCH") {
            b.put("referenceContractId", "0");
            b.put("isPeggedChangeAmountDecrease", "0");
            b.put("peggedChangeAmount", "0.0");
            b.put("referenceChangeAmount", "0.0");
            b.put("referenceExchangeId");
        }
        // Set from inside the group callback, so it becomes true only if at least one condition
        // was really written; a missing or empty list leaves it false.
        bool any_condition = false;
        b.repeated("conditions", [&any_condition](Builder& c) {
            any_condition = true;
            std::string type = c.put("type", "1");
            c.put("conjunction", "a");
            // This type carries no isMore field, so it has to leave the callback before the common
            // part below.
            if (type == "5") {
                c.put("secType", "STK");
                c.put("exchange", "SMART");
                c.put("symbol");
                return;
            }
            c.put("isMore", "1");
            // The type selects the remaining fields of the condition. One that matches no branch,
            // such as "2", ends after isMore.
            if (type == "1") {
                c.put("price", "0.0");
                c.put("conId", "0");
                c.put("exchange", "SMART");
                c.put("triggerMethod", "0");
            } else if (type == "3") {
                c.put("time");
            } else if (type == "4") {
                c.put("percent", "0");
            } else if (type == "6") {
                c.put("volume", "0");
                c.put("conId", "0");
                c.put("exchange", "SMART");
            } else if (type == "7") {
                c.put("changePercent", "0.0");
                c.put("conId", "0");
                c.put("exchange", "SMART");
            }
        });
        // The two flags follow a non-empty list only; after a count of 0 the receiver expects
        // adjustedOrderType next.
        if (any_condition) {
            b.put("conditionsIgnoreRth", "0");
            b.put("conditionsCancelOrder", "0");
        }
        b.put("adjustedOrderType", "None");
        b.put("triggerPrice", max_double);
        // The same JSON name is already used further up, beside trailingPercent, so one scenario
        // value fills both places. Only the defaults differ: empty there, the unset double here.
        b.put("trailStopPrice", max_double);
        b.put("lmtPriceOffset", max_double);
        b.put("adjustedStopPrice", max_double);
        b.put("adjustedStopLimitPrice", max_double);
        b.put("adjustedTrailingAmount", max_double);
        b.put("adjustableTrailingUnit", "0");
    }
    if (sv >= 106) {
        b.put("softDollarTierName");
        b.put("softDollarTierValue");
        b.put("softDollarTierDisplayName");
    }
    // From here on each newer version adds its fields at the end, so the thresholds must stay in
    // ascending order. At version 176 the last block written is the one for 170, and the message
    // ends with midOffsetAtHalf.
    if (sv >= 111) b.put("cashQty", "0");
    if (sv >= 141) b.put("dontUseAutoPriceForHedge", "1");
    if (sv >= 145) b.put("isOmsContainer", "0");
    if (sv >= 148) b.put("discretionaryUpToLimitPrice", "0");
    if (sv >= 151) b.put("usePriceMgmtAlgo", "0");
    if (sv >= 158) b.put("duration", kUnsetIntText);
    if (sv >= 160) b.put("postToAts", kUnsetIntText);
    if (sv >= 162) b.put("autoCancelParent", "0");
    if (sv >= 170) {
        b.put("minTradeQty");
        b.put("minCompeteSize");
        b.put("competeAgainstBestOffset");
        b.put("midOffsetAtWhole");
        b.put("midOffsetAtHalf");
    }
    if (sv >= 183) b.put("customerAccount");
    if (sv >= 184) b.put("professionalCustomer", "0");
    if (sv >= 185) b.put("bondAccruedInterest");
    if (sv >= 189) b.put("includeOvernight", "0");
    if (sv >= 193) {
        b.put("extOperator");
        b.put("manualOrderIndicator");
    }
    if (sv >= 198) b.put("submitter");
    if (sv >= 199) b.put("imbalanceOnly", "0");
}

// Fields come and go in the middle of this message as the version grows, so its length alone does
// not tell which layout was used. The version field itself goes away at 164.
void encode_contract_data(Builder& b, int sv) {
    b.fixed("msgId", "10");
    if (sv < 164) b.put("version", "8");
    b.put("reqId", "0");
    b.put("symbol");
    // Kept for the fund block near the end, which depends on the security type.
    std::string sec_type = b.put("secType", "STK");
    b.put("lastTradeDateOrContractMonth");
    if (sv >= 182) b.put("lastTradeDate");
    b.put("strike", "0");
    b.put("right");
    b.put("exchange", "SMART");
    b.put("currency", "USD");
    b.put("localSymbol");
    b.put("marketName");
    b.put("tradingClass");
    b.put("conId", "0");
    b.put("minTick", "0.01");
    // Sent for versions 110 to 163 only; from 164 the three size fields further down are sent
    // instead.
    if (sv >= 110 && sv < 164) b.put("mdSizeMultiplier", "1");
    b.put("multiplier");
    b.put("orderTypes");
    b.put("validExchanges");
    b.put("priceMagnifier", "1");
    b.put("underConId", "0");
    b.put("longName");
    b.put("primaryExchange");
    b.put("contractMonth");
    b.put("industry");
    b.put("category");
    b.put("subcategory");
    b.put("timeZoneId");
    b.put("tradingHours");
    b.put("liquidHours");
    b.put("evRule");
    b.put("evMultiplier");
    b.repeated("secIdList", [](Builder& p) {
        p.put("tag");
        p.put("value");
    });
    if (sv >= 121) b.put("aggGroup", "1");
    if (sv >= 122) {
        b.put("underSymbol");
        b.put("underSecType");
    }
    if (sv >= 126) b.put("marketRuleIds");
    if (sv >= 134) b.put("realExpirationDate");
    if (sv >= 152) b.put("stockType");
    // An equality on purpose of layout: 163 sends this single field, 162 sends no size field here,
    // and 164 sends the three below.
    if (sv == 163) b.put("sizeMinTick");
    if (sv >= 164) {
        b.put("minSize", "1");
        b.put("sizeIncrement", "1");
        b.put("suggestedSizeIncrement", "1");
    }
    // Both conditions must hold: a stock at version 179, or a fund at 178, gets none of these
    // seventeen fields.
    if (sv >= 179 && sec_type == "FUND") {
        for (auto name :
             {"fundName", "fundFamily", "fundType", "fundFrontLoad", "fundBackLoad",
              "fundBackLoadTimeInterval", "fundManagementFee", "fundClosed",
              "fundClosedForNewInvestors", "fundClosedForNewMoney", "fundNotifyAmount",
              "fundMinimumInitialPurchase", "fundSubsequentMinimumPurchase", "fundBlueSkyStates",
              "fundBlueSkyTerritories", "fundDistributionPolicyIndicator", "fundAssetType"}) {
            // The prefix matches fundClosed, fundClosedForNewInvestors and fundClosedForNewMoney,
            // which are flags and default to "0"; the other names default to empty.
            bool flag = std::string_view(name).starts_with("fundClosed");
            b.put(name, flag ? "0" : "");
        }
    }
    if (sv >= 186) {
        b.repeated("ineligibilityReasons", [](Builder& r) {
            r.put("id");
            r.put("description");
        });
    }
}

// The default request id of -1 marks an execution that does not answer a request. The leading
// version field disappears at 136, the same version that adds lastLiquidity near the end.
void encode_exec_details(Builder& b, int sv) {
    b.fixed("msgId", "11");
    if (sv < 136) b.put("version", "10");
    b.put("reqId", "-1");
    b.put("orderId", "0");
    contract_fields_short(b);
    b.put("execId");
    b.put("time");
    b.put("acctNumber");
    b.put("execExchange");
    b.put("side", "BOT");
    b.put("shares", "0");
    b.put("price", "0.0");
    b.put("permId", "0");
    b.put("clientId", "0");
    b.put("liquidation", "0");
    b.put("cumQty", "0");
    b.put("avgPrice", "0.0");
    b.put("orderRef");
    b.put("evRule");
    b.put("evMultiplier");
    if (sv >= 103) b.put("modelCode");
    if (sv >= 136) b.put("lastLiquidity", "0");
    if (sv >= 178) b.put("pendingPriceRevision", "0");
    if (sv >= 198) b.put("submitter");
}

}  // namespace

// Built on the first call, in table order, and shared from then on; the returned reference stays
// valid for the rest of the program.
const std::vector<MessageKind>& all_message_kinds() {
    static const std::vector<MessageKind> kinds = [] {
        std::vector<MessageKind> out;
        for (const auto& [kind, name] : kKindNames) out.push_back(kind);
        return out;
    }();
    return kinds;
}

// The view points at a string literal in the table, so a caller may keep it.
std::string_view kind_name(MessageKind kind) {
    for (const auto& [k, name] : kKindNames) {
        if (k == kind) return name;
    }
    return "unknown";
}

// An exact, case-sensitive match: "open_order" is found, "OpenOrder" gives nullopt.
std::optional<MessageKind> kind_from_name(std::string_view name) {
    for (const auto& [kind, n] : kKindNames) {
        if (n == name) return kind;
    }
    return std::nullopt;
}

// Strings pass through untouched, which lets a scenario send text that a number could not express,
// such as a malformed price.
std::string wire_text(const json& value) {
    switch (value.type()) {
        case json::value_t::string:
            return value.get<std::string>();
        case json::value_t::boolean:
            return value.get<bool>() ? "1" : "0";
        case json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case json::value_t::number_float: {
            double d = value.get<double>();
            // Handled before the general conversion, so that the unset value always has the one
            // spelling of kUnsetDoubleText.
            if (d == std::numeric_limits<double>::max()) return std::string(kUnsetDoubleText);
            if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
            char buffer[64];
            // Without a format or precision, to_chars() gives the shortest text that reads back as
            // the same double. That fits well within the buffer, so the error code is not looked
            // at.
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
            std::string text(buffer, end);
            // Keeps a whole double recognizable as one: 150.0 converts to "150" and is sent as
            // "150.0". Text with a point or an exponent stays as it is, so 100000.0 goes out as
            // "1e+05"; the "n" in the set covers "nan".
            if (text.find_first_of(".en") == std::string::npos) text += ".0";
            return text;
        }
        // Null, arrays and objects have no text form here and leave the field empty.
        default:
            return "";
    }
}

// The version passed in should be the one announced to the client in the handshake, since the
// client picks its decoding by that number. The returned fields own their text, so `values` is
// needed only during the call.
std::vector<EncodedField> encode(MessageKind kind, const json& values, int sv) {
    std::vector<EncodedField> out;
    Builder b(out, values);
    switch (kind) {
        case MessageKind::TickPrice:
            b.fixed("msgId", "1");
            b.put("version", "6");
            b.put("reqId", "0");
            b.put("tickType", "1");
            b.put("price", "0.0");
            b.put("size", "0");
            b.put("attrMask", "0");
            break;
        case MessageKind::TickSize:
            b.fixed("msgId", "2");
            b.put("version", "6");
            b.put("reqId", "0");
            b.put("tickType", "0");
            b.put("size", "0");
            break;
        case MessageKind::TickGeneric:
            b.fixed("msgId", "45");
            b.put("version", "6");
            b.put("reqId", "0");
            b.put("tickType", "49");
            b.put("value", "0.0");
            break;
        case MessageKind::TickString:
            b.fixed("msgId", "46");
            b.put("version", "6");
            b.put("reqId", "0");
            b.put("tickType", "45");
            b.put("value");
            break;
        case MessageKind::TickSnapshotEnd:
            b.fixed("msgId", "57");
            b.put("version", "1");
            b.put("reqId", "0");
            break;
        case MessageKind::MarketDataType:
            b.fixed("msgId", "58");
            b.put("version", "1");
            b.put("reqId", "0");
            b.put("marketDataType", "1");
            break;
        case MessageKind::OrderStatus:
            b.fixed("msgId", "3");
            // At 131 this field goes and mktCapPrice arrives at the end. The message has twelve
            // fields either way, so a wrong version shows up as shifted values, not as a wrong
            // count.
            if (sv < 131) b.put("version", "6");
            b.put("orderId", "0");
            b.put("status", "Submitted");
            b.put("filled", "0");
            b.put("remaining", "0");
            b.put("avgFillPrice", "0.0");
            b.put("permId", "0");
            b.put("parentId", "0");
            b.put("lastFillPrice", "0.0");
            b.put("clientId", "0");
            b.put("whyHeld");
            if (sv >= 131) b.put("mktCapPrice", "0.0");
            break;
        case MessageKind::Error:
            b.fixed("msgId", "4");
            if (sv < 194) b.put("version", "2");
            // An id of -1 means the message belongs to no particular request or order.
            b.put("id", "-1");
            b.put("errorCode", "0");
            b.put("errorString");
            if (sv >= 166) b.put("advancedOrderRejectJson");
            if (sv >= 194) b.put("errorTime");
            break;
        case MessageKind::OpenOrder:
            encode_open_order(b, sv);
            break;
        case MessageKind::NextValidId:
            b.fixed("msgId", "9");
            b.put("version", "1");
            b.put("orderId", "1");
            break;
        case MessageKind::ContractData:
            encode_contract_data(b, sv);
            break;
        case MessageKind::ExecDetails:
            encode_exec_details(b, sv);
            break;
        case MessageKind::ManagedAccounts:
            b.fixed("msgId", "15");
            b.put("version", "1");
            b.put("accountsList");
            break;
        case MessageKind::ContractDataEnd:
            b.fixed("msgId", "52");
            b.put("version", "1");
            b.put("reqId", "0");
            break;
        case MessageKind::OpenOrderEnd:
            b.fixed("msgId", "53");
            b.put("version", "1");
            break;
        case MessageKind::ExecDetailsEnd:
            b.fixed("msgId", "55");
            b.put("version", "1");
            b.put("reqId", "0");
            break;
        case MessageKind::CommissionReport:
            b.fixed("msgId", "59");
            b.put("version", "1");
            b.put("execId");
            b.put("commission", "0.0");
            b.put("currency", "USD");
            // The unset double tells the client there is no figure, which a default of zero would
            // not.
            b.put("realizedPNL", kUnsetDoubleText);
            b.put("yield", kUnsetDoubleText);
            b.put("yieldRedemptionDate", "0");
            break;
        case MessageKind::Position:
            b.fixed("msgId", "61");
            b.put("version", "3");
            b.put("account");
            contract_fields_short(b);
            b.put("position", "0");
            b.put("avgCost", "0.0");
            break;
        case MessageKind::PositionEnd:
            b.fixed("msgId", "62");
            b.put("version", "1");
            break;
        case MessageKind::AccountSummary:
            b.fixed("msgId", "63");
            b.put("version", "1");
            b.put("reqId", "0");
            b.put("account");
            b.put("tag");
            b.put("value");
            b.put("currency", "USD");
            break;
        case MessageKind::AccountSummaryEnd:
            b.fixed("msgId", "64");
            b.put("version", "1");
            b.put("reqId", "0");
            break;
        case MessageKind::SymbolSamples:
            b.fixed("msgId", "79");
            b.put("reqId", "0");
            b.repeated("descriptions", [sv](Builder& d) {
                d.put("conId", "0");
                d.put("symbol");
                d.put("secType", "STK");
                d.put("primaryExchange");
                d.put("currency", "USD");
                // A list inside a list: its count and texts sit in the middle of each description,
                // before the two fields added at 176. A label reads
                // "descriptions[0].derivativeSecTypes[1]".
                d.repeated_texts("derivativeSecTypes");
                if (sv >= 176) {
                    d.put("description");
                    d.put("issuerId");
                }
            });
            break;
        case MessageKind::Pnl:
            b.fixed("msgId", "94");
            b.put("reqId", "0");
            b.put("dailyPnL", kUnsetDoubleText);
            // Each later figure has its own threshold: version 128 sends the daily value alone,
            // 130 adds the unrealized one and 135 sends all three.
            if (sv >= 129) b.put("unrealizedPnL", kUnsetDoubleText);
            if (sv >= 135) b.put("realizedPnL", kUnsetDoubleText);
            break;
    }
    return out;
}

// Every field is ended by a NUL, the last one included, and an empty field is a lone NUL. The
// fields "9", "1", "1" become six bytes. No length prefix is added here.
std::string payload_of(const std::vector<EncodedField>& fields) {
    std::string out;
    for (const auto& f : fields) {
        out += f.text;
        out.push_back('\0');
    }
    return out;
}

// The answer to the client's hello has no message id: just the version and the time, each ended by
// a NUL. For 176 the payload starts with the three digits and a NUL.
std::string handshake_reply_payload(int sv, std::string_view connection_time) {
    std::string out = std::to_string(sv);
    out.push_back('\0');
    out.append(connection_time);
    out.push_back('\0');
    return out;
}

}  // namespace tws_sim
