// The open-order message: contract, order and order state, with every field that depends on
// the server version or on the message's own version (below server version 145).
#include <fmt/format.h>

#include <climits>

#include "tws/decode_parts.hpp"

namespace tarnwick::tws::detail {

namespace {

// The fewest fields a condition occupies: its type and conjunction, then at least one more.
constexpr std::size_t kMinConditionFields = 3;

// Type and conjunction come first for every condition; the type then decides how many fields
// follow, from two for a time or margin condition to five for a price condition.
void read_condition(wire::FieldReader& in, OrderCondition& c) {
    c.type = in.int32();
    const std::string_view conjunction = in.view();
    // Only "o" means OR. Any other text, an empty one included, gives AND.
    c.isConjunctionAnd = conjunction != "o";
    switch (c.type) {
        case OrderCondition::Price:
            c.isMore = in.boolean();
            c.value = in.text();
            c.conId = in.int32();
            c.exchange = in.text();
            c.triggerMethod = in.int32();
            break;
        case OrderCondition::Time:
        case OrderCondition::Margin:
            c.isMore = in.boolean();
            c.value = in.text();
            break;
        // The one kind with neither a direction nor a value: it is described by three texts alone.
        case OrderCondition::Execution:
            c.secType = in.text();
            c.exchange = in.text();
            c.symbol = in.text();
            break;
        case OrderCondition::Volume:
        case OrderCondition::PercentChange:
            c.isMore = in.boolean();
            c.value = in.text();
            c.conId = in.int32();
            c.exchange = in.text();
            break;
        default:
            // The length of an unknown type is not known, so it cannot be skipped and the whole
            // message has to fail. The ok() test keeps an earlier read error from being replaced
            // by a misleading complaint about the type.
            if (in.ok()) in.fail(fmt::format("unknown order condition type {}", c.type));
    }
}

void read_order_state(wire::FieldReader& in, int sv, OrderState& s) {
    s.status = in.text();
    // The before and change figures were added in front of the after figures, not at the end, so
    // this gate has to stay above them.
    if (sv >= 142) {
        s.initMarginBefore = in.max_text();
        s.maintMarginBefore = in.max_text();
        s.equityWithLoanBefore = in.max_text();
        s.initMarginChange = in.max_text();
        s.maintMarginChange = in.max_text();
        s.equityWithLoanChange = in.max_text();
    }
    s.initMarginAfter = in.max_text();
    s.maintMarginAfter = in.max_text();
    s.equityWithLoanAfter = in.max_text();
    s.commission = in.number();
    s.minCommission = in.number();
    s.maxCommission = in.number();
    s.commissionCurrency = in.text();
    // This block sits between the commission currency and the warning text. Below 195 the warning
    // text follows the currency directly.
    if (sv >= 195) {
        s.marginCurrency = in.text();
        s.initMarginBeforeOutsideRTH = in.number();
        s.maintMarginBeforeOutsideRTH = in.number();
        s.equityWithLoanBeforeOutsideRTH = in.number();
        s.initMarginChangeOutsideRTH = in.number();
        s.maintMarginChangeOutsideRTH = in.number();
        s.equityWithLoanChangeOutsideRTH = in.number();
        s.initMarginAfterOutsideRTH = in.number();
        s.maintMarginAfterOutsideRTH = in.number();
        s.equityWithLoanAfterOutsideRTH = in.number();
        s.suggestedSize = in.decimal();
        s.rejectReason = in.text();
        // Seven fields per allocation; the number passed here has to change together with the
        // reads in the loop.
        const std::size_t n = in.count(7);
        s.orderAllocations.reserve(n);
        for (std::size_t i = 0; i < n && in.ok(); ++i) {
            OrderAllocation& a = s.orderAllocations.emplace_back();
            a.account = in.text();
            a.position = in.decimal();
            a.positionDesired = in.decimal();
            a.positionAfter = in.decimal();
            a.desiredAllocQty = in.decimal();
            a.allowedAllocQty = in.decimal();
            a.isMonetary = in.boolean();
        }
    }
    // Sent at every server version, so it is read outside the gates, after the allocations.
    s.warningText = in.text();
}

// From the action to the exempt code: what is traded and how, who placed it, allocation.
void read_order_terms(wire::FieldReader& in, int sv, int version, Order& o) {
    // The order type read two lines below also steers a later step:
    // read_peg_conditions_and_adjustment tests it to tell whether benchmark fields are present.
    o.action = in.text();
    o.totalQuantity = in.decimal();
    o.orderType = in.text();
    o.lmtPrice = in.number();
    o.auxPrice = in.number();
    o.tif = in.text();
    o.ocaGroup = in.text();
    o.account = in.text();
    o.openClose = in.text();
    o.origin = in.int32();
    o.orderRef = in.text();
    o.clientId = in.int32();
    o.permId = in.int64();
    o.outsideRth = in.boolean();
    o.hidden = in.boolean();
    o.discretionaryAmt = in.plain_double();
    o.goodAfterTime = in.text();
    in.skip();  // sharesAllocation, deprecated
    o.faGroup = in.text();
    o.faMethod = in.text();
    o.faPercentage = in.text();
    // Gone from server version 177 on, unlike the other gates here, which add fields.
    if (sv < 177) o.faProfile = in.text();
    if (sv >= 103) o.modelCode = in.text();
    o.goodTillDate = in.text();
    o.rule80A = in.text();
    o.percentOffset = in.number();
    o.settlingFirm = in.text();
    o.shortSaleSlot = in.int32();
    o.designatedLocation = in.text();
    if (version >= 23) o.exemptCode = in.int32();
}

// From the auction strategy to the delta-neutral order: box, pegged-to-stock, volatility.
void read_auction_and_volatility(wire::FieldReader& in, int version, Order& o) {
    o.auctionStrategy = in.int32();
    o.startingPrice = in.number();
    o.stockRefPrice = in.number();
    o.delta = in.number();
    o.stockRangeLower = in.number();
    o.stockRangeUpper = in.number();
    // This and the other max_int fields are read with a different call from the int32 ones; keep
    // the pairing when fields are moved.
    o.displaySize = in.max_int();
    o.blockOrder = in.boolean();
    o.sweepToFill = in.boolean();
    o.allOrNone = in.boolean();
    o.minQty = in.max_int();
    o.ocaType = in.int32();
    o.eTradeOnly = in.boolean();
    o.firmQuoteOnly = in.boolean();
    o.nbboPriceCap = in.number();
    o.parentId = in.int32();
    o.triggerMethod = in.int32();
    o.volatility = in.number();
    o.volatilityType = in.max_int();
    o.deltaNeutralOrderType = in.text();
    o.deltaNeutralAuxPrice = in.number();
    // TWS writes "None" for ordinary orders, which is not empty: these fields are present.
    if (version >= 27 && !o.deltaNeutralOrderType.empty()) {
        // With "None" at versions 27 to 30 these four fields are read and the next four are not;
        // from 31 on all eight are. With an empty type none are present, and continuousUpdate
        // comes straight after the auxiliary price.
        o.deltaNeutralConId = in.int32();
        o.deltaNeutralSettlingFirm = in.text();
        o.deltaNeutralClearingAccount = in.text();
        o.deltaNeutralClearingIntent = in.text();
    }
    if (version >= 31 && !o.deltaNeutralOrderType.empty()) {
        o.deltaNeutralOpenClose = in.text();
        o.deltaNeutralShortSale = in.boolean();
        o.deltaNeutralShortSaleSlot = in.int32();
        o.deltaNeutralDesignatedLocation = in.text();
    }
    o.continuousUpdate = in.boolean();
    o.referencePriceType = in.max_int();
    // From server version 102 on, the adjusted-order part sends this value again and the later one
    // replaces it.
    o.trailStopPrice = in.number();
    if (version >= 30) o.trailingPercent = in.number();
    o.basisPoints = in.number();
    o.basisPointsType = in.max_int();
}

// Serves both the smart-routing and the algorithm parameters. Each pair takes two fields, and a
// count of zero leaves the list empty.
void read_tag_values(wire::FieldReader& in, std::vector<TagValue>& out) {
    const std::size_t n = in.count(2);
    out.reserve(n);
    for (std::size_t i = 0; i < n && in.ok(); ++i) {
        TagValue& tv = out.emplace_back();
        tv.tag = in.text();
        tv.value = in.text();
    }
}

// Combination orders: the legs, their prices and the smart-routing parameters.
void read_combo(wire::FieldReader& in, int version, Contract& c, Order& o) {
    c.comboLegsDescrip = in.text();
    if (version >= 29) {
        // Eight fields for each leg, matching the eight reads in the loop.
        const std::size_t legs = in.count(8);
        c.comboLegs.reserve(legs);
        for (std::size_t i = 0; i < legs && in.ok(); ++i) {
            ComboLeg& leg = c.comboLegs.emplace_back();
            leg.conId = in.int32();
            leg.ratio = in.int32();
            leg.action = in.text();
            leg.exchange = in.text();
            leg.openClose = in.int32();
            leg.shortSaleSlot = in.int32();
            leg.designatedLocation = in.text();
            leg.exemptCode = in.int32();
        }
        // The prices have a count of their own, which is not compared with the number of legs.
        const std::size_t prices = in.count(1);
        o.orderComboLegPrices.reserve(prices);
        for (std::size_t i = 0; i < prices && in.ok(); ++i) {
            o.orderComboLegPrices.push_back(in.number());
        }
    }
    // The lower gate comes last because of wire order: at versions 26 to 28 the parameters follow
    // the description directly, with no legs or prices between them.
    if (version >= 26) read_tag_values(in, o.smartComboRoutingParams);
}

// Scale orders, hedging, clearing, the delta-neutral contract and the algorithm.
void read_scale_hedge_and_algo(wire::FieldReader& in, int version, Contract& c, Order& o) {
    // Both branches consume two fields. Below version 20 the first is dropped and the second is
    // the initial level size, so scaleSubsLevelSize keeps its default.
    if (version >= 20) {
        o.scaleInitLevelSize = in.max_int();
        o.scaleSubsLevelSize = in.max_int();
    } else {
        in.skip();  // scaleNumComponents, unused
        o.scaleInitLevelSize = in.max_int();
    }
    o.scalePriceIncrement = in.number();
    // The seven fields exist only for a positive increment. At version 28 an increment of 0.05 is
    // followed by all seven; with 0 or no value, the hedge type comes next. The optional is tested
    // before it is dereferenced.
    if (version >= 28 && o.scalePriceIncrement && *o.scalePriceIncrement > 0.0) {
        o.scalePriceAdjustValue = in.number();
        o.scalePriceAdjustInterval = in.max_int();
        o.scaleProfitOffset = in.number();
        o.scaleAutoReset = in.boolean();
        o.scaleInitPosition = in.max_int();
        o.scaleInitFillQty = in.max_int();
        o.scaleRandomPercent = in.boolean();
    }
    if (version >= 24) {
        o.hedgeType = in.text();
        // The parameter is on the wire only when a hedge type is given; reading it regardless
        // would take optOutSmartRouting's field.
        if (!o.hedgeType.empty()) o.hedgeParam = in.text();
    }
    if (version >= 25) o.optOutSmartRouting = in.boolean();
    o.clearingAccount = in.text();
    o.clearingIntent = in.text();
    if (version >= 22) o.notHeld = in.boolean();
    // The version test must stand first: in.boolean() consumes a field, and && keeps it from
    // running below version 20, where that field is not sent. When the flag is true, three more
    // fields follow and the contract is created; otherwise it stays absent.
    if (version >= 20 && in.boolean()) {
        DeltaNeutralContract& dn = c.deltaNeutralContract.emplace();
        dn.conId = in.int32();
        dn.delta = in.plain_double();
        dn.price = in.plain_double();
    }
    if (version >= 21) {
        o.algoStrategy = in.text();
        // An empty strategy name has no parameter count after it, so the count must not be read.
        if (!o.algoStrategy.empty()) read_tag_values(in, o.algoParams);
    }
    if (version >= 33) o.solicited = in.boolean();
    o.whatIf = in.boolean();
}

// Server version 102 on: pegged-to-benchmark terms, conditions and the adjusted order.
void read_peg_conditions_and_adjustment(wire::FieldReader& in, Order& o) {
    // Both spellings of the order type bring the same five extra fields. Missing one of them would
    // make the contract id be read as the number of conditions.
    if (o.orderType == "PEG BENCH" || o.orderType == "PEGBENCH") {
        o.referenceContractId = in.int32();
        o.isPeggedChangeAmountDecrease = in.boolean();
        o.peggedChangeAmount = in.plain_double();
        o.referenceChangeAmount = in.plain_double();
        o.referenceExchangeId = in.text();
    }
    const std::size_t conditions = in.count(kMinConditionFields);
    o.conditions.reserve(conditions);
    for (std::size_t i = 0; i < conditions && in.ok(); ++i) {
        // Each condition has its own length, so one that is misread shifts all the others; the
        // loop stops as soon as the reader has failed.
        read_condition(in, o.conditions.emplace_back());
    }
    // The two flags are sent only along with at least one condition. With a count of zero, the
    // adjusted order type is the very next field.
    if (conditions > 0) {
        o.conditionsIgnoreRth = in.boolean();
        o.conditionsCancelOrder = in.boolean();
    }
    o.adjustedOrderType = in.text();
    o.triggerPrice = in.number();
    // Overwrites the value stored by read_auction_and_volatility; below server version 102 that
    // earlier value stands.
    o.trailStopPrice = in.number();
    o.lmtPriceOffset = in.number();
    o.adjustedStopPrice = in.number();
    o.adjustedStopLimitPrice = in.number();
    o.adjustedTrailingAmount = in.number();
    o.adjustableTrailingUnit = in.int32();
}

// The fields added one server version at a time from 106 on.
void read_later_fields(wire::FieldReader& in, int sv, Order& o) {
    // The gates are independent and in rising order, which is also the wire order. At server
    // version 145, for instance, reading ends with isOmsContainer. A field for a newer server
    // version belongs after the last gate it follows on the wire.
    if (sv >= 106) {
        o.softDollarTier.name = in.text();
        o.softDollarTier.value = in.text();
        o.softDollarTier.displayName = in.text();
    }
    if (sv >= 111) o.cashQty = in.number();
    if (sv >= 141) o.dontUseAutoPriceForHedge = in.boolean();
    if (sv >= 145) o.isOmsContainer = in.boolean();
    if (sv >= 148) o.discretionaryUpToLimitPrice = in.boolean();
    if (sv >= 151) {
        const std::string_view algo = in.view();
        // Keeps three cases apart: an empty field leaves the member untouched, "0" sets it to
        // false and any other text sets it to true.
        if (!algo.empty()) o.usePriceMgmtAlgo = algo != "0";
    }
    if (sv >= 158) o.duration = in.max_int();
    if (sv >= 160) o.postToAts = in.max_int();
    if (sv >= 162) o.autoCancelParent = in.boolean();
    // These five fields came in together, so one gate covers them all.
    if (sv >= 170) {
        o.minTradeQty = in.max_int();
        o.minCompeteSize = in.max_int();
        o.competeAgainstBestOffset = in.number();
        o.midOffsetAtWhole = in.number();
        o.midOffsetAtHalf = in.number();
    }
    if (sv >= 183) o.customerAccount = in.text();
    if (sv >= 184) o.professionalCustomer = in.boolean();
    if (sv >= 185) o.bondAccruedInterest = in.text();
    if (sv >= 189) o.includeOvernight = in.boolean();
    if (sv >= 193) {
        o.extOperator = in.text();
        o.manualOrderIndicator = in.max_int();
    }
    if (sv >= 198) o.submitter = in.text();
    if (sv >= 199) o.imbalanceOnly = in.boolean();
}

}  // namespace

// The order of the calls below is the order of the fields on the wire, and each call starts where
// the one before stopped. The caller passes a fresh record; fields that this version does not send
// keep their defaults.
void read_open_order(wire::FieldReader& in, int sv, OpenOrder& out) {
    // Below server version 145 the message carries its own version, which gates fields too.
    const int version = sv < 145 ? in.int32() : INT_MAX;
    Contract& c = out.contract;
    Order& o = out.order;
    o.orderId = in.int32();
    // Two of the optional contract fields arrive together at message version 32, so the block
    // grows from 9 fields to 11.
    read_contract_block(in, {true, version >= 32, version >= 32}, c);
    read_order_terms(in, sv, version, o);
    read_auction_and_volatility(in, version, o);
    read_combo(in, version, c, o);
    read_scale_hedge_and_algo(in, version, c, o);
    read_order_state(in, sv, out.orderState);
    // Sits after the order state, although it fills the order, because that is where the message
    // has these two flags.
    if (version >= 34) {
        o.randomizeSize = in.boolean();
        o.randomizePrice = in.boolean();
    }
    // Needs the order type from read_order_terms. Server versions 100 and 101 send none of this
    // part.
    if (sv >= 102) read_peg_conditions_and_adjustment(in, o);
    // Called without a gate, since each field inside tests the server version itself.
    read_later_fields(in, sv, o);
}

}  // namespace tarnwick::tws::detail
