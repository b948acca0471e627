/*
 * Turns a message kind, a JSON object of named values and a server version into the ordered text
 * fields of a TWS API message, and joins such fields into a NUL-separated payload. encode picks a
 * hand-written encoder for messages with optional blocks or repeated groups, and a table of flat
 * layouts for the rest. Both routes write through Builder, which looks each field up by name and
 * falls back to a default, so the JSON needs to hold just what differs. Fields are positional on
 * the wire: the order of the calls is the message format, and each version test decides whether
 * the fields after it shift.
 */
#include "tools/tws-sim/encoder.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace tws_sim {

using nlohmann::json;

namespace {

// Serves both directions of the name lookup and the list of all kinds, by linear search. A kind
// left out of here is named "unknown", cannot be found by name and is absent from
// all_message_kinds, even if encode can write it. The order here is the order all_message_kinds
// returns.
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
    std::pair{MessageKind::CurrentTime, "current_time"},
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

const json& empty_object() {
    static const json empty = json::object();
    return empty;
}

// Appends named fields to a message, taking each value from a JSON object or its default.
class Builder {
public:
    // Anything but a JSON object, such as null or a number, counts as an object with no members,
    // so every field takes its default. The output vector and the values are held by reference and
    // must outlive the Builder. The prefix affects field names only, not the text sent.
    Builder(std::vector<EncodedField>& out, const json& values, std::string prefix = {})
        : out_(out),
          values_(values.is_object() ? values : empty_object()),
          prefix_(std::move(prefix)) {}

    // Bypasses the values, so the JSON cannot override what is written here: message ids and the
    // counts of repeated groups.
    void fixed(std::string_view name, std::string_view text) {
        out_.push_back({prefix_ + std::string(name), std::string(text)});
    }

    // Writes the named field and returns the text written.
    std::string put(std::string_view name, std::string_view fallback = "") {
        // The fallback applies only when the name is absent. A name that is present with null
        // gives an empty field, because wire_text turns null into "": {"exchange": null} writes ""
        // where leaving exchange out might write "SMART".
        auto it = values_.find(name);
        std::string text = it != values_.end() ? wire_text(*it) : std::string(fallback);
        fixed(name, text);
        return text;
    }

    // A brace list with just a name, such as {"symbol"}, leaves the fallback empty, so the field
    // is still written and holds its place on the wire.
    struct Default {
        std::string_view name;
        std::string_view fallback = "";
    };
    // Writes each named field in order.
    void put_all(std::initializer_list<Default> fields) {
        for (const Default& f : fields) put(f.name, f.fallback);
    }

    // A count followed by one group of fields per element of the named JSON array.
    template <class Group>
    void repeated(std::string_view name, Group&& group) {
        // A missing name or a value that is not an array leaves the pointer null and writes a
        // count of 0 with no groups. The count comes from the array itself, so it cannot disagree
        // with the groups that follow.
        const json* list = nullptr;
        if (auto it = values_.find(name); it != values_.end() && it->is_array()) list = &*it;
        std::size_t n = list ? list->size() : 0;
        fixed(std::string(name) + "Count", std::to_string(n));
        for (std::size_t i = 0; i < n; ++i) {
            // The child Builder appends to the same vector, which keeps the groups in wire order,
            // but reads its values from the element. For two conditions the names run
            // conditionsCount, conditions[0].type and so on, then conditions[1].type; nested lists
            // extend the prefix further.
            Builder item(out_, (*list)[i],
                         prefix_ + std::string(name) + "[" + std::to_string(i) + "].");
            group(item);
        }
    }

    // A count followed by one text per element of the named JSON array.
    void repeated_texts(std::string_view name) {
        // Same handling of a missing or non-array value as in repeated, but the elements are plain
        // values without names of their own: ["OPT", "WAR"] writes "2", "OPT", "WAR".
        const json* list = nullptr;
        if (auto it = values_.find(name); it != values_.end() && it->is_array()) list = &*it;
        std::size_t n = list ? list->size() : 0;
        fixed(std::string(name) + "Count", std::to_string(n));
        for (std::size_t i = 0; i < n; ++i) {
            fixed(std::string(name) + "[" + std::to_string(i) + "]", wire_text((*list)[i]));
        }
    }

private:
    std::vector<EncodedField>& out_;
    const json& values_;
    std::string prefix_;
};

// Decides whether the scale block follows, from the text actually written. The whole text must
// parse, so "0.05" passes while "", "0", "-1" and "5x" fail. The largest double stands for an
// unset value and fails too, as does a number out of range, which from_chars reports as an error.
bool positive_number(const std::string& text) {
    if (text.empty()) return false;
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    return ec == std::errc() && end == text.data() + text.size() && d > 0 &&
           d != std::numeric_limits<double>::max();
}

// Shared by the position and execution messages. The defaults differ from those in
// open_order_contract: the strike is "0.0" rather than "0", and the right and the exchange are
// empty rather than "?" and "SMART". Changing a field here changes both messages.
void contract_fields_short(Builder& b) {
    b.put_all({{"conId", "0"},
               {"symbol"},
               {"secType", "STK"},
               {"lastTradeDateOrContractMonth"},
               {"strike", "0.0"},
               {"right"},
               {"multiplier"},
               {"exchange"},
               {"currency", "USD"},
               {"localSymbol"},
               {"tradingClass"}});
}

// One tag and one value per element after the count: [{"tag": "a", "value": 5}] writes "1", "a",
// "5". An absent list still writes its "0".
void tag_values(Builder& b, std::string_view name) {
    b.repeated(name, [](Builder& p) { p.put_all({{"tag"}, {"value"}}); });
}

// ---- The blocks of an openOrder message, in wire order ----

void open_order_contract(Builder& b) {
    b.put_all({{"conId", "0"},
               {"symbol"},
               {"secType", "STK"},
               {"lastTradeDateOrContractMonth"},
               {"strike", "0"},
               {"right", "?"},
               {"multiplier"},
               {"exchange", "SMART"},
               {"currency", "USD"},
               {"localSymbol"},
               {"tradingClass"}});
}

// From the action to the exempt code. Returns the order type.
std::string open_order_terms(Builder& b, int sv) {
    b.put_all({{"action", "BUY"}, {"totalQuantity", "0"}});
    // Kept because open_order_peg_conditions_and_adjustment needs it much later in the message. It
    // is the text written, default included, so the later block agrees with what the client has
    // read.
    std::string order_type = b.put("orderType", "MKT");
    b.put_all({{"lmtPrice", "0.0"},
               {"auxPrice", "0.0"},
               {"tif", "DAY"},
               {"ocaGroup"},
               {"account"},
               {"openClose"},
               {"origin", "0"},
               {"orderRef"},
               {"clientId", "0"},
               {"permId", "0"},
               {"outsideRth", "0"},
               {"hidden", "0"},
               {"discretionaryAmt", "0"},
               {"goodAfterTime"},
               {"sharesAllocation"},
               {"faGroup"},
               {"faMethod"},
               {"faPercentage"}});
    // The two version tests overlap: below 103 only faProfile is written, from 103 to 176 both
    // are, and from 177 only modelCode.
    if (sv < 177) b.put("faProfile");
    if (sv >= 103) b.put("modelCode");
    b.put_all({{"goodTillDate"},
               {"rule80A"},
               {"percentOffset"},
               {"settlingFirm"},
               {"shortSaleSlot", "0"},
               {"designatedLocation"},
               {"exemptCode", "-1"}});
    return order_type;
}

// From the auction strategy to the basis points: box, volatility, delta-neutral, trailing.
void open_order_auction_and_volatility(Builder& b) {
    b.put_all({{"auctionStrategy", "0"},
               {"startingPrice"},
               {"stockRefPrice"},
               {"delta"},
               {"stockRangeLower"},
               {"stockRangeUpper"},
               {"displaySize", kUnsetIntText},
               {"blockOrder", "0"},
               {"sweepToFill", "0"},
               {"allOrNone", "0"},
               {"minQty"},
               {"ocaType", "3"},
               {"eTradeOnly", "0"},
               {"firmQuoteOnly", "0"},
               {"nbboPriceCap"},
               {"parentId", "0"},
               {"triggerMethod", "0"},
               {"volatility"},
               {"volatilityType", "0"}});
    // TWS writes "None" for ordinary orders, which is not empty: the fields follow.
    const bool delta_neutral = !b.put("deltaNeutralOrderType", "None").empty();
    // Sits between the delta-neutral type and the fields that depend on it and is written in
    // either case, which is why the test result is held in a variable. To leave the dependent
    // fields out, the JSON must give deltaNeutralOrderType as an empty string or null; omitting it
    // gives "None" and keeps them.
    b.put("deltaNeutralAuxPrice");
    if (delta_neutral) {
        b.put_all({{"deltaNeutralConId", "0"},
                   {"deltaNeutralSettlingFirm"},
                   {"deltaNeutralClearingAccount"},
                   {"deltaNeutralClearingIntent"},
                   {"deltaNeutralOpenClose", "?"},
                   {"deltaNeutralShortSale", "0"},
                   {"deltaNeutralShortSaleSlot", "0"},
                   {"deltaNeutralDesignatedLocation"}});
    }
    b.put_all({{"continuousUpdate", "0"},
               {"referencePriceType", "0"},
               {"trailStopPrice"},
               {"trailingPercent"},
               {"basisPoints"},
               {"basisPointsType"}});
}

// Three counted lists follow the description. comboLegs and orderComboLegs carry separate counts
// taken from separate arrays, and nothing here makes their lengths match. An order without legs
// still writes a "0" for each list.
void open_order_combo(Builder& b) {
    b.put("comboLegsDescrip");
    b.repeated("comboLegs", [](Builder& leg) {
        leg.put_all({{"conId", "0"},
                     {"ratio", "1"},
                     {"action", "BUY"},
                     {"exchange", "SMART"},
                     {"openClose", "0"},
                     {"shortSaleSlot", "0"},
                     {"designatedLocation"},
                     {"exemptCode", "-1"}});
    });
    b.repeated("orderComboLegs", [](Builder& leg) { leg.put("price"); });
    tag_values(b, "smartComboRoutingParams");
}

// Scale orders, hedging, clearing, the delta-neutral contract, the algorithm, what-if.
void open_order_scale_hedge_and_algo(Builder& b) {
    b.put_all({{"scaleInitLevelSize", kUnsetIntText}, {"scaleSubsLevelSize", kUnsetIntText}});
    // The increment is written first and then tested. With "0.05" seven more fields follow; with
    // an empty, zero or unset increment none do, even if the JSON holds values for them.
    if (positive_number(b.put("scalePriceIncrement"))) {
        b.put_all({{"scalePriceAdjustValue"},
                   {"scalePriceAdjustInterval"},
                   {"scaleProfitOffset"},
                   {"scaleAutoReset", "0"},
                   {"scaleInitPosition"},
                   {"scaleInitFillQty"},
                   {"scaleRandomPercent", "0"}});
    }
    // An empty hedge type leaves out hedgeParam altogether rather than sending it empty.
    if (!b.put("hedgeType").empty()) b.put("hedgeParam");
    b.put_all({{"optOutSmartRouting", "0"},
               {"clearingAccount"},
               {"clearingIntent", "IB"},
               {"notHeld", "0"}});
    // The comparison is on wire text, so true, 1 and "1" in the JSON all open the block, while 1.0
    // becomes "1.0" and does not.
    if (b.put("deltaNeutralContractPresent", "0") == "1") {
        b.put_all({{"deltaNeutralContractConId", "0"},
                   {"deltaNeutralContractDelta", "0.0"},
                   {"deltaNeutralContractPrice", "0.0"}});
    }
    // Without a strategy not even the parameter count is written, and any algoParams in the JSON
    // are ignored.
    if (!b.put("algoStrategy").empty()) tag_values(b, "algoParams");
    b.put_all({{"solicited", "0"}, {"whatIf", "0"}});
}

// The order state: status, margins (before and change from server version 142), commission,
// and from 195 the outside-RTH margins, suggested size, reject reason and allocations.
void open_order_state(Builder& b, int sv) {
    const std::string max_double(kUnsetDoubleText);
    b.put("status", "PreSubmitted");
    // Below 142 the status is followed directly by initMarginAfter; from 142 these six fields come
    // in between.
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
    // These margins default to empty text, unlike the ones above, which default to the unset
    // double.
    if (sv >= 195) {
        b.put_all({{"marginCurrency"},
                   {"initMarginBeforeOutsideRTH"},
                   {"maintMarginBeforeOutsideRTH"},
                   {"equityWithLoanBeforeOutsideRTH"},
                   {"initMarginChangeOutsideRTH"},
                   {"maintMarginChangeOutsideRTH"},
                   {"equityWithLoanChangeOutsideRTH"},
                   {"initMarginAfterOutsideRTH"},
                   {"maintMarginAfterOutsideRTH"},
                   {"equityWithLoanAfterOutsideRTH"},
                   {"suggestedSize"},
                   {"rejectReason"}});
        b.repeated("orderAllocations", [](Builder& a) {
            a.put_all({{"account"},
                       {"position"},
                       {"positionDesired"},
                       {"positionAfter"},
                       {"desiredAllocQty"},
                       {"allowedAllocQty"},
                       {"isMonetary", "0"}});
        });
    }
    // Closes the order state at every version, after whichever optional blocks were written.
    b.put("warningText");
}

// The type decides which fields follow, so it is written and read back first. An empty element
// becomes type "1" and writes 1, a, 1, 0.0, 0, SMART, 0. A type without a branch of its own, such
// as "2", ends after isMore.
void open_order_condition(Builder& c) {
    const std::string type = c.put("type", "1");
    c.put("conjunction", "a");
    // This type has no isMore field, so it must return before that line: with symbol "ABC" it
    // writes 5, a, STK, SMART, ABC.
    if (type == "5") {
        c.put_all({{"secType", "STK"}, {"exchange", "SMART"}, {"symbol"}});
        return;
    }
    c.put("isMore", "1");
    if (type == "1") {
        c.put_all(
            {{"price", "0.0"}, {"conId", "0"}, {"exchange", "SMART"}, {"triggerMethod", "0"}});
    } else if (type == "3") {
        c.put("time");
    } else if (type == "4") {
        c.put("percent", "0");
    } else if (type == "6") {
        c.put_all({{"volume", "0"}, {"conId", "0"}, {"exchange", "SMART"}});
    } else if (type == "7") {
        c.put_all({{"changePercent", "0.0"}, {"conId", "0"}, {"exchange", "SMART"}});
    }
}

// Server version 102 on: pegged-to-benchmark terms, conditions and the adjusted order.
void open_order_peg_conditions_and_adjustment(Builder& b, const std::string& order_type) {
    // Either spelling opens the block, and the match is exact, including case. The default order
    // type "MKT" skips it.
    if (order_type == "PEG BENCH" || order_type == "PEGBENCH") {
        b.put_all({{"referenceContractId", "0"},
                   {"isPeggedChangeAmountDecrease", "0"},
                   {"peggedChangeAmount", "0.0"},
                   {"referenceChangeAmount", "0.0"},
                   {"referenceExchangeId"}});
    }
    // Set by the group callback, which runs once per element before repeated returns. An empty
    // list therefore writes only its "0", and the two flags that apply to the conditions as a
    // whole are left out.
    bool any_condition = false;
    b.repeated("conditions", [&any_condition](Builder& c) {
        any_condition = true;
        open_order_condition(c);
    });
    if (any_condition) b.put_all({{"conditionsIgnoreRth", "0"}, {"conditionsCancelOrder", "0"}});
    b.put("adjustedOrderType", "None");
    // trailStopPrice also appears in open_order_auction_and_volatility, so one value in the JSON
    // fills both places. Only the defaults differ: empty there, the unset double here.
    for (auto name : {"triggerPrice", "trailStopPrice", "lmtPriceOffset", "adjustedStopPrice",
                      "adjustedStopLimitPrice", "adjustedTrailingAmount"}) {
        b.put(name, kUnsetDoubleText);
    }
    b.put("adjustableTrailingUnit", "0");
}

// The fields added one server version at a time from 106 on.
void open_order_later_fields(Builder& b, int sv) {
    // Each test stands alone and the order of the lines is the wire order. At server version 150,
    // for example, seven fields are written: the three of the soft-dollar tier, cashQty,
    // dontUseAutoPriceForHedge, isOmsContainer and discretionaryUpToLimitPrice. A new field
    // belongs where the client reads it, with its own test.
    if (sv >= 106) {
        b.put_all({{"softDollarTierName"}, {"softDollarTierValue"}, {"softDollarTierDisplayName"}});
    }
    if (sv >= 111) b.put("cashQty", "0");
    if (sv >= 141) b.put("dontUseAutoPriceForHedge", "1");
    if (sv >= 145) b.put("isOmsContainer", "0");
    if (sv >= 148) b.put("discretionaryUpToLimitPrice", "0");
    if (sv >= 151) b.put("usePriceMgmtAlgo", "0");
    if (sv >= 158) b.put("duration", kUnsetIntText);
    if (sv >= 160) b.put("postToAts", kUnsetIntText);
    if (sv >= 162) b.put("autoCancelParent", "0");
    if (sv >= 170) {
        b.put_all({{"minTradeQty"},
                   {"minCompeteSize"},
                   {"competeAgainstBestOffset"},
                   {"midOffsetAtWhole"},
                   {"midOffsetAtHalf"}});
    }
    if (sv >= 183) b.put("customerAccount");
    if (sv >= 184) b.put("professionalCustomer", "0");
    if (sv >= 185) b.put("bondAccruedInterest");
    if (sv >= 189) b.put("includeOvernight", "0");
    if (sv >= 193) b.put_all({{"extOperator"}, {"manualOrderIndicator"}});
    if (sv >= 198) b.put("submitter");
    if (sv >= 199) b.put("imbalanceOnly", "0");
}

// The blocks must run in this order, since each appends to the same list. The version field
// disappears from 145, which moves everything after it one place forward. The order type travels
// from the terms block to the pegged block, and the two randomize flags between them are written
// at every version.
void encode_open_order(Builder& b, int sv) {
    b.fixed("msgId", "5");
    if (sv < 145) b.put("version", "34");
    b.put("orderId", "0");
    open_order_contract(b);
    const std::string order_type = open_order_terms(b, sv);
    open_order_auction_and_volatility(b);
    open_order_combo(b);
    open_order_scale_hedge_and_algo(b);
    open_order_state(b, sv);
    b.put_all({{"randomizeSize", "0"}, {"randomizePrice", "0"}});
    if (sv >= 102) open_order_peg_conditions_and_adjustment(b, order_type);
    open_order_later_fields(b, sv);
}

// Writes a contract's details, with version tests spread through the whole message. The security
// type is kept from the early fields because it decides near the end whether the fund block
// follows.
void encode_contract_data(Builder& b, int sv) {
    b.fixed("msgId", "10");
    if (sv < 164) b.put("version", "8");
    b.put_all({{"reqId", "0"}, {"symbol"}});
    const std::string sec_type = b.put("secType", "STK");
    b.put("lastTradeDateOrContractMonth");
    if (sv >= 182) b.put("lastTradeDate");
    b.put_all({{"strike", "0"},
               {"right"},
               {"exchange", "SMART"},
               {"currency", "USD"},
               {"localSymbol"},
               {"marketName"},
               {"tradingClass"},
               {"conId", "0"},
               {"minTick", "0.01"}});
    // Present only from 110 to 163. At 164 this field, the version field and sizeMinTick all go,
    // and the three size fields further down appear.
    if (sv >= 110 && sv < 164) b.put("mdSizeMultiplier", "1");
    b.put_all({{"multiplier"},
               {"orderTypes"},
               {"validExchanges"},
               {"priceMagnifier", "1"},
               {"underConId", "0"},
               {"longName"},
               {"primaryExchange"},
               {"contractMonth"},
               {"industry"},
               {"category"},
               {"subcategory"},
               {"timeZoneId"},
               {"tradingHours"},
               {"liquidHours"},
               {"evRule"},
               {"evMultiplier"}});
    tag_values(b, "secIdList");
    if (sv >= 121) b.put("aggGroup", "1");
    if (sv >= 122) b.put_all({{"underSymbol"}, {"underSecType"}});
    if (sv >= 126) b.put("marketRuleIds");
    if (sv >= 134) b.put("realExpirationDate");
    if (sv >= 152) b.put("stockType");
    // Exactly one server version has this field; at 164 minSize, sizeIncrement and
    // suggestedSizeIncrement take its place.
    if (sv == 163) b.put("sizeMinTick");
    if (sv >= 164) {
        b.put_all({{"minSize", "1"}, {"sizeIncrement", "1"}, {"suggestedSizeIncrement", "1"}});
    }
    // Needs both the version and the exact text "FUND". For other types nothing marks the gap, so
    // ineligibilityReasons follows directly.
    if (sv >= 179 && sec_type == "FUND") {
        b.put_all({{"fundName"},
                   {"fundFamily"},
                   {"fundType"},
                   {"fundFrontLoad"},
                   {"fundBackLoad"},
                   {"fundBackLoadTimeInterval"},
                   {"fundManagementFee"},
                   {"fundClosed", "0"},
                   {"fundClosedForNewInvestors", "0"},
                   {"fundClosedForNewMoney", "0"},
                   {"fundNotifyAmount"},
                   {"fundMinimumInitialPurchase"},
                   {"fundSubsequentMinimumPurchase"},
                   {"fundBlueSkyStates"},
                   {"fundBlueSkyTerritories"},
                   {"fundDistributionPolicyIndicator"},
                   {"fundAssetType"}});
    }
    if (sv >= 186) {
        b.repeated("ineligibilityReasons", [](Builder& r) {
            r.put_all({{"id"}, {"description"}});
        });
    }
}

// At 136 the message loses its version field near the front and gains lastLiquidity near the end,
// so the total stays the same while the fields between move by one. The request id defaults to -1,
// not 0.
void encode_exec_details(Builder& b, int sv) {
    b.fixed("msgId", "11");
    if (sv < 136) b.put("version", "10");
    b.put_all({{"reqId", "-1"}, {"orderId", "0"}});
    contract_fields_short(b);
    b.put_all({{"execId"},
               {"time"},
               {"acctNumber"},
               {"execExchange"},
               {"side", "BOT"},
               {"shares", "0"},
               {"price", "0.0"},
               {"permId", "0"},
               {"clientId", "0"},
               {"liquidation", "0"},
               {"cumQty", "0"},
               {"avgPrice", "0.0"},
               {"orderRef"},
               {"evRule"},
               {"evMultiplier"}});
    if (sv >= 103) b.put("modelCode");
    if (sv >= 136) b.put("lastLiquidity", "0");
    if (sv >= 178) b.put("pendingPriceRevision", "0");
    if (sv >= 198) b.put("submitter");
}

// Each description holds a counted list of its own, giving names such as
// descriptions[0].derivativeSecTypes[1]. From 176 two more fields close each description, after
// that inner list, so the version is captured by the group callback.
void encode_symbol_samples(Builder& b, int sv) {
    b.fixed("msgId", "79");
    b.put("reqId", "0");
    b.repeated("descriptions", [sv](Builder& d) {
        d.put_all({{"conId", "0"},
                   {"symbol"},
                   {"secType", "STK"},
                   {"primaryExchange"},
                   {"currency", "USD"}});
        d.repeated_texts("derivativeSecTypes");
        if (sv >= 176) d.put_all({{"description"}, {"issuerId"}});
    });
}

// A message of fixed fields; some exist only from (`from_sv`) or below (`below_sv`) a server
// version.
struct FlatField {
    // The layouts fill these members by position, so their order matters. The lower bound is
    // inclusive and the upper exclusive: {"version", "6", 0, 131} is sent up to 130, and
    // {"mktCapPrice", "0.0", 131} from 131 on. Without bounds a field covers versions 0 to 999.
    std::string_view name;
    std::string_view fallback = "";
    int from_sv = 0;
    int below_sv = 1000;
};

// The message id is kept apart from the fields because encode writes it as fixed text that the
// JSON cannot replace.
struct FlatLayout {
    MessageKind kind;
    std::string_view msg_id;
    std::vector<FlatField> fields;
};

// Built once on first use, even if several threads arrive together, and only read afterwards. The
// order of the fields in an entry is their wire order. Kinds with repeated groups or blocks that
// depend on other values cannot be expressed here and are handled in the switch of encode.
const std::vector<FlatLayout>& flat_layouts() {
    static const std::vector<FlatLayout> layouts = {
        {MessageKind::TickPrice,
         "1",
         {{"version", "6"},
          {"reqId", "0"},
          {"tickType", "1"},
          {"price", "0.0"},
          {"size", "0"},
          {"attrMask", "0"}}},
        {MessageKind::TickSize,
         "2",
         {{"version", "6"}, {"reqId", "0"}, {"tickType", "0"}, {"size", "0"}}},
        {MessageKind::OrderStatus,
         "3",
         {{"version", "6", 0, 131},
          {"orderId", "0"},
          {"status", "Submitted"},
          {"filled", "0"},
          {"remaining", "0"},
          {"avgFillPrice", "0.0"},
          {"permId", "0"},
          {"parentId", "0"},
          {"lastFillPrice", "0.0"},
          {"clientId", "0"},
          {"whyHeld"},
          {"mktCapPrice", "0.0", 131}}},
        {MessageKind::Error,
         "4",
         {{"version", "2", 0, 194},
          {"id", "-1"},
          {"errorCode", "0"},
          {"errorString"},
          {"advancedOrderRejectJson", "", 166},
          {"errorTime", "", 194}}},
        {MessageKind::NextValidId, "9", {{"version", "1"}, {"orderId", "1"}}},
        {MessageKind::ManagedAccounts, "15", {{"version", "1"}, {"accountsList"}}},
        {MessageKind::TickGeneric,
         "45",
         {{"version", "6"}, {"reqId", "0"}, {"tickType", "49"}, {"value", "0.0"}}},
        {MessageKind::TickString,
         "46",
         {{"version", "6"}, {"reqId", "0"}, {"tickType", "45"}, {"value"}}},
        {MessageKind::CurrentTime, "49", {{"version", "1"}, {"time", "0"}}},
        {MessageKind::ContractDataEnd, "52", {{"version", "1"}, {"reqId", "0"}}},
        {MessageKind::OpenOrderEnd, "53", {{"version", "1"}}},
        {MessageKind::ExecDetailsEnd, "55", {{"version", "1"}, {"reqId", "0"}}},
        {MessageKind::TickSnapshotEnd, "57", {{"version", "1"}, {"reqId", "0"}}},
        {MessageKind::MarketDataType,
         "58",
         {{"version", "1"}, {"reqId", "0"}, {"marketDataType", "1"}}},
        {MessageKind::CommissionReport,
         "59",
         {{"version", "1"},
          {"execId"},
          {"commission", "0.0"},
          {"currency", "USD"},
          {"realizedPNL", kUnsetDoubleText},
          {"yield", kUnsetDoubleText},
          {"yieldRedemptionDate", "0"}}},
        {MessageKind::PositionEnd, "62", {{"version", "1"}}},
        {MessageKind::AccountSummary,
         "63",
         {{"version", "1"}, {"reqId", "0"}, {"account"}, {"tag"}, {"value"}, {"currency", "USD"}}},
        {MessageKind::AccountSummaryEnd, "64", {{"version", "1"}, {"reqId", "0"}}},
        {MessageKind::Pnl,
         "94",
         {{"reqId", "0"},
          {"dailyPnL", kUnsetDoubleText},
          {"unrealizedPnL", kUnsetDoubleText, 129},
          {"realizedPnL", kUnsetDoubleText, 135}}},
    };
    return layouts;
}

}  // namespace

// Derived from the name table, so a kind added there shows up here without further work. The list
// is built once and the reference stays valid for the rest of the program.
const std::vector<MessageKind>& all_message_kinds() {
    static const std::vector<MessageKind> kinds = [] {
        std::vector<MessageKind> out;
        for (const auto& [kind, name] : kKindNames) out.push_back(kind);
        return out;
    }();
    return kinds;
}

std::string_view kind_name(MessageKind kind) {
    for (const auto& [k, name] : kKindNames) {
        if (k == kind) return name;
    }
    // This fallback does not convert back: kind_from_name("unknown") returns no kind.
    return "unknown";
}

// The match is exact and case-sensitive. An unfamiliar name gives nullopt, which the caller has to
// check before using the result.
std::optional<MessageKind> kind_from_name(std::string_view name) {
    for (const auto& [kind, n] : kKindNames) {
        if (n == name) return kind;
    }
    return std::nullopt;
}

// The single place where JSON values become protocol text, used for plain fields and list elements
// alike. Strings pass through unchanged, so a number given as a string keeps its exact spelling.
std::string wire_text(const json& value) {
    switch (value.type()) {
        case json::value_t::string:
            return value.get<std::string>();
        case json::value_t::boolean:
            return value.get<bool>() ? "1" : "0";
        case json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        // Kept apart from the signed case so that values above the signed 64-bit range are not
        // turned negative.
        case json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case json::value_t::number_float: {
            double d = value.get<double>();
            // The largest double marks a value as not set and has its own agreed text, so it must
            // be caught before the general formatting below.
            if (d == std::numeric_limits<double>::max()) return std::string(kUnsetDoubleText);
            if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
            char buffer[64];
            // to_chars gives the shortest text that reads back as the same double, independent of
            // locale. That takes at most 24 characters, so the buffer is large enough. No
            // terminator is written, hence the string built from the two pointers.
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
            std::string text(buffer, end);
            // Whole numbers get a decimal part: 100.0 comes out as "100" and becomes "100.0". Text
            // with a point, an exponent as in "1e+30", or "nan" is left as it is.
            if (text.find_first_of(".en") == std::string::npos) text += ".0";
            return text;
        }
        // Null, arrays and objects become an empty field, which still takes up its position.
        default:
            return "";
    }
}

// The values must stay alive during the call; the result holds its own copies of all names and
// texts. Fields in the JSON that the message does not have at this server version are silently
// ignored.
std::vector<EncodedField> encode(MessageKind kind, const json& values, int sv) {
    std::vector<EncodedField> out;
    Builder b(out, values);
    switch (kind) {
        case MessageKind::OpenOrder:
            encode_open_order(b, sv);
            return out;
        case MessageKind::ContractData:
            encode_contract_data(b, sv);
            return out;
        case MessageKind::ExecDetails:
            encode_exec_details(b, sv);
            return out;
        case MessageKind::SymbolSamples:
            encode_symbol_samples(b, sv);
            return out;
        case MessageKind::Position:
            // Written out here because it reuses the shared contract block between its own fields;
            // it does not depend on the server version.
            b.fixed("msgId", "61");
            b.put("version", "3");
            b.put("account");
            contract_fields_short(b);
            b.put_all({{"position", "0"}, {"avgCost", "0.0"}});
            return out;
        default:
            break;
    }
    // A kind with no layout falls through and returns an empty list, without an error. The loop
    // does not stop at a match, so each kind must have a single entry or its messages would be
    // written one after the other.
    for (const FlatLayout& layout : flat_layouts()) {
        if (layout.kind != kind) continue;
        b.fixed("msgId", layout.msg_id);
        for (const FlatField& f : layout.fields) {
            // For an error message, version 165 gives version, id, errorCode and errorString; 166
            // adds advancedOrderRejectJson; 194 drops version and adds errorTime.
            if (sv >= f.from_sv && sv < f.below_sv) b.put(f.name, f.fallback);
        }
    }
    return out;
}

// Ends every field with a NUL, the last one included, and an empty field is a lone NUL, so
// positions hold. The fields "9", "1", "42" give 7 bytes. No length is put in front here.
std::string payload_of(const std::vector<EncodedField>& fields) {
    std::string out;
    for (const auto& f : fields) {
        out += f.text;
        out.push_back('\0');
    }
    return out;
}

std::string handshake_reply_payload(int sv, std::string_view connection_time) {
    std::string out = std::to_string(sv);
    // Pushed as a character because appending the literal "\0" as a C string would add nothing.
    out.push_back('\0');
    out.append(connection_time);
    out.push_back('\0');
    return out;
}

}  // namespace tws_sim
