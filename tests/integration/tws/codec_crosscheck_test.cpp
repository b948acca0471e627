// Cross-check of two codecs written independently from the wire reference: the simulator's
// encoder of server messages against the client's decoder, and the client's request encoder
// against the simulator's request decoder. Every message kind is encoded at every server
// version from 100 to 200 and compared field by field; the reference's own byte examples and
// field counts pin both sides to the protocol.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/support/tws_recorded.hpp"
#include "tools/tws-sim/encoder.hpp"
#include "tools/tws-sim/requests.hpp"
#include "tools/tws-sim/wire.hpp"
#include "tws/decode.hpp"
#include "tws/encode.hpp"
#include "tws/message_records.hpp"
#include "tws/wire.hpp"

namespace {

using nlohmann::json;
using tws_sim::MessageKind;
namespace tws = tarnwick::tws;

// ---- Canonical values: both sides' texts and numbers reduced to one comparable form ----

// Numbers compare by value; every unset marker (empty, the largest double, the largest int or
// long) reads as "" because decoders turn all of them into an absent value.
std::string canonical(std::string_view text) {
    // Empty text is already the canonical unset form, so it returns before the number parser,
    // which would report it as invalid input.
    if (text.empty()) return "";
    double d = 0;
    // from_chars ignores the locale and accepts no leading spaces or plus sign, so the same bytes
    // give the same number on any machine. It also reports where it stopped, which the next check
    // needs.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // The number has to use up the whole text; otherwise the text is compared as it stands.
    // "20250324:0400" parses as 20250324 and stops at the colon, so it stays a string, and so does
    // an execution id such as "00025b46.63f8f39c.01.01".
    if (ec != std::errc() || end != text.data() + text.size()) return std::string(text);
    // The long marker has no exact double, but the literal here and the parsed text both round to
    // 2^63, so the equality still holds. The price of this folding is that a real value of
    // 2147483647 reads the same as an unset one.
    if (d >= std::numeric_limits<double>::max() || d == 2147483647.0 ||
        d == 9223372036854775807.0) {
        return "";
    }
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    // Adding the zero case folds "-0" into "0", because negative zero equals zero yet would print
    // with its sign. Formatting the double again removes spelling differences: "252.50" becomes
    // "252.5", and "100.0" and "100" both become "100".
    return fmt::format("{}", d == 0 ? 0.0 : d);
}

// A decoded record flattened to the reference's field names.
class Flat {
public:
    // Text fields go through canonical as well, because some numbers are kept as text in the
    // records. A margin of "1000.5" or a percentage of "10" therefore compares by value, while a
    // symbol such as "SPY" passes through unchanged. Writing a name twice keeps the later value,
    // so names have to be unique within one message.
    void text(const std::string& name, std::string_view v) { values_[name] = canonical(v); }
    // The record's declared type picks the overload. The plain int and double versions must both
    // stay beside the int64 one: without the int version, a call with an int could convert equally
    // well to int64 or to double and would not compile.
    void num(const std::string& name, std::optional<double> v) {
        // An absent value becomes "", the same text that canonical gives for an encoded unset
        // marker. That is how a field sent as the largest double matches an empty optional in the
        // decoded record.
        values_[name] = v ? canonical(fmt::format("{}", *v)) : "";
    }
    void num(const std::string& name, std::optional<int> v) {
        values_[name] = v ? canonical(std::to_string(*v)) : "";
    }
    void num(const std::string& name, std::int64_t v) {
        values_[name] = canonical(std::to_string(v));
    }
    void num(const std::string& name, int v) { values_[name] = canonical(std::to_string(v)); }
    void num(const std::string& name, double v) { values_[name] = canonical(fmt::format("{}", v)); }
    // A plain bool gives "1" or "0" and never "". A flag that the encoder sends empty can
    // therefore match only when the record holds it as an optional bool, through the overload
    // below.
    void flag(const std::string& name, bool v) { values_[name] = v ? "1" : "0"; }
    void flag(const std::string& name, std::optional<bool> v) {
        values_[name] = v ? (*v ? "1" : "0") : "";
    }
    void opt_text(const std::string& name, const std::optional<std::string>& v) {
        values_[name] = v ? canonical(*v) : "";
    }
    // The length of a list is stored under the list's name plus "Count", so two combo legs appear
    // as "comboLegsCount" with the value "2". This has to follow the encoder's naming, or the
    // lookup in the comparison reports a missing field.
    void count(const std::string& name, std::size_t n) {
        values_[name + "Count"] = std::to_string(n);
    }

    // The map is handed out const so that a reader has to use find. A name the flattener did not
    // write can then be told apart from a name whose value is empty. The reference is valid while
    // the Flat lives.
    const std::map<std::string, std::string>& values() const { return values_; }

private:
    std::map<std::string, std::string> values_;
};

// Writes the eleven contract fields that open orders, executions and positions have in common.
// They are written at every server version, even when the encoder leaves some of them out, because
// the comparison starts from the encoded fields and does not look at surplus names here.
void flatten_contract_short(Flat& f, const tws::Contract& c) {
    f.num("conId", c.conId);
    f.text("symbol", c.symbol);
    f.text("secType", c.secType);
    f.text("lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth);
    f.num("strike", c.strike);
    f.text("right", c.right);
    f.text("multiplier", c.multiplier);
    f.text("exchange", c.exchange);
    f.text("currency", c.currency);
    f.text("localSymbol", c.localSymbol);
    f.text("tradingClass", c.tradingClass);
}

// The prefix p carries the list position, for example "conditions[2].", so the fields of several
// conditions stay apart in the one flat map. Members that do not apply to a condition's type are
// still written below, which does no harm because the comparison only asks for names the encoder
// produced.
void flatten_condition(Flat& f, const std::string& p, const tws::OrderCondition& c) {
    f.num(p + "type", c.type);
    // The record holds a bool where the wire has a letter, so it is turned back into "a" for and,
    // "o" for or.
    f.text(p + "conjunction", c.isConjunctionAnd ? "a" : "o");
    // An execution condition has no direction. Leaving the name out, rather than writing "0",
    // means that an encoder which did emit isMore for this type would fail the lookup.
    if (c.type != tws::OrderCondition::Execution) f.flag(p + "isMore", c.isMore);
    // The record keeps a single value string for five condition types, while the encoder names
    // that field differently for each. A type 4 condition at index 2 with the value "30" is stored
    // as "conditions[2].percent". Type 5 has no entry because it carries no such value, and a new
    // condition type with a value needs one here.
    static const std::map<int, std::string> value_names{
        {1, "price"}, {3, "time"}, {4, "percent"}, {6, "volume"}, {7, "changePercent"}};
    if (auto it = value_names.find(c.type); it != value_names.end())
        f.text(p + it->second, c.value);
    f.num(p + "conId", c.conId);
    f.text(p + "exchange", c.exchange);
    f.num(p + "triggerMethod", c.triggerMethod);
    f.text(p + "secType", c.secType);
    f.text(p + "symbol", c.symbol);
}

// Copies the decoded order into the flat map under the names the encoder gives its fields. The
// spelling is what links the two sides: a wrong or forgotten name shows up in the comparison as
// "the decoder has no field". A field newly added to the encoder therefore needs a line here too.
void flatten_order(Flat& f, const tws::Order& o) {
    f.num("orderId", o.orderId);
    f.num("clientId", o.clientId);
    f.num("permId", o.permId);
    f.text("action", o.action);
    f.num("totalQuantity", o.totalQuantity);
    f.text("orderType", o.orderType);
    f.num("lmtPrice", o.lmtPrice);
    f.num("auxPrice", o.auxPrice);
    f.text("tif", o.tif);
    f.text("ocaGroup", o.ocaGroup);
    f.text("account", o.account);
    // Kept as text in the order, unlike the openClose of a combo leg, which is flattened as a
    // number further down.
    f.text("openClose", o.openClose);
    f.num("origin", o.origin);
    f.text("orderRef", o.orderRef);
    f.num("parentId", o.parentId);
    f.flag("blockOrder", o.blockOrder);
    f.flag("sweepToFill", o.sweepToFill);
    f.num("displaySize", o.displaySize);
    f.num("triggerMethod", o.triggerMethod);
    f.flag("outsideRth", o.outsideRth);
    f.flag("hidden", o.hidden);
    f.num("discretionaryAmt", o.discretionaryAmt);
    f.text("goodAfterTime", o.goodAfterTime);
    f.text("goodTillDate", o.goodTillDate);
    f.text("faGroup", o.faGroup);
    f.text("faMethod", o.faMethod);
    f.text("faPercentage", o.faPercentage);
    f.text("faProfile", o.faProfile);
    f.text("modelCode", o.modelCode);
    f.num("shortSaleSlot", o.shortSaleSlot);
    f.text("designatedLocation", o.designatedLocation);
    f.num("exemptCode", o.exemptCode);
    f.num("ocaType", o.ocaType);
    f.text("rule80A", o.rule80A);
    f.text("settlingFirm", o.settlingFirm);
    f.flag("allOrNone", o.allOrNone);
    // Optional members such as this one become "" when absent. The rich sample sets it to 5 and
    // the plain sample leaves it out, so both forms are compared.
    f.num("minQty", o.minQty);
    f.num("percentOffset", o.percentOffset);
    f.flag("eTradeOnly", o.eTradeOnly);
    f.flag("firmQuoteOnly", o.firmQuoteOnly);
    f.num("nbboPriceCap", o.nbboPriceCap);
    f.num("auctionStrategy", o.auctionStrategy);
    f.num("startingPrice", o.startingPrice);
    f.num("stockRefPrice", o.stockRefPrice);
    // This is the order's own delta. The delta of the delta neutral contract is stored under
    // "deltaNeutralContractDelta", so the two do not overwrite each other when an open order is
    // flattened.
    f.num("delta", o.delta);
    f.num("stockRangeLower", o.stockRangeLower);
    f.num("stockRangeUpper", o.stockRangeUpper);
    f.num("volatility", o.volatility);
    f.num("volatilityType", o.volatilityType);
    f.text("deltaNeutralOrderType", o.deltaNeutralOrderType);
    f.num("deltaNeutralAuxPrice", o.deltaNeutralAuxPrice);
    f.num("deltaNeutralConId", o.deltaNeutralConId);
    f.text("deltaNeutralSettlingFirm", o.deltaNeutralSettlingFirm);
    f.text("deltaNeutralClearingAccount", o.deltaNeutralClearingAccount);
    f.text("deltaNeutralClearingIntent", o.deltaNeutralClearingIntent);
    f.text("deltaNeutralOpenClose", o.deltaNeutralOpenClose);
    f.flag("deltaNeutralShortSale", o.deltaNeutralShortSale);
    f.num("deltaNeutralShortSaleSlot", o.deltaNeutralShortSaleSlot);
    f.text("deltaNeutralDesignatedLocation", o.deltaNeutralDesignatedLocation);
    f.flag("continuousUpdate", o.continuousUpdate);
    f.num("referencePriceType", o.referencePriceType);
    f.num("trailStopPrice", o.trailStopPrice);
    f.num("trailingPercent", o.trailingPercent);
    f.num("basisPoints", o.basisPoints);
    f.num("basisPointsType", o.basisPointsType);
    // The record keeps only a list of prices for these legs, so the leg count is the size of that
    // list and the ".price" part of the name is added here to match the encoder.
    f.count("orderComboLegs", o.orderComboLegPrices.size());
    for (std::size_t i = 0; i < o.orderComboLegPrices.size(); ++i) {
        // A leg may have no price of its own. In the rich sample the second leg's price is "", so
        // "orderComboLegs[1].price" has to come out as "" while the entry still counts towards the
        // two legs.
        f.num(fmt::format("orderComboLegs[{}].price", i), o.orderComboLegPrices[i]);
    }
    // The tag and value pairs keep their order through the index in the name. A decoder that
    // swapped two pairs would fail, even with the same pairs present.
    f.count("smartComboRoutingParams", o.smartComboRoutingParams.size());
    for (std::size_t i = 0; i < o.smartComboRoutingParams.size(); ++i) {
        f.text(fmt::format("smartComboRoutingParams[{}].tag", i), o.smartComboRoutingParams[i].tag);
        f.text(fmt::format("smartComboRoutingParams[{}].value", i),
               o.smartComboRoutingParams[i].value);
    }
    f.num("scaleInitLevelSize", o.scaleInitLevelSize);
    f.num("scaleSubsLevelSize", o.scaleSubsLevelSize);
    f.num("scalePriceIncrement", o.scalePriceIncrement);
    f.num("scalePriceAdjustValue", o.scalePriceAdjustValue);
    f.num("scalePriceAdjustInterval", o.scalePriceAdjustInterval);
    f.num("scaleProfitOffset", o.scaleProfitOffset);
    f.flag("scaleAutoReset", o.scaleAutoReset);
    f.num("scaleInitPosition", o.scaleInitPosition);
    f.num("scaleInitFillQty", o.scaleInitFillQty);
    f.flag("scaleRandomPercent", o.scaleRandomPercent);
    f.text("hedgeType", o.hedgeType);
    f.text("hedgeParam", o.hedgeParam);
    f.flag("optOutSmartRouting", o.optOutSmartRouting);
    f.text("clearingAccount", o.clearingAccount);
    f.text("clearingIntent", o.clearingIntent);
    f.flag("notHeld", o.notHeld);
    f.text("algoStrategy", o.algoStrategy);
    f.count("algoParams", o.algoParams.size());
    // The rich sample has two parameters, so a decoder that reads the count but mixes up tags and
    // values, or stops after the first pair, is caught by "algoParams[1].tag" and
    // "algoParams[1].value".
    for (std::size_t i = 0; i < o.algoParams.size(); ++i) {
        f.text(fmt::format("algoParams[{}].tag", i), o.algoParams[i].tag);
        f.text(fmt::format("algoParams[{}].value", i), o.algoParams[i].value);
    }
    f.flag("solicited", o.solicited);
    f.flag("whatIf", o.whatIf);
    f.flag("randomizeSize", o.randomizeSize);
    f.flag("randomizePrice", o.randomizePrice);
    f.num("referenceContractId", o.referenceContractId);
    f.flag("isPeggedChangeAmountDecrease", o.isPeggedChangeAmountDecrease);
    f.num("peggedChangeAmount", o.peggedChangeAmount);
    f.num("referenceChangeAmount", o.referenceChangeAmount);
    f.text("referenceExchangeId", o.referenceExchangeId);
    // The conditions come in mixed types and so in different lengths on the wire. If one were read
    // with the wrong length, the later ones and the flags that follow would shift, and those are
    // compared as well.
    f.count("conditions", o.conditions.size());
    for (std::size_t i = 0; i < o.conditions.size(); ++i) {
        flatten_condition(f, fmt::format("conditions[{}].", i), o.conditions[i]);
    }
    f.flag("conditionsIgnoreRth", o.conditionsIgnoreRth);
    f.flag("conditionsCancelOrder", o.conditionsCancelOrder);
    f.text("adjustedOrderType", o.adjustedOrderType);
    f.num("triggerPrice", o.triggerPrice);
    f.num("lmtPriceOffset", o.lmtPriceOffset);
    f.num("adjustedStopPrice", o.adjustedStopPrice);
    f.num("adjustedStopLimitPrice", o.adjustedStopLimitPrice);
    f.num("adjustedTrailingAmount", o.adjustedTrailingAmount);
    f.num("adjustableTrailingUnit", o.adjustableTrailingUnit);
    // The tier is a nested struct in the record but three separate fields in the encoder's list,
    // so its members are written under joined names.
    f.text("softDollarTierName", o.softDollarTier.name);
    f.text("softDollarTierValue", o.softDollarTier.value);
    f.text("softDollarTierDisplayName", o.softDollarTier.displayName);
    f.num("cashQty", o.cashQty);
    f.flag("dontUseAutoPriceForHedge", o.dontUseAutoPriceForHedge);
    f.flag("isOmsContainer", o.isOmsContainer);
    f.flag("discretionaryUpToLimitPrice", o.discretionaryUpToLimitPrice);
    f.flag("usePriceMgmtAlgo", o.usePriceMgmtAlgo);
    f.num("duration", o.duration);
    f.num("postToAts", o.postToAts);
    f.flag("autoCancelParent", o.autoCancelParent);
    f.num("minTradeQty", o.minTradeQty);
    f.num("minCompeteSize", o.minCompeteSize);
    f.num("competeAgainstBestOffset", o.competeAgainstBestOffset);
    f.num("midOffsetAtWhole", o.midOffsetAtWhole);
    f.num("midOffsetAtHalf", o.midOffsetAtHalf);
    f.text("customerAccount", o.customerAccount);
    f.flag("professionalCustomer", o.professionalCustomer);
    f.text("bondAccruedInterest", o.bondAccruedInterest);
    f.flag("includeOvernight", o.includeOvernight);
    f.text("extOperator", o.extOperator);
    f.num("manualOrderIndicator", o.manualOrderIndicator);
    f.text("submitter", o.submitter);
    f.flag("imbalanceOnly", o.imbalanceOnly);
}

// The nine plain margin figures are kept as optional text, while the figures for outside regular
// hours are kept as numbers. Both forms end up canonical, so "1010.5" and 1010.5 compare alike and
// an unset marker in either form reads as "".
void flatten_order_state(Flat& f, const tws::OrderState& s) {
    f.text("status", s.status);
    f.opt_text("initMarginBefore", s.initMarginBefore);
    f.opt_text("maintMarginBefore", s.maintMarginBefore);
    f.opt_text("equityWithLoanBefore", s.equityWithLoanBefore);
    f.opt_text("initMarginChange", s.initMarginChange);
    f.opt_text("maintMarginChange", s.maintMarginChange);
    f.opt_text("equityWithLoanChange", s.equityWithLoanChange);
    f.opt_text("initMarginAfter", s.initMarginAfter);
    f.opt_text("maintMarginAfter", s.maintMarginAfter);
    f.opt_text("equityWithLoanAfter", s.equityWithLoanAfter);
    f.num("commission", s.commission);
    f.num("minCommission", s.minCommission);
    f.num("maxCommission", s.maxCommission);
    f.text("commissionCurrency", s.commissionCurrency);
    f.text("marginCurrency", s.marginCurrency);
    f.num("initMarginBeforeOutsideRTH", s.initMarginBeforeOutsideRTH);
    f.num("maintMarginBeforeOutsideRTH", s.maintMarginBeforeOutsideRTH);
    f.num("equityWithLoanBeforeOutsideRTH", s.equityWithLoanBeforeOutsideRTH);
    f.num("initMarginChangeOutsideRTH", s.initMarginChangeOutsideRTH);
    f.num("maintMarginChangeOutsideRTH", s.maintMarginChangeOutsideRTH);
    f.num("equityWithLoanChangeOutsideRTH", s.equityWithLoanChangeOutsideRTH);
    f.num("initMarginAfterOutsideRTH", s.initMarginAfterOutsideRTH);
    f.num("maintMarginAfterOutsideRTH", s.maintMarginAfterOutsideRTH);
    f.num("equityWithLoanAfterOutsideRTH", s.equityWithLoanAfterOutsideRTH);
    f.num("suggestedSize", s.suggestedSize);
    f.text("rejectReason", s.rejectReason);
    // The allocations are a list in the record, so their names carry an index, as in
    // "orderAllocations[0].isMonetary". The rich sample has one allocation, and the other order
    // samples set none.
    f.count("orderAllocations", s.orderAllocations.size());
    for (std::size_t i = 0; i < s.orderAllocations.size(); ++i) {
        const auto& a = s.orderAllocations[i];
        std::string p = fmt::format("orderAllocations[{}].", i);
        f.text(p + "account", a.account);
        f.num(p + "position", a.position);
        f.num(p + "positionDesired", a.positionDesired);
        f.num(p + "positionAfter", a.positionAfter);
        f.num(p + "desiredAllocQty", a.desiredAllocQty);
        f.num(p + "allowedAllocQty", a.allowedAllocQty);
        f.flag(p + "isMonetary", a.isMonetary);
    }
    f.text("warningText", s.warningText);
}

// The visitor given to std::visit, with one overload for each decoded record type. Visiting does
// not compile when an alternative of the variant has no overload to take it, so a new message type
// has to be flattened here before the tests build. It holds a reference, so the Flat has to
// outlive it.
struct Flattener {
    Flat& f;

    void operator()(const tws::OrderStatus& m) {
        f.num("orderId", m.orderId);
        f.text("status", m.status);
        f.num("filled", m.filled);
        f.num("remaining", m.remaining);
        f.num("avgFillPrice", m.avgFillPrice);
        f.num("permId", m.permId);
        f.num("parentId", m.parentId);
        f.num("lastFillPrice", m.lastFillPrice);
        f.num("clientId", m.clientId);
        f.text("whyHeld", m.whyHeld);
        f.num("mktCapPrice", m.mktCapPrice);
    }
    // The two error samples cover both shapes of this record: a general notice with id -1 and
    // neither reject text nor time, and an order error that has both.
    void operator()(const tws::ErrorNotice& m) {
        f.num("id", m.id);
        f.num("errorCode", m.errorCode);
        f.text("errorString", m.errorString);
        f.text("advancedOrderRejectJson", m.advancedOrderRejectJson);
        // The time is turned into text here because the optional num overloads take just int and
        // double, and milliseconds since 1970, such as 1750836418157, do not fit in an int. The
        // canonical form goes through a double, which still holds a number of that size exactly.
        f.text("errorTime", m.errorTime ? std::to_string(*m.errorTime) : "");
    }
    // Order, contract and order state share one flat map, as they share one message on the wire.
    // This works because their names do not overlap; a new name has to keep to that, or the later
    // write hides the earlier value.
    void operator()(const tws::OpenOrder& m) {
        flatten_order(f, m.order);
        flatten_contract_short(f, m.contract);
        f.text("comboLegsDescrip", m.contract.comboLegsDescrip);
        // Combo legs get their own indexed names. The two legs of the rich sample differ in every
        // member, so a decoder that mixed up the legs or repeated the first one would not match.
        f.count("comboLegs", m.contract.comboLegs.size());
        for (std::size_t i = 0; i < m.contract.comboLegs.size(); ++i) {
            const auto& leg = m.contract.comboLegs[i];
            std::string p = fmt::format("comboLegs[{}].", i);
            f.num(p + "conId", leg.conId);
            f.num(p + "ratio", leg.ratio);
            f.text(p + "action", leg.action);
            f.text(p + "exchange", leg.exchange);
            f.num(p + "openClose", leg.openClose);
            f.num(p + "shortSaleSlot", leg.shortSaleSlot);
            f.text(p + "designatedLocation", leg.designatedLocation);
            f.num(p + "exemptCode", leg.exemptCode);
        }
        // The presence flag is written in both cases, the three values only when the contract is
        // there. If the encoder sent values for an absent contract, their names would be missing
        // from the map and the comparison would stop there.
        f.flag("deltaNeutralContractPresent", m.contract.deltaNeutralContract.has_value());
        if (m.contract.deltaNeutralContract) {
            f.num("deltaNeutralContractConId", m.contract.deltaNeutralContract->conId);
            f.num("deltaNeutralContractDelta", m.contract.deltaNeutralContract->delta);
            f.num("deltaNeutralContractPrice", m.contract.deltaNeutralContract->price);
        }
        flatten_order_state(f, m.orderState);
    }
    void operator()(const tws::NextValidId& m) { f.num("orderId", m.orderId); }
    // Contract details have their own list of names instead of the shared short one, because the
    // record splits them between the contract and the surrounding details. Both the contract's
    // lastTradeDateOrContractMonth and the details' lastTradeDate are compared; the future sample
    // sets the two.
    void operator()(const tws::ContractData& m) {
        const auto& d = m.details;
        const auto& c = d.contract;
        f.num("reqId", m.reqId);
        f.text("symbol", c.symbol);
        f.text("secType", c.secType);
        f.text("lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth);
        f.text("lastTradeDate", d.lastTradeDate);
        f.num("strike", c.strike);
        f.text("right", c.right);
        f.text("exchange", c.exchange);
        f.text("currency", c.currency);
        f.text("localSymbol", c.localSymbol);
        f.text("marketName", d.marketName);
        f.text("tradingClass", c.tradingClass);
        f.num("conId", c.conId);
        f.num("minTick", d.minTick);
        f.text("multiplier", c.multiplier);
        f.text("orderTypes", d.orderTypes);
        f.text("validExchanges", d.validExchanges);
        f.num("priceMagnifier", d.priceMagnifier);
        f.num("underConId", d.underConId);
        f.text("longName", d.longName);
        f.text("primaryExchange", c.primaryExchange);
        f.text("contractMonth", d.contractMonth);
        f.text("industry", d.industry);
        f.text("category", d.category);
        f.text("subcategory", d.subcategory);
        f.text("timeZoneId", d.timeZoneId);
        f.text("tradingHours", d.tradingHours);
        f.text("liquidHours", d.liquidHours);
        f.text("evRule", d.evRule);
        f.num("evMultiplier", d.evMultiplier);
        // The security ids are compared pair by pair, so with the stock sample "secIdList[0].tag"
        // has to be "ISIN" and "secIdList[0].value" the matching id.
        f.count("secIdList", d.secIdList.size());
        for (std::size_t i = 0; i < d.secIdList.size(); ++i) {
            f.text(fmt::format("secIdList[{}].tag", i), d.secIdList[i].tag);
            f.text(fmt::format("secIdList[{}].value", i), d.secIdList[i].value);
        }
        f.num("aggGroup", d.aggGroup);
        f.text("underSymbol", d.underSymbol);
        f.text("underSecType", d.underSecType);
        f.text("marketRuleIds", d.marketRuleIds);
        f.text("realExpirationDate", d.realExpirationDate);
        f.text("stockType", d.stockType);
        f.num("minSize", d.minSize);
        f.num("sizeIncrement", d.sizeIncrement);
        f.num("suggestedSizeIncrement", d.suggestedSizeIncrement);
        // The fund fields are written only when the decoder created the fund part. If the encoder
        // sends them and the decoder has not read them as a fund, the first fund name is reported
        // as missing rather than compared with an empty text.
        if (d.fund) {
            const auto& u = *d.fund;
            f.text("fundName", u.fundName);
            f.text("fundFamily", u.fundFamily);
            f.text("fundType", u.fundType);
            f.text("fundFrontLoad", u.fundFrontLoad);
            f.text("fundBackLoad", u.fundBackLoad);
            f.text("fundBackLoadTimeInterval", u.fundBackLoadTimeInterval);
            f.text("fundManagementFee", u.fundManagementFee);
            f.flag("fundClosed", u.fundClosed);
            f.flag("fundClosedForNewInvestors", u.fundClosedForNewInvestors);
            f.flag("fundClosedForNewMoney", u.fundClosedForNewMoney);
            f.text("fundNotifyAmount", u.fundNotifyAmount);
            f.text("fundMinimumInitialPurchase", u.fundMinimumInitialPurchase);
            f.text("fundSubsequentMinimumPurchase", u.fundSubsequentMinimumPurchase);
            f.text("fundBlueSkyStates", u.fundBlueSkyStates);
            f.text("fundBlueSkyTerritories", u.fundBlueSkyTerritories);
            f.text("fundDistributionPolicyIndicator", u.fundDistributionPolicyIndicator);
            f.text("fundAssetType", u.fundAssetType);
        }
        // The reasons are a counted list. The future sample has one and the other contract samples
        // have none, so both a filled and an empty list are read.
        f.count("ineligibilityReasons", d.ineligibilityReasons.size());
        for (std::size_t i = 0; i < d.ineligibilityReasons.size(); ++i) {
            f.text(fmt::format("ineligibilityReasons[{}].id", i), d.ineligibilityReasons[i].id);
            f.text(fmt::format("ineligibilityReasons[{}].description", i),
                   d.ineligibilityReasons[i].description);
        }
    }
    // The contract is flattened in the middle, after two ids, but the order of the calls does not
    // matter here because each value is looked up by name.
    void operator()(const tws::ExecDetails& m) {
        const auto& e = m.execution;
        f.num("reqId", m.reqId);
        f.num("orderId", e.orderId);
        flatten_contract_short(f, m.contract);
        f.text("execId", e.execId);
        f.text("time", e.time);
        f.text("acctNumber", e.acctNumber);
        // Both the contract and the execution have an exchange. The shared contract fields have
        // already taken the name "exchange", so the execution's venue is stored as "execExchange";
        // the same name would overwrite the contract's.
        f.text("execExchange", e.exchange);
        f.text("side", e.side);
        f.num("shares", e.shares);
        f.num("price", e.price);
        f.num("permId", e.permId);
        f.num("clientId", e.clientId);
        f.num("liquidation", e.liquidation);
        f.num("cumQty", e.cumQty);
        f.num("avgPrice", e.avgPrice);
        f.text("orderRef", e.orderRef);
        f.text("evRule", e.evRule);
        f.num("evMultiplier", e.evMultiplier);
        f.text("modelCode", e.modelCode);
        f.num("lastLiquidity", e.lastLiquidity);
        f.flag("pendingPriceRevision", e.pendingPriceRevision);
        f.text("submitter", e.submitter);
    }
    // The decoder splits the account list, while the encoder names it as one field, so the
    // accounts are joined again with commas. For DU111 and DU222 the first step adds "DU111"
    // without a comma, because joined is still empty, and the second adds ",DU222".
    void operator()(const tws::ManagedAccounts& m) {
        std::string joined;
        for (const auto& a : m.accounts) joined += (joined.empty() ? "" : ",") + a;
        f.text("accountsList", joined);
    }
    void operator()(const tws::ContractDataEnd& m) { f.num("reqId", m.reqId); }
    // An end marker has no content beyond its id and version, which are not compared. For these
    // messages the test rests on the decode succeeding and on the variant position being right.
    void operator()(const tws::OpenOrderEnd&) {}
    void operator()(const tws::ExecDetailsEnd& m) { f.num("reqId", m.reqId); }
    void operator()(const tws::CommissionReport& m) {
        f.text("execId", m.execId);
        f.num("commission", m.commission);
        f.text("currency", m.currency);
        f.num("realizedPNL", m.realizedPNL);
        f.num("yield", m.yield);
        f.num("yieldRedemptionDate", m.yieldRedemptionDate);
    }
    void operator()(const tws::Position& m) {
        f.text("account", m.account);
        flatten_contract_short(f, m.contract);
        f.num("position", m.position);
        f.num("avgCost", m.avgCost);
    }
    void operator()(const tws::PositionEnd&) {}
    void operator()(const tws::AccountSummaryRow& m) {
        f.num("reqId", m.reqId);
        f.text("account", m.account);
        f.text("tag", m.tag);
        f.text("value", m.value);
        f.text("currency", m.currency);
    }
    void operator()(const tws::AccountSummaryEnd& m) { f.num("reqId", m.reqId); }
    // Lists inside lists get two indexes, as in "descriptions[0].derivativeSecTypes[2]". The inner
    // count is stored per description: 3 for the first entry of the sample and 0 for the second,
    // which checks that reading goes on correctly after an empty inner list.
    void operator()(const tws::SymbolSamples& m) {
        f.num("reqId", m.reqId);
        f.count("descriptions", m.descriptions.size());
        for (std::size_t i = 0; i < m.descriptions.size(); ++i) {
            const auto& d = m.descriptions[i];
            std::string p = fmt::format("descriptions[{}].", i);
            f.num(p + "conId", d.contract.conId);
            f.text(p + "symbol", d.contract.symbol);
            f.text(p + "secType", d.contract.secType);
            f.text(p + "primaryExchange", d.contract.primaryExchange);
            f.text(p + "currency", d.contract.currency);
            f.count(p + "derivativeSecTypes", d.derivativeSecTypes.size());
            for (std::size_t j = 0; j < d.derivativeSecTypes.size(); ++j) {
                f.text(fmt::format("{}derivativeSecTypes[{}]", p, j), d.derivativeSecTypes[j]);
            }
            f.text(p + "description", d.contract.description);
            f.text(p + "issuerId", d.contract.issuerId);
        }
    }
    // The figures a server does not report have to read as absent, not as zero. The pnl_unreported
    // sample sets only the daily figure, so the other two are compared in whatever unset or
    // missing form the encoder gives them.
    void operator()(const tws::Pnl& m) {
        f.num("reqId", m.reqId);
        f.num("dailyPnL", m.dailyPnL);
        f.num("unrealizedPnL", m.unrealizedPnL);
        f.num("realizedPnL", m.realizedPnL);
    }
    // The attribute flags of the tick are left out here, since the encoder has them as one mask
    // and the record as separate bools.
    void operator()(const tws::TickPrice& m) {
        f.num("reqId", m.reqId);
        f.num("tickType", m.tickType);
        f.num("price", m.price);
        f.num("size", m.size);
    }
    void operator()(const tws::TickSize& m) {
        f.num("reqId", m.reqId);
        f.num("tickType", m.tickType);
        f.num("size", m.size);
    }
    void operator()(const tws::TickGeneric& m) {
        f.num("reqId", m.reqId);
        f.num("tickType", m.tickType);
        f.num("value", m.value);
    }
    void operator()(const tws::TickString& m) {
        f.num("reqId", m.reqId);
        f.num("tickType", m.tickType);
        f.text("value", m.value);
    }
    void operator()(const tws::TickSnapshotEnd& m) { f.num("reqId", m.reqId); }
    void operator()(const tws::MarketDataType& m) {
        f.num("reqId", m.reqId);
        f.num("marketDataType", m.marketDataType);
    }
    void operator()(const tws::CurrentTime& m) { f.num("time", m.time); }
    void operator()(const tws::UnknownMessage& m) { f.num("unknownMessageId", m.messageId); }
};

// The message kinds in the order of the client's Message variant.
std::size_t variant_index(MessageKind kind) {
    // The numbers are positions in the client's variant, so inserting or moving an alternative
    // there means renumbering here. There is no default label, which lets a compiler with switch
    // warnings point out an enumerator that has no case.
    switch (kind) {
        case MessageKind::OrderStatus:
            return 0;
        case MessageKind::Error:
            return 1;
        case MessageKind::OpenOrder:
            return 2;
        case MessageKind::NextValidId:
            return 3;
        case MessageKind::ContractData:
            return 4;
        case MessageKind::ExecDetails:
            return 5;
        case MessageKind::ManagedAccounts:
            return 6;
        case MessageKind::ContractDataEnd:
            return 7;
        case MessageKind::OpenOrderEnd:
            return 8;
        case MessageKind::ExecDetailsEnd:
            return 9;
        case MessageKind::CommissionReport:
            return 10;
        case MessageKind::Position:
            return 11;
        case MessageKind::PositionEnd:
            return 12;
        case MessageKind::AccountSummary:
            return 13;
        case MessageKind::AccountSummaryEnd:
            return 14;
        case MessageKind::SymbolSamples:
            return 15;
        case MessageKind::Pnl:
            return 16;
        case MessageKind::TickPrice:
            return 17;
        case MessageKind::TickSize:
            return 18;
        case MessageKind::TickGeneric:
            return 19;
        case MessageKind::TickString:
            return 20;
        case MessageKind::TickSnapshotEnd:
            return 21;
        case MessageKind::MarketDataType:
            return 22;
        case MessageKind::CurrentTime:
            return 23;
    }
    // Reached only by a kind without a case above. The value lies well beyond the positions 0 to
    // 23 used there, so the index check in the cross-check fails instead of matching some other
    // message by accident.
    return 99;
}

// Fields the client deliberately does not keep: the message id and version, which select the
// layout, fields the reference marks as deprecated or unused, and the price tick's attribute
// mask, which becomes flags whose meaning depends on the server version (checked on its own
// below).
bool not_kept(const std::string& name) {
    // A name added here is skipped for every message kind and every server version, so the list
    // should stay short. The id and version values are still pinned elsewhere, by the byte
    // examples of the encoder test, such as "61|3|" at the start of a position.
    static const std::set<std::string> names{
        "msgId", "version", "sharesAllocation", "mdSizeMultiplier", "sizeMinTick", "attrMask"};
    return names.contains(name);
}

// ---- Value sets: realistic defaults and sets that exercise every optional group ----

struct Sample {
    // Used in the failure trace, to tell which value set was being encoded.
    const char* name;
    MessageKind kind;
    // JSON text with the values to encode. Fields that are left out take the encoder's defaults:
    // the position example further down gives no secType or currency and still comes out with STK
    // and USD.
    const char* values;
};

// The position in this array matters: later tests read entries 4, 5 and 6 as the plain, the rich
// and the PEG BENCH open order. New samples have to go after those three, or the indexes have to
// change with them. Some values are picked for their range, such as the permId 4294967302, which
// is 2^32 + 6 and does not survive being cut to 32 bits.
const Sample kSamples[] = {
    {"status_plain", MessageKind::OrderStatus, R"({"orderId": 13, "status": "PreSubmitted",
        "filled": "0", "remaining": "100", "permId": 1376327563, "clientId": 100})"},
    {"status_filled", MessageKind::OrderStatus, R"({"orderId": 14, "status": "Filled",
        "filled": "12.5", "remaining": "0", "avgFillPrice": 196.52, "permId": 4294967302,
        "parentId": 9, "lastFillPrice": 196.5, "clientId": 7, "whyHeld": "locate",
        "mktCapPrice": 197.25})"},
    {"error_notice", MessageKind::Error, R"({"id": -1, "errorCode": 2104,
        "errorString": "Market data farm connection is OK:usfarm"})"},
    {"error_order", MessageKind::Error, R"({"id": 42, "errorCode": 201,
        "errorString": "Order rejected - Reason: no funds",
        "advancedOrderRejectJson": "{\"rejectReason\":\"x\"}", "errorTime": 1750836418157})"},
    {"open_order_plain", MessageKind::OpenOrder, R"({"orderId": 13, "conId": 76792991,
        "symbol": "TSLA", "localSymbol": "TSLA", "tradingClass": "NMS", "action": "BUY",
        "totalQuantity": "100", "orderType": "MKT", "account": "DU1234567", "permId": 1376327563,
        "sharesAllocation": "1376327563.0/DU1234567/100", "status": "PreSubmitted"})"},
    {"open_order_rich", MessageKind::OpenOrder, R"({"orderId": 42, "conId": 28812380,
        "symbol": "SPY", "secType": "BAG", "lastTradeDateOrContractMonth": "20261218",
        "strike": 450.5, "right": "C", "multiplier": "100", "exchange": "SMART",
        "currency": "USD", "localSymbol": "SPY  261218C00450500", "tradingClass": "SPY",
        "action": "SELL", "totalQuantity": "12.5", "orderType": "LMT", "lmtPrice": 150.25,
        "auxPrice": "", "tif": "GTC", "ocaGroup": "oca1", "account": "DU222", "openClose": "O",
        "origin": 1, "orderRef": "ref-1", "clientId": 7, "permId": 4294967302, "outsideRth": 1,
        "hidden": 1, "discretionaryAmt": 0.5, "goodAfterTime": "20260101 09:30:00",
        "faGroup": "grp", "faMethod": "EqualQuantity", "faPercentage": "10", "faProfile": "prof",
        "modelCode": "model", "goodTillDate": "20261231 16:00:00", "rule80A": "I",
        "percentOffset": 0.1, "settlingFirm": "firm", "shortSaleSlot": 2,
        "designatedLocation": "loc", "exemptCode": 3, "auctionStrategy": 1,
        "startingPrice": 1.5, "stockRefPrice": 2.5, "delta": 0.3, "stockRangeLower": 1.25,
        "stockRangeUpper": 9.75, "displaySize": 10, "blockOrder": 1, "sweepToFill": 1,
        "allOrNone": 1, "minQty": 5, "ocaType": 2, "eTradeOnly": 0, "firmQuoteOnly": 0,
        "parentId": 41, "triggerMethod": 2, "volatility": 0.25, "volatilityType": 2,
        "deltaNeutralOrderType": "LMT", "deltaNeutralAuxPrice": 1.1, "deltaNeutralConId": 123,
        "deltaNeutralSettlingFirm": "dsf", "deltaNeutralClearingAccount": "dca",
        "deltaNeutralClearingIntent": "IB", "deltaNeutralOpenClose": "C",
        "deltaNeutralShortSale": 1, "deltaNeutralShortSaleSlot": 1,
        "deltaNeutralDesignatedLocation": "ddl", "continuousUpdate": 1, "referencePriceType": 1,
        "trailStopPrice": 148.5, "trailingPercent": 1.5, "basisPoints": 2.5,
        "basisPointsType": 1, "comboLegsDescrip": "two legs",
        "comboLegs": [
            {"conId": 1001, "ratio": 1, "action": "BUY", "exchange": "SMART", "openClose": 0,
             "shortSaleSlot": 0, "designatedLocation": "", "exemptCode": -1},
            {"conId": 1002, "ratio": 2, "action": "SELL", "exchange": "CBOE", "openClose": 1,
             "shortSaleSlot": 2, "designatedLocation": "x", "exemptCode": 4}],
        "orderComboLegs": [{"price": 1.5}, {"price": ""}],
        "smartComboRoutingParams": [{"tag": "NonGuaranteed", "value": "1"}],
        "scaleInitLevelSize": 100, "scaleSubsLevelSize": 50, "scalePriceIncrement": 0.05,
        "scalePriceAdjustValue": 0.01, "scalePriceAdjustInterval": 60, "scaleProfitOffset": 0.2,
        "scaleAutoReset": 1, "scaleInitPosition": 10, "scaleInitFillQty": 5,
        "scaleRandomPercent": 1, "hedgeType": "D", "hedgeParam": "0.5",
        "optOutSmartRouting": 1, "clearingAccount": "clr", "clearingIntent": "Away",
        "notHeld": 1, "deltaNeutralContractPresent": 1, "deltaNeutralContractConId": 555,
        "deltaNeutralContractDelta": 0.45, "deltaNeutralContractPrice": 12.5,
        "algoStrategy": "Adaptive",
        "algoParams": [{"tag": "adaptivePriority", "value": "Normal"}, {"tag": "a", "value": "b"}],
        "solicited": 1, "whatIf": 1, "status": "Submitted", "initMarginBefore": "1000.5",
        "maintMarginBefore": "900.25", "equityWithLoanBefore": "5000",
        "initMarginChange": "10", "maintMarginChange": "9", "equityWithLoanChange": "-1.5",
        "initMarginAfter": "1010.5", "maintMarginAfter": "909.25",
        "equityWithLoanAfter": "4998.5", "commission": 1.25, "minCommission": 1.0,
        "maxCommission": 2.0, "commissionCurrency": "USD", "marginCurrency": "USD",
        "initMarginBeforeOutsideRTH": 11.5, "maintMarginBeforeOutsideRTH": 12.5,
        "equityWithLoanBeforeOutsideRTH": 13.5, "initMarginChangeOutsideRTH": 14.5,
        "maintMarginChangeOutsideRTH": 15.5, "equityWithLoanChangeOutsideRTH": 16.5,
        "initMarginAfterOutsideRTH": 17.5, "maintMarginAfterOutsideRTH": 18.5,
        "equityWithLoanAfterOutsideRTH": 19.5, "suggestedSize": "3", "rejectReason": "none",
        "orderAllocations": [{"account": "DU1", "position": "10", "positionDesired": "20",
            "positionAfter": "30", "desiredAllocQty": "5", "allowedAllocQty": "4",
            "isMonetary": 1}],
        "warningText": "careful", "randomizeSize": 1, "randomizePrice": 1,
        "conditions": [
            {"type": 1, "conjunction": "a", "isMore": 1, "price": "150.5", "conId": 265598,
             "exchange": "SMART", "triggerMethod": 2},
            {"type": 3, "conjunction": "o", "isMore": 0, "time": "20261218 09:30:00"},
            {"type": 4, "conjunction": "a", "isMore": 1, "percent": "30"},
            {"type": 5, "conjunction": "a", "secType": "STK", "exchange": "SMART",
             "symbol": "AAPL"},
            {"type": 6, "conjunction": "o", "isMore": 1, "volume": "100000", "conId": 265598,
             "exchange": "ISLAND"},
            {"type": 7, "conjunction": "a", "isMore": 0, "changePercent": "2.5",
             "conId": 265598, "exchange": "SMART"}],
        "conditionsIgnoreRth": 1, "conditionsCancelOrder": 1, "adjustedOrderType": "STP",
        "triggerPrice": 140.5, "lmtPriceOffset": 0.5, "adjustedStopPrice": 139.5,
        "adjustedStopLimitPrice": 139.25, "adjustedTrailingAmount": 0.75,
        "adjustableTrailingUnit": 1, "softDollarTierName": "sdt", "softDollarTierValue": "v",
        "softDollarTierDisplayName": "tier", "cashQty": 1000.5, "dontUseAutoPriceForHedge": 0,
        "isOmsContainer": 1, "discretionaryUpToLimitPrice": 1, "usePriceMgmtAlgo": 1,
        "duration": 3600, "postToAts": 1, "autoCancelParent": 1, "minTradeQty": 3,
        "minCompeteSize": 4, "competeAgainstBestOffset": 0.02, "midOffsetAtWhole": 0.03,
        "midOffsetAtHalf": 0.04, "customerAccount": "cust", "professionalCustomer": 1,
        "bondAccruedInterest": "1.5", "includeOvernight": 1, "extOperator": "op",
        "manualOrderIndicator": 1, "submitter": "me", "imbalanceOnly": 1})"},
    {"open_order_peg_bench", MessageKind::OpenOrder, R"({"orderId": 77, "symbol": "IBM",
        "action": "BUY", "totalQuantity": "5", "orderType": "PEG BENCH", "lmtPrice": 120.5,
        "account": "DU111", "deltaNeutralOrderType": "", "referenceContractId": 12,
        "isPeggedChangeAmountDecrease": 1, "peggedChangeAmount": 0.5,
        "referenceChangeAmount": 0.25, "referenceExchangeId": "NYSE", "status": "Submitted"})"},
    {"next_valid_id", MessageKind::NextValidId, R"({"orderId": 1001})"},
    {"contract_stock", MessageKind::ContractData, R"({"reqId": 9001, "symbol": "AAPL",
        "exchange": "SMART", "localSymbol": "AAPL", "marketName": "NMS", "tradingClass": "NMS",
        "conId": 265598, "minTick": 0.01, "orderTypes": "ACTIVETIM,LMT,MKT",
        "validExchanges": "SMART,NASDAQ", "longName": "APPLE INC", "primaryExchange": "NASDAQ",
        "industry": "Technology", "category": "Computers", "subcategory": "Computers",
        "timeZoneId": "US/Eastern",
        "tradingHours": "20250324:0400-20250324:2000;20250325:0400-20250325:2000",
        "liquidHours": "20250324:0930-20250324:1600",
        "secIdList": [{"tag": "ISIN", "value": "US0378331005"}], "aggGroup": 1,
        "marketRuleIds": "26,26", "stockType": "COMMON", "minSize": "0.0001",
        "sizeIncrement": "0.0001", "suggestedSizeIncrement": "100"})"},
    {"contract_future", MessageKind::ContractData, R"({"reqId": 9002, "symbol": "ES",
        "secType": "FUT", "lastTradeDateOrContractMonth": "20250919", "lastTradeDate": "20250919",
        "exchange": "CME", "localSymbol": "ESU5", "marketName": "ES", "tradingClass": "ES",
        "conId": 637533641, "minTick": 0.25, "multiplier": "50", "priceMagnifier": 1,
        "underConId": 11004968, "longName": "E-mini S&P 500", "contractMonth": "202509",
        "evRule": "", "evMultiplier": "", "underSymbol": "ES", "underSecType": "IND",
        "realExpirationDate": "20250919", "minSize": "1", "sizeIncrement": "1",
        "suggestedSizeIncrement": "1",
        "ineligibilityReasons": [{"id": "r1", "description": "no permission"}]})"},
    {"contract_fund", MessageKind::ContractData, R"({"reqId": 9003, "symbol": "VFIAX",
        "secType": "FUND", "exchange": "FUNDSERV", "conId": 4242, "minTick": 0.01,
        "fundName": "Index Admiral", "fundFamily": "Vanguard", "fundType": "Equity",
        "fundFrontLoad": "0", "fundBackLoad": "0", "fundBackLoadTimeInterval": "0",
        "fundManagementFee": "0.04", "fundClosed": 0, "fundClosedForNewInvestors": 1,
        "fundClosedForNewMoney": 0, "fundNotifyAmount": "100",
        "fundMinimumInitialPurchase": "3000", "fundSubsequentMinimumPurchase": "1",
        "fundBlueSkyStates": "CA", "fundBlueSkyTerritories": "PR",
        "fundDistributionPolicyIndicator": "N", "fundAssetType": "EQ"})"},
    {"exec_details", MessageKind::ExecDetails, R"({"reqId": -1, "orderId": 13,
        "conId": 76792991, "symbol": "TSLA", "exchange": "ISLAND", "localSymbol": "TSLA",
        "tradingClass": "NMS", "execId": "00025b46.63f8f39c.01.01", "time": "20230224  12:04:56",
        "acctNumber": "DU1234567", "execExchange": "ISLAND", "side": "BOT", "shares": "100",
        "price": 196.52, "permId": 1376327563, "clientId": 100, "liquidation": 0,
        "cumQty": "100", "avgPrice": 196.52, "orderRef": "r", "evRule": "e",
        "evMultiplier": 1.5, "modelCode": "m", "lastLiquidity": 2, "pendingPriceRevision": 1,
        "submitter": "me"})"},
    {"managed_accounts", MessageKind::ManagedAccounts, R"({"accountsList": "DU111,DU222"})"},
    {"contract_data_end", MessageKind::ContractDataEnd, R"({"reqId": 9001})"},
    {"open_order_end", MessageKind::OpenOrderEnd, R"({})"},
    {"exec_details_end", MessageKind::ExecDetailsEnd, R"({"reqId": 9004})"},
    {"commission_set", MessageKind::CommissionReport, R"({"execId": "00025b46.63f8f39c.01.01",
        "commission": 1.02, "currency": "USD", "realizedPNL": 12.5, "yield": 0.5,
        "yieldRedemptionDate": 20261231})"},
    {"commission_unset", MessageKind::CommissionReport, R"({"execId": "x.01", "commission": 1.0})"},
    {"position_short", MessageKind::Position, R"({"account": "DU111", "conId": 265598,
        "symbol": "AAPL", "exchange": "NASDAQ", "localSymbol": "AAPL", "tradingClass": "NMS",
        "position": "-3", "avgCost": 100.0})"},
    {"position_future", MessageKind::Position, R"({"account": "DU222", "conId": 637533641,
        "symbol": "ES", "secType": "FUT", "lastTradeDateOrContractMonth": "20250919",
        "multiplier": "50", "localSymbol": "ESU5", "tradingClass": "ES", "position": "0.5",
        "avgCost": 315114.75})"},
    {"position_end", MessageKind::PositionEnd, R"({})"},
    {"account_summary", MessageKind::AccountSummary, R"({"reqId": 9000, "account": "DU111",
        "tag": "NetLiquidation", "value": "246447.83", "currency": "USD"})"},
    {"account_summary_end", MessageKind::AccountSummaryEnd, R"({"reqId": 9000})"},
    {"symbol_samples", MessageKind::SymbolSamples, R"({"reqId": 9005, "descriptions": [
        {"conId": 265598, "symbol": "AAPL", "secType": "STK", "primaryExchange": "NASDAQ",
         "currency": "USD", "derivativeSecTypes": ["OPT", "WAR", "CFD"],
         "description": "APPLE INC", "issuerId": "e1"},
        {"conId": 38708077, "symbol": "AAPL", "secType": "STK", "primaryExchange": "MEXI",
         "currency": "MXN", "derivativeSecTypes": [], "description": ""}]})"},
    {"symbol_samples_empty", MessageKind::SymbolSamples, R"({"reqId": 9006})"},
    {"pnl_full", MessageKind::Pnl, R"({"reqId": 9003, "dailyPnL": -12.5,
        "unrealizedPnL": 100.25, "realizedPnL": 7.0})"},
    {"pnl_unreported", MessageKind::Pnl, R"({"reqId": 9003, "dailyPnL": 3.5})"},
    {"tick_price_last", MessageKind::TickPrice, R"({"reqId": 9004, "tickType": 4,
        "price": "252.50", "size": "1", "attrMask": 0})"},
    {"tick_price_delayed_bid", MessageKind::TickPrice, R"({"reqId": 9010, "tickType": 66,
        "price": 189.5, "size": "300", "attrMask": 1})"},
    {"tick_price_no_data", MessageKind::TickPrice, R"({"reqId": 9010, "tickType": 2,
        "price": -1.0, "size": "0"})"},
    {"tick_price_unset", MessageKind::TickPrice, R"({"reqId": 9010, "tickType": 9,
        "price": "", "size": ""})"},
    {"tick_size_volume", MessageKind::TickSize, R"({"reqId": 9004, "tickType": 8,
        "size": "663944"})"},
    {"tick_size_fraction", MessageKind::TickSize, R"({"reqId": 9004, "tickType": 71,
        "size": "0.5"})"},
    {"tick_generic_halted", MessageKind::TickGeneric, R"({"reqId": 9004, "tickType": 49,
        "value": 0.0})"},
    {"tick_string_trade_time", MessageKind::TickString, R"({"reqId": 9004, "tickType": 45,
        "value": "1744742860"})"},
    {"tick_snapshot_end", MessageKind::TickSnapshotEnd, R"({"reqId": 9004})"},
    {"market_data_delayed", MessageKind::MarketDataType, R"({"reqId": 5168,
        "marketDataType": 3})"},
    {"current_time", MessageKind::CurrentTime, R"({"time": 1767139200})"},
};

// Renders a message for failure output, with a bar after each field so that empty fields stay
// visible as two bars in a row.
std::string describe(const std::vector<tws_sim::EncodedField>& fields) {
    std::string out;
    for (const auto& f : fields) out += f.text + "|";
    return out;
}

// Each sample goes through the whole chain once per server version, 101 times in all: values to
// named fields, fields to payload, payload to record, record to flat map. The encoder's field list
// then drives the comparison, because it holds exactly what was on the wire at that version.
TEST(CodecCrossCheck, EveryServerMessageKindDecodesFieldByFieldAtEveryServerVersion) {
    std::set<MessageKind> covered;
    for (const auto& sample : kSamples) {
        // A set, so a kind with several samples counts once in the coverage check at the end.
        covered.insert(sample.kind);
        // The JSON is parsed once per sample, outside the version loop. A syntax error in a sample
        // throws here and fails the test before anything is encoded.
        const json values = json::parse(sample.values);
        for (int sv = 100; sv <= 200; ++sv) {
            SCOPED_TRACE(fmt::format("{} at server version {}", sample.name, sv));
            // The field list is kept beside the payload because the payload has no names. The same
            // version has to be given to the encoder and the decoder, since it selects the layout
            // on both sides.
            auto fields = tws_sim::encode(sample.kind, values, sv);
            auto decoded = tws::decode_message(tws_sim::payload_of(fields), sv);
            // An assertion ends the whole test, not just this version, so a failed decode hides
            // the samples after it. Going on would be worse: the code below dereferences the
            // result.
            ASSERT_TRUE(decoded.has_value())
                << decoded.error().display() << "\nmessage: " << describe(fields);
            // The record type is checked before any field. Otherwise a message decoded as the
            // wrong type would be reported as a list of missing fields, which hides the real
            // cause.
            ASSERT_EQ(decoded->index(), variant_index(sample.kind));
            Flat flat;
            // The visitor writes into flat through its reference, so flat is complete when the
            // visit returns. It is created anew for each version, which keeps values of an earlier
            // layout from filling a gap.
            std::visit(Flattener{flat}, *decoded);
            for (const auto& field : fields) {
                if (not_kept(field.name)) continue;
                auto it = flat.values().find(field.name);
                // A name the flattener did not write is an error in itself, even if the encoded
                // value is empty. This is what reveals a field that was added to the encoder
                // alone.
                ASSERT_NE(it, flat.values().end()) << "the decoder has no field " << field.name;
                // Only the encoded text is reduced here, since the flat map already holds
                // canonical values. A mismatch does not stop the loop, so one run lists every
                // differing field of the message.
                EXPECT_EQ(it->second, canonical(field.text)) << "field " << field.name;
            }
        }
    }
    // Both numbers count distinct kinds, so a kind added to the simulator without a sample fails
    // here instead of going untested without notice.
    EXPECT_EQ(covered.size(), tws_sim::all_message_kinds().size())
        << "a message kind has no sample";
}

// The value sets must reach every optional group, or the comparison above proves little.
TEST(CodecCrossCheck, RichSamplesReachEveryConditionalGroup) {
    // Entry 5 is open_order_rich, the sample that fills nearly all the optional groups of an open
    // order.
    const json rich = json::parse(kSamples[5].values);
    // Encoded at 200, the highest version tested, so that fields which came with late versions,
    // such as imbalanceOnly, are in the list as well.
    auto fields = tws_sim::encode(MessageKind::OpenOrder, rich, 200);
    std::set<std::string> names;
    for (const auto& f : fields) names.insert(f.name);
    // For lists the name asks for the last element the sample defines, such as the second combo
    // leg or the sixth condition. If that one is present, the encoder went through the whole list.
    for (const char* name :
         {"comboLegs[1].exemptCode", "orderComboLegs[1].price", "smartComboRoutingParams[0].value",
          "scaleRandomPercent", "hedgeParam", "deltaNeutralContractPrice", "algoParams[1].value",
          "deltaNeutralDesignatedLocation", "conditions[5].changePercent", "conditionsCancelOrder",
          "orderAllocations[0].isMonetary", "imbalanceOnly"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
    // The reference contract group belongs to a PEG BENCH order, and the rich sample is a LMT
    // order that does not set those values, so entry 6 is needed to show that the group is
    // encoded.
    auto peg = tws_sim::encode(MessageKind::OpenOrder, json::parse(kSamples[6].values), 150);
    bool has_reference_exchange = false;
    // The |= keeps the result true once the name was seen; a plain assignment would leave only the
    // answer for the last field.
    for (const auto& f : peg) has_reference_exchange |= f.name == "referenceExchangeId";
    EXPECT_TRUE(has_reference_exchange);
}

// A message that ends early or carries a surplus field must not decode as if it were whole.
TEST(CodecCrossCheck, TruncatedOrExtendedMessagesAreRejected) {
    for (const auto& sample : kSamples) {
        const json values = json::parse(sample.values);
        // Three layouts stand in for the full range here, since the point is the end of the
        // message and not the content of each version.
        for (int sv : {151, 176, 200}) {
            SCOPED_TRACE(fmt::format("{} at server version {}", sample.name, sv));
            auto fields = tws_sim::encode(sample.kind, values, sv);
            // The copy has to be made before pop_back shortens the original below. Otherwise the
            // longer message would have lost a field and gained one, and could pass for a whole
            // message.
            auto longer = fields;
            longer.push_back({"surplus", "x"});
            // One additional field at the end has to make the decode fail. Reading everything
            // expected and ignoring the rest would hide a layout that differs between the two
            // sides.
            EXPECT_FALSE(tws::decode_message(tws_sim::payload_of(longer), sv).has_value());
            // A message of one field would leave nothing to send once that field is dropped, so it
            // is left out of the shortened case.
            if (fields.size() > 1) {
                // This drops a whole field, not just some bytes, so the payload still ends cleanly
                // and lacks exactly one value. The decoder can notice it only by running out of
                // fields.
                fields.pop_back();
                EXPECT_FALSE(tws::decode_message(tws_sim::payload_of(fields), sv).has_value());
            }
        }
    }
}

// The price tick's attributes: one flag below server version 109, then a bit mask that gains
// its third bit at 132.
TEST(CodecCrossCheck, PriceTickAttributesFollowTheServerVersion) {
    // The mask's bits are 1 for automatic execution, 2 for past limit and 4 for pre-open. Mask 3
    // at version 108 gives no flag at all, because there the field is a single flag and just the
    // value 1 sets it; at 109 the same 3 sets the first two. Mask 6 is 2 + 4: version 131 reports
    // past limit alone, version 132 both.
    struct Case {
        int sv;
        int mask;
        bool can_auto_execute, past_limit, pre_open;
    } cases[] = {
        {100, 1, true, false, false}, {108, 3, false, false, false}, {108, 0, false, false, false},
        {109, 3, true, true, false},  {131, 6, false, true, false},  {132, 6, false, true, true},
        {200, 7, true, true, true},   {200, 4, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("mask {} at server version {}", c.mask, c.sv));
        // The braces build a JSON object, since each inner pair starts with a string. The size is
        // left out on purpose of brevity and takes the encoder's default.
        const json values = {{"reqId", 1}, {"tickType", 1}, {"price", 1.5}, {"attrMask", c.mask}};
        auto decoded = tws::decode_message(
            tws_sim::payload_of(tws_sim::encode(MessageKind::TickPrice, values, c.sv)), c.sv);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
        // std::get throws if the message was decoded as another type, so a wrong type also fails
        // the test here.
        const auto& tick = std::get<tws::TickPrice>(*decoded);
        EXPECT_EQ(tick.canAutoExecute, c.can_auto_execute);
        EXPECT_EQ(tick.pastLimit, c.past_limit);
        EXPECT_EQ(tick.preOpen, c.pre_open);
    }
}

// ---- The simulator's encoder against the reference's own examples and counts ----

std::string readable(const std::string& payload) {
    // Works on a copy, because the callers still need the payload with its real separators for
    // decoding.
    std::string out = payload;
    for (auto& c : out) {
        // Fields end with a zero byte on the wire, and the reference examples are written with
        // bars. A bar that is part of a value would look the same as a separator here, so the
        // result is meant for comparing and printing and not for splitting.
        if (c == '\0') c = '|';
    }
    return out;
}

// The comparison is by exact text, not by canonical value, so the spelling of numbers counts.
// Prices are therefore given as strings where the example needs a certain form: "252.50" has to
// come out with its trailing zero, while the JSON number 100.0 comes out as "100.0".
TEST(SimulatorEncoder, ReproducesTheReferenceExamples) {
    struct Case {
        MessageKind kind;
        int sv;
        const char* values;
        std::string_view expected;
    };
    // Fields left out in these values test the encoder's defaults at the same time. The second
    // price tick has no size and no attribute mask and has to end in "258.75|0|0|", and the error
    // without an id has to carry -1.
    const Case cases[] = {
        {MessageKind::Position, 176,
         R"({"account": "DU111", "conId": 265598, "symbol": "AAPL", "exchange": "NASDAQ",
             "localSymbol": "AAPL", "tradingClass": "NMS", "position": "-3", "avgCost": 100.0})",
         "61|3|DU111|265598|AAPL|STK||0.0|||NASDAQ|USD|AAPL|NMS|-3|100.0|"},
        {MessageKind::PositionEnd, 176, "{}", "62|1|"},
        {MessageKind::Error, 176,
         R"({"errorCode": 2104, "errorString": "Market data farm connection is OK:usfarm"})",
         "4|2|-1|2104|Market data farm connection is OK:usfarm||"},
        {MessageKind::ManagedAccounts, 173, R"({"accountsList": "ACCOUNT_ID"})",
         "15|1|ACCOUNT_ID|"},
        {MessageKind::OrderStatus, 173,
         R"({"orderId": 13, "status": "PreSubmitted", "filled": "0", "remaining": "100",
             "avgFillPrice": "0", "permId": 1376327563, "lastFillPrice": "0", "clientId": 100,
             "mktCapPrice": "0"})",
         tws_recorded::kOrderStatus},
        {MessageKind::AccountSummary, 173,
         R"({"reqId": 9000, "account": "ACCOUNT_ID", "tag": "NetLiquidation",
             "value": "246447.83"})",
         "63|1|9000|ACCOUNT_ID|NetLiquidation|246447.83|USD|"},
        {MessageKind::AccountSummaryEnd, 173, R"({"reqId": 9000})", "64|1|9000|"},
        {MessageKind::SymbolSamples, 176, R"({"reqId": 9000})", "79|9000|0|"},
        {MessageKind::ContractDataEnd, 176, R"({"reqId": 9000})", "52|1|9000|"},
        {MessageKind::OpenOrderEnd, 176, "{}", "53|1|"},
        {MessageKind::TickPrice, 176,
         R"({"reqId": 9004, "tickType": 4, "price": "252.50", "size": "1"})",
         "1|6|9004|4|252.50|1|0|"},
        {MessageKind::TickPrice, 176, R"({"reqId": 9004, "tickType": 6, "price": "258.75"})",
         "1|6|9004|6|258.75|0|0|"},
        {MessageKind::TickSize, 176, R"({"reqId": 9004, "tickType": 8, "size": "663944"})",
         "2|6|9004|8|663944|"},
        {MessageKind::TickString, 176, R"({"reqId": 9004, "tickType": 45, "value": "1744742860"})",
         "46|6|9004|45|1744742860|"},
        {MessageKind::TickGeneric, 176, R"({"reqId": 9004, "tickType": 49, "value": 0.0})",
         "45|6|9004|49|0.0|"},
        {MessageKind::MarketDataType, 176, R"({"reqId": 9004, "marketDataType": 1})",
         "58|1|9004|1|"},
        {MessageKind::MarketDataType, 176, R"({"reqId": 5168, "marketDataType": 3})",
         "58|1|5168|3|"},
        {MessageKind::ExecDetails, 140,
         R"({"orderId": 13, "conId": 76792991, "symbol": "TSLA", "strike": "0.0",
             "exchange": "ISLAND", "localSymbol": "TSLA", "tradingClass": "NMS",
             "execId": "00025b46.63f8f39c.01.01", "time": "20230224  12:04:56",
             "acctNumber": "DU1234567", "execExchange": "ISLAND", "side": "BOT",
             "shares": "100", "price": "196.52", "permId": 1376327563, "clientId": 100,
             "cumQty": "100", "avgPrice": "196.52", "lastLiquidity": 2})",
         tws_recorded::kExecDetails},
    };
    for (const auto& c : cases) {
        auto payload = tws_sim::payload_of(tws_sim::encode(c.kind, json::parse(c.values), c.sv));
        // Both sides are in the bar form: the payload through readable, the examples and recorded
        // messages as they are written.
        EXPECT_EQ(readable(payload), c.expected);
    }
    // The handshake reply has a layout of its own, with the server version and the time and no
    // message id in front, so it does not go through encode.
    EXPECT_EQ(readable(tws_sim::handshake_reply_payload(176, "20240115 10:32:07 EST")),
              "176|20240115 10:32:07 EST|");
}

// Pins the total number of fields, which the cross-check cannot do: two sides that leave out the
// same field would still agree with each other. The count does not simply grow with the version.
// It falls from 136 to 135 at 177 and jumps from 141 to 154 at 195, so both added and dropped
// fields are covered.
TEST(SimulatorEncoder, OpenOrderFieldCountsMatchTheReference) {
    // Plain order with deltaNeutralOrderType "None", no legs, conditions or algo.
    const std::pair<int, std::size_t> counts[] = {
        {169, 131}, {170, 136}, {176, 136}, {177, 135}, {182, 135}, {183, 136},
        {184, 137}, {185, 138}, {188, 138}, {189, 139}, {192, 139}, {193, 141},
        {194, 141}, {195, 154}, {197, 154}, {198, 155}, {199, 156}, {200, 156}};
    // Entry 4 is open_order_plain. Its counts hold only as long as that sample sets no legs,
    // conditions or other optional groups, so values that open such a group belong in another
    // sample.
    const json plain = json::parse(kSamples[4].values);
    for (auto [sv, count] : counts) {
        EXPECT_EQ(tws_sim::encode(MessageKind::OpenOrder, plain, sv).size(), count) << "sv " << sv;
    }
}

// Uses a recorded message instead of one from the simulator, so the client's decoder is also
// tested on input that this encoder did not produce.
TEST(ClientDecoder, ReadsTheRecordedOpenOrder) {
    const std::string recorded = tws_recorded::payload(tws_recorded::kOpenOrder);
    const json plain = json::parse(kSamples[4].values);
    // First shows that the recorded message and the simulator's version of the same plain order
    // have equally many fields at 169, where the table above expects 131. If this fails, the
    // layouts differ, and the checks below are not about single values.
    EXPECT_EQ(tws_sim::split_fields(recorded).size(),
              tws_sim::encode(MessageKind::OpenOrder, plain, 169).size());
    auto decoded = tws::decode_message(recorded, 169);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    // The reference points into decoded, which has to stay alive for the checks that follow.
    const auto& open = std::get<tws::OpenOrder>(*decoded);
    EXPECT_EQ(open.order.orderId, 13);
    EXPECT_EQ(open.contract.symbol, "TSLA");
    EXPECT_EQ(open.order.totalQuantity, 100.0);
    EXPECT_EQ(open.order.orderType, "MKT");
    EXPECT_EQ(open.order.permId, 1376327563);
    EXPECT_EQ(open.orderState.status, "PreSubmitted");
    // Numbers the server did not set have to be absent in the record. A marker value such as the
    // largest double must not reach the caller as a commission.
    EXPECT_FALSE(open.orderState.commission.has_value());
    EXPECT_FALSE(open.order.displaySize.has_value());
}

// ---- The client's requests against the simulator's request decoder and the reference ----

tws::Order stock_order(const char* type, std::optional<double> limit) {
    // Everything not set below keeps the default of the client's order type, so the field counts
    // and byte examples of the tests also depend on those defaults.
    tws::Order o;
    o.action = "BUY";
    o.totalQuantity = 100;
    o.orderType = type;
    // A market order passes no limit, and the optional is handed on as it is. The encoder has to
    // render it as unset and not as a price of 0.
    o.lmtPrice = limit;
    o.tif = "DAY";
    o.account = "DU111";
    return o;
}

std::vector<std::string> fields_of(const std::string& payload) {
    return tws_sim::split_fields(payload);
}

std::size_t reference_place_order_count(int sv) {
    // Field counts of a plain stock order per server version range.
    const std::pair<int, std::size_t> ranges[] = {
        {100, 90},  {102, 98},  {103, 99},  {105, 100}, {106, 102}, {111, 103},
        {138, 105}, {139, 107}, {141, 108}, {148, 109}, {151, 110}, {158, 111},
        {160, 112}, {162, 113}, {166, 114}, {169, 115}, {177, 114}, {183, 115},
        {184, 116}, {187, 118}, {189, 119}, {190, 117}, {192, 118}, {199, 119}};
    // Stays 0 for a version below 100, the first entry of the table, so a request from outside the
    // covered range cannot match by chance.
    std::size_t count = 0;
    // Each entry holds from its version up to the next entry, and the last one that applies wins,
    // so the table has to stay in ascending order. For version 150 the loop passes 100 to 148 and
    // ends with 109; for 190 it ends with 117, two fewer than at 189.
    for (auto [from, n] : ranges) {
        if (sv >= from) count = n;
    }
    return count;
}

// Here the direction is reversed: the client encodes and the simulator decodes. The field count is
// compared with the reference table too, so the two programs cannot agree on a layout that the
// reference does not have.
TEST(ClientEncoder, PlaceOrderMatchesTheSimulatorLayoutAndTheReferenceCounts) {
    for (int sv = 100; sv <= 200; ++sv) {
        // A market and a limit order differ in whether the limit price is set, so both the unset
        // and the set form of that field are encoded at every version.
        for (auto [type, limit] : {std::pair{"MKT", std::optional<double>{}},
                                   std::pair{"LMT", std::optional<double>{150.25}}}) {
            SCOPED_TRACE(fmt::format("{} at server version {}", type, sv));
            auto payload = tws::encode::place_order(sv, 7, tws::Contract::stock("AAPL"),
                                                    stock_order(type, limit));
            // The encoder returns a result that may hold an error, so it has to be checked before
            // the payload is dereferenced below.
            ASSERT_TRUE(payload.has_value()) << payload.error().display();
            auto request = tws_sim::decode_request(fields_of(*payload), sv);
            // The whole decoded request is printed on failure, because the flag alone does not
            // tell which part of the layout did not fit.
            EXPECT_TRUE(request["well_formed"].get<bool>()) << request.dump();
            EXPECT_EQ(request["field_count"].get<std::size_t>(), reference_place_order_count(sv));
            // A reference into request, to keep the checks short; request has to outlive it. The
            // values are compared as text, which is why the order id is the string "7".
            const auto& f = request["fields"];
            EXPECT_EQ(f["orderId"], "7");
            EXPECT_EQ(f["symbol"], "AAPL");
            EXPECT_EQ(f["secType"], "STK");
            EXPECT_EQ(f["exchange"], "SMART");
            EXPECT_EQ(f["currency"], "USD");
            EXPECT_EQ(f["action"], "BUY");
            // Quantity and price go through canonical, since "100" and "100.0" are both fine on
            // the wire. The ids and names around them are compared as exact text.
            EXPECT_EQ(canonical(f["totalQuantity"].get<std::string>()), "100");
            EXPECT_EQ(f["orderType"], type);
            // For the market order the expected "" accepts both an empty field and the largest
            // double, as canonical treats them as the same unset value. The exact spelling is
            // checked by the byte examples in the next test.
            EXPECT_EQ(canonical(f["lmtPrice"].get<std::string>()), limit ? "150.25" : "");
            EXPECT_EQ(f["tif"], "DAY");
            EXPECT_EQ(f["account"], "DU111");
            // The test order does not set this member, so this checks the client's default: an
            // order is transmitted unless the caller says otherwise.
            EXPECT_EQ(f["transmit"], "1");
        }
    }
}

// Byte for byte (an unset plain double must go out as the largest double, not empty), and
// field by field through the simulator's decoder, which names the field that differs.
TEST(ClientEncoder, PlaceOrderAgreesWithTheReferenceExamples) {
    const std::pair<int, const char*> examples[] = {
        {176,
         "3|7|0|AAPL|STK|||||SMART||USD|||||BUY|100|LMT|150.25||DAY||DU111||0||1|0|0|0|0|0|0|0||0|"
         "|||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0||"
         "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
         "1.7976931348623157E308|1.7976931348623157E308|0|||||||||0|0|0||2147483647|2147483647|0"
         "|||"},
        {200,
         "3|7|0|AAPL|STK|||||SMART||USD|||||BUY|100|LMT|150.25||DAY||DU111||0||1|0|0|0|0|0|0|0||0|"
         "||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0||"
         "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
         "1.7976931348623157E308|1.7976931348623157E308|0|||||||||0|0|0||2147483647|2147483647|0"
         "||||0|0|2147483647|0|"},
    };
    for (auto [sv, text] : examples) {
        SCOPED_TRACE(fmt::format("server version {}", sv));
        // The examples are written with bars because a text literal turned into a string ends at
        // its first zero byte. The real separators are put in on this copy, and text keeps the
        // readable form for the comparison below.
        std::string reference = text;
        for (auto& c : reference) {
            if (c == '|') c = '\0';
        }
        auto expected = tws_sim::decode_request(fields_of(reference), sv);
        // The reference example is decoded first and has to be well formed. A typing mistake in
        // the long literal then stops the test here instead of being blamed on the client's
        // encoder.
        ASSERT_TRUE(expected["well_formed"].get<bool>()) << expected.dump();
        auto payload = tws::encode::place_order(sv, 7, tws::Contract::stock("AAPL"),
                                                stock_order("LMT", 150.25));
        ASSERT_TRUE(payload.has_value());
        // This does not stop the test on a mismatch, so the loop below still runs and gives the
        // name of the differing field, which is hard to find in a line of more than a hundred
        // fields.
        EXPECT_EQ(readable(*payload), text);
        auto actual = tws_sim::decode_request(fields_of(*payload), sv);
        // With equal counts at the same version, the names in expected should also be in actual.
        // Without this stop, a missing name would be read below as a JSON null, and turning that
        // into a string throws.
        ASSERT_EQ(actual["field_count"], expected["field_count"]);
        // Goes through the names of the reference, so each of its fields is looked up in the
        // client's message.
        for (const auto& [name, value] : expected["fields"].items()) {
            std::string want = canonical(value.get<std::string>());
            std::string got = canonical(actual["fields"][name].get<std::string>());
            // The reference lists both an empty strike and 0.0 as what IB's own clients send.
            if (name == "strike" && got == "0") got = "";
            // Compared in canonical form, so this part reports differences in value, while the
            // byte comparison above reports differences in spelling.
            EXPECT_EQ(got, want) << "field " << name;
        }
    }
}

TEST(ClientEncoder, CancelOrderMatchesTheReferenceAtEveryServerVersion) {
    for (int sv = 100; sv <= 200; ++sv) {
        // The conditions are tested from the lowest version up, so each branch covers the range
        // left by the one before. The layout grows and shrinks: 4 fields at 169, 7 from 187 to
        // 189, 4 again at 190, and from 192 on 5 fields, where the version number after the
        // message id is gone. The 2147483647 is the largest int, which marks an unset number.
        std::string expected = sv < 169   ? "4|1|7|"
                               : sv < 187 ? "4|1|7||"
                               : sv < 190 ? "4|1|7||||2147483647|"
                               : sv < 192 ? "4|1|7||"
                                          : "4|7|||2147483647|";
        auto payload = tws::encode::cancel_order(sv, 7);
        ASSERT_TRUE(payload.has_value());
        EXPECT_EQ(readable(*payload), expected) << "sv " << sv;
        // The simulator's decoder has to find the order id in both layouts, as the third field up
        // to 191 and as the second from 192 on.
        auto request = tws_sim::decode_request(fields_of(*payload), sv);
        EXPECT_TRUE(request["well_formed"].get<bool>()) << "sv " << sv << " " << request.dump();
        EXPECT_EQ(request["fields"]["orderId"], "7");
    }
    // With a time given, the text fills the field that is empty in the loop above for version 176;
    // the number of fields stays the same.
    auto timed = tws::encode::cancel_order(176, 7, "20261215 10:00:00");
    ASSERT_TRUE(timed.has_value());
    EXPECT_EQ(readable(*timed), "4|1|7|20261215 10:00:00|");
}

TEST(ClientEncoder, ContractDetailsAndStartApiMatchTheReference) {
    for (int sv = 100; sv <= 200; ++sv) {
        auto payload = tws::encode::req_contract_details(sv, 9001, tws::Contract::stock("AAPL"));
        ASSERT_TRUE(payload.has_value());
        auto request = tws_sim::decode_request(fields_of(*payload), sv);
        EXPECT_TRUE(request["well_formed"].get<bool>()) << "sv " << sv << " " << request.dump();
        // Version 176 adds one field at the end of the request. The two examples at the bottom of
        // this test show it as one more bar after the last empty field.
        EXPECT_EQ(request["field_count"].get<std::size_t>(), sv < 176 ? 18u : 19u);
        EXPECT_EQ(request["fields"]["symbol"], "AAPL");
        EXPECT_EQ(request["fields"]["exchange"], "SMART");
        EXPECT_EQ(request["fields"]["currency"], "USD");
        EXPECT_EQ(request["fields"]["secType"], "STK");
        EXPECT_EQ(request["fields"]["reqId"], "9001");

        // The start request does not depend on the server version, so the same four fields are
        // expected in each round, the last of them empty.
        EXPECT_EQ(readable(tws::encode::start_api(sv, 2001)), "71|2|2001||");
    }
    auto older = tws::encode::req_contract_details(175, 9001, tws::Contract::stock("AAPL"));
    auto newer = tws::encode::req_contract_details(176, 9001, tws::Contract::stock("AAPL"));
    // Both results are checked together, because both are dereferenced in the comparisons below.
    ASSERT_TRUE(older && newer);
    // The reference renders the strike empty; 0.0 is the other spelling IB's clients use.
    auto normalise = [](std::string text) {
        // The index points just behind "|STK|", at the bar that closes the empty expiry field, so
        // the strike begins one character later. The text has to contain "|STK|", which holds for
        // the stock contracts used here.
        auto at = text.find("|STK|") + 5;
        // If the strike was written as 0.0, the five characters from here are "|0.0|", and erasing
        // three of them after the first bar leaves "||", the empty form. Text with an empty strike
        // is returned unchanged.
        if (text.compare(at, 5, "|0.0|") == 0) text.erase(at + 1, 3);
        return text;
    };
    EXPECT_EQ(normalise(readable(*older)), "9|8|9001|0|AAPL|STK|||||SMART||USD|||0|||");
    EXPECT_EQ(normalise(readable(*newer)), "9|8|9001|0|AAPL|STK|||||SMART||USD|||0||||");
}

// Uses a contract with an id and a primary exchange, so those fields are not empty in the expected
// text and a swap with their neighbours would be seen.
TEST(ClientEncoder, MarketDataRequestsMatchTheReferenceAtEveryServerVersion) {
    tws::Contract aapl = tws::Contract::stock("AAPL");
    aapl.conId = 265598;
    aapl.primaryExchange = "NASDAQ";
    for (int sv = 100; sv <= 200; ++sv) {
        SCOPED_TRACE(fmt::format("server version {}", sv));
        // The empty text is the generic tick list and the false asks for a stream instead of a
        // snapshot.
        auto payload = tws::encode::req_mkt_data(sv, 9010, aapl, "", false);
        ASSERT_TRUE(payload.has_value()) << payload.error().display();
        // The reference renders the strike as 0.0; an empty strike is the other spelling IB's
        // clients use.
        std::string text = readable(*payload);
        // The search text is six characters long but only five are added, so the index points at
        // its last bar, the one that closes the empty expiry. The strike starts right after it.
        const auto strike = text.find("|STK||") + 5;
        // Two bars in a row here mean that the strike is empty. This has to be certain before 0.0
        // is inserted, because the insertion would otherwise damage a strike that is already
        // written.
        ASSERT_EQ(text.compare(strike, 2, "||"), 0) << text;
        text.insert(strike + 1, "0.0");
        // From version 114 on there is one more field between the snapshot flag and the last,
        // empty field. That is the regulatory snapshot flag, and it raises the count from 19 to
        // 20.
        EXPECT_EQ(text, sv < 114 ? "1|11|9010|265598|AAPL|STK||0.0|||SMART|NASDAQ|USD|||0||0||"
                                 : "1|11|9010|265598|AAPL|STK||0.0|||SMART|NASDAQ|USD|||0||0|0||");
        auto request = tws_sim::decode_request(fields_of(*payload), sv);
        EXPECT_TRUE(request["well_formed"].get<bool>()) << request.dump();
        EXPECT_EQ(request["field_count"].get<std::size_t>(), sv < 114 ? 19u : 20u);
        EXPECT_EQ(request["fields"]["reqId"], "9010");
        EXPECT_EQ(request["fields"]["snapshot"], "0");
    }
    // The second request sets what the loop leaves at its default, a generic tick list and the
    // snapshot flag, to show that they land in the right fields.
    auto snapshot = tws::encode::req_mkt_data(176, 9011, tws::Contract::stock("MSFT"), "233", true);
    ASSERT_TRUE(snapshot.has_value());
    auto request = tws_sim::decode_request(fields_of(*snapshot), 176);
    EXPECT_TRUE(request["well_formed"].get<bool>()) << request.dump();
    EXPECT_EQ(request["fields"]["symbol"], "MSFT");
    EXPECT_EQ(request["fields"]["genericTickList"], "233");
    EXPECT_EQ(request["fields"]["snapshot"], "1");
    // Asking for a snapshot must not set the regulatory flag as well; the two stand next to each
    // other in the message.
    EXPECT_EQ(request["fields"]["regulatorySnapshot"], "0");

    EXPECT_EQ(readable(tws::encode::cancel_mkt_data(9010)), "2|1|9010|");
    // A frame is a four byte length, highest byte first, followed by the payload. "59", "1" and
    // "3" with their closing zero bytes take 3 + 2 + 2 = 7 bytes, and 4 + 7 = 11 is the size given
    // to the string, which would otherwise end at the first zero byte. The literal is split after
    // \x07 because the digits of 59 would be read as part of the hex escape.
    EXPECT_EQ(tws::wire::frame(tws::encode::req_market_data_type(tws::MarketDataKind::Delayed)),
              std::string("\0\0\0\x07"
                          "59\0"
                          "1\0"
                          "3\0",
                          11));
    // These two encoders return the payload itself and not a result, so the strings can be listed
    // and decoded directly.
    for (const std::string& payload :
         {tws::encode::cancel_mkt_data(9010),
          tws::encode::req_market_data_type(tws::MarketDataKind::Live)}) {
        auto decoded = tws_sim::decode_request(fields_of(payload), 176);
        EXPECT_TRUE(decoded["well_formed"].get<bool>()) << decoded.dump();
    }
}

TEST(ClientEncoder, ShortRequestsAreByteIdenticalToTheReference) {
    // For encoders that return a result. A failed one is reported here and gives an empty string,
    // so the caller's comparison fails too and nothing is dereferenced without a value.
    auto ok = [](const tarnwick::Result<std::string>& r) {
        EXPECT_TRUE(r.has_value());
        return r ? readable(*r) : std::string();
    };
    EXPECT_EQ(readable(tws::encode::req_managed_accounts()), "17|1|");
    EXPECT_EQ(readable(tws::encode::req_positions()), "61|1|");
    EXPECT_EQ(readable(tws::encode::cancel_positions()), "64|1|");
    EXPECT_EQ(readable(tws::encode::req_all_open_orders()), "16|1|");
    EXPECT_EQ(ok(tws::encode::req_account_summary(9004, "All", "NetLiquidation,BuyingPower")),
              "62|1|9004|All|NetLiquidation,BuyingPower|");
    EXPECT_EQ(readable(tws::encode::cancel_account_summary(9004)), "63|1|9004|");
    // The empty last argument still takes up a field, which is why the text ends in two bars.
    // Unlike the account summary request above, this one has no version number after the message
    // id.
    EXPECT_EQ(ok(tws::encode::req_pnl(9003, "DU111", "")), "92|9003|DU111||");
    EXPECT_EQ(readable(tws::encode::cancel_pnl(9003)), "93|9003|");
    EXPECT_EQ(ok(tws::encode::req_matching_symbols(9002, "AAPL")), "81|9002|AAPL|");
    std::string hello = tws::encode::hello(100, 200);
    // The greeting is "API" with a zero byte, then a four byte length of 9 and the nine characters
    // of "v100..200", which makes 4 + 4 + 9 = 17 bytes. The size is given explicitly because of
    // the zero bytes. The text after the length has no closing zero byte, unlike the fields of
    // ordinary messages.
    EXPECT_EQ(hello, std::string("API\0\0\0\0\x09v100..200", 17));
    // Every short request is also well formed for the simulator's decoder.
    for (const std::string& payload :
         {tws::encode::req_managed_accounts(), tws::encode::req_positions(),
          tws::encode::cancel_positions(), tws::encode::req_all_open_orders(),
          tws::encode::cancel_account_summary(9004), tws::encode::cancel_pnl(9003)}) {
        // Decoding at one version is enough here, as these encoders take no server version and so
        // produce the same bytes for all of them.
        auto request = tws_sim::decode_request(fields_of(payload), 176);
        EXPECT_TRUE(request["well_formed"].get<bool>()) << request.dump();
    }
}

}  // namespace

namespace {

// The liveness probe and the executions request of a reconnect, against the reference's
// rendering and the simulator's decoder at every server version.
TEST(ClientEncoder, CurrentTimeAndExecutionsMatchTheReference) {
    // The probe carries only its id and version, so its bytes are the same for any server.
    EXPECT_EQ(readable(tws::encode::req_current_time()), "49|1|");
    auto probe = tws_sim::decode_request(fields_of(tws::encode::req_current_time()), 176);
    // Checks that the simulator recognises the request by its name as well, and not just that the
    // number of fields fits.
    EXPECT_EQ(probe["request"], "req_current_time");
    EXPECT_TRUE(probe["well_formed"].get<bool>()) << probe.dump();

    // Only the account and the time are set; the remaining members keep their defaults and show up
    // as empty fields in the expected text.
    tws::ExecutionFilter filter;
    filter.acctCode = "DU111";
    // 2026-12-30 14:30:00.999 UTC: the second it falls in, not the next one.
    filter.time = tws::encode::execution_filter_time(1'798'641'000'999);
    // The 999 milliseconds are cut off, not rounded: rounding would give 14:30:01 and could leave
    // out an execution from the second in question. The time is in UTC, with a dash between date
    // and time.
    EXPECT_EQ(filter.time, "20261230-14:30:00");
    for (int sv = 100; sv <= 200; ++sv) {
        SCOPED_TRACE(fmt::format("server version {}", sv));
        auto payload = tws::encode::req_executions(sv, 9005, filter);
        ASSERT_TRUE(payload.has_value()) << payload.error().display();
        // Version 200 adds two fields at the end, an unset number written as the largest int and a
        // 0, which takes the request from 10 to 12 fields. All earlier versions share one text.
        EXPECT_EQ(readable(*payload), sv < 200
                                          ? "7|3|9005|0|DU111|20261230-14:30:00|||||"
                                          : "7|3|9005|0|DU111|20261230-14:30:00|||||2147483647|0|");
        auto request = tws_sim::decode_request(fields_of(*payload), sv);
        EXPECT_TRUE(request["well_formed"].get<bool>()) << request.dump();
        EXPECT_EQ(request["fields"]["reqId"], "9005");
        EXPECT_EQ(request["fields"]["acctCode"], "DU111");
        EXPECT_EQ(request["fields"]["time"], "20261230-14:30:00");
    }
    // The two escapes are the UTF-8 bytes of an accented letter, both above the ASCII range. The
    // request has to come back as an error instead of a payload, whatever the rest of the filter
    // holds.
    filter.symbol = "AAPL\xc3\xa9";
    EXPECT_FALSE(tws::encode::req_executions(176, 9005, filter)) << "non-ASCII is refused";
}

}  // namespace
