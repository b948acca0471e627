/*
 * Turns the payload of one frame into a typed record. decode_message reads the message id,
 * read_body picks the reader for it, and that reader takes the fields strictly in wire order, with
 * gates on the server version or the message's own version for fields that older peers do not
 * send. The readers do not check for errors themselves; the FieldReader keeps the error and
 * decode_message tests it once at the end. A reader that takes one field too few or too many
 * shifts all that follow, which the final check for leftover fields is there to catch.
 */
#include "tws/decode.hpp"

#include <fmt/format.h>

#include <charconv>
#include <climits>

#include "tws/decode_parts.hpp"
#include "tws/wire.hpp"

namespace tarnwick::tws {

namespace {

using wire::FieldReader;

enum MessageId {
    kTickPrice = 1,
    kTickSize = 2,
    kOrderStatus = 3,
    kErrMsg = 4,
    kOpenOrder = 5,
    kNextValidId = 9,
    kContractData = 10,
    kExecDetails = 11,
    kManagedAccounts = 15,
    kTickGeneric = 45,
    kTickString = 46,
    kCurrentTime = 49,
    kContractDataEnd = 52,
    kOpenOrderEnd = 53,
    kExecDetailsEnd = 55,
    kTickSnapshotEnd = 57,
    kMarketDataType = 58,
    kCommissionReport = 59,
    kPosition = 61,
    kPositionEnd = 62,
    kAccountSummary = 63,
    kAccountSummaryEnd = 64,
    kSymbolSamples = 79,
    kPnl = 94,
};

OrderStatus read_order_status(FieldReader& in, int sv) {
    // From server version 131 on the message has no version field, and INT_MAX lets all the
    // version gates below pass. At server version 130 with message version 3, permId and parentId
    // are read but lastFillPrice, clientId and whyHeld keep their defaults.
    const int version = sv < 131 ? in.int32() : INT_MAX;
    OrderStatus s;
    s.orderId = in.int32();
    s.status = in.text();
    s.filled = in.decimal();
    s.remaining = in.decimal();
    s.avgFillPrice = in.number();
    if (version >= 2) s.permId = in.int64();
    if (version >= 3) s.parentId = in.int32();
    if (version >= 4) s.lastFillPrice = in.number();
    if (version >= 5) s.clientId = in.int32();
    if (version >= 6) s.whyHeld = in.text();
    if (sv >= 131) s.mktCapPrice = in.number();
    return s;
}

ErrorNotice read_error(FieldReader& in, int sv) {
    if (sv < 194) in.skip();  // version
    ErrorNotice e;
    e.id = in.int32();
    e.errorCode = in.int32();
    // The way the text is read changes at 153, independently of the other gates. At server version
    // 170 the version is skipped, both texts are read as escaped, and no time is expected.
    e.errorString = sv >= 153 ? in.escaped_text() : in.text();
    if (sv >= 166) e.advancedOrderRejectJson = in.escaped_text();
    if (sv >= 194) {
        const std::int64_t time = in.int64();
        // A time of zero leaves errorTime unset instead of storing it.
        if (time != 0) e.errorTime = time;
    }
    return e;
}

ManagedAccounts read_managed_accounts(FieldReader& in) {
    in.skip();  // version
    ManagedAccounts m;
    const std::string_view list = in.view();
    std::size_t start = 0;
    // The bound is inclusive so that start may stand at the end of the list; start = end + 1 then
    // passes it and ends the loop. Empty parts are dropped: "A,B," gives A and B, and an empty
    // list gives no accounts.
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) m.accounts.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return m;
}

Position read_position(FieldReader& in) {
    const int version = in.int32();
    Position p;
    p.account = in.text();
    // The contract block has optional parts chosen by these flags; the third is present from
    // message version 2 on. A wrong flag would shift position and avgCost.
    detail::read_contract_block(in, {true, true, version >= 2}, p.contract);
    p.position = in.decimal();
    if (version >= 3) p.avgCost = in.number();
    return p;
}

AccountSummaryRow read_account_summary(FieldReader& in) {
    in.skip();  // version
    AccountSummaryRow row;
    row.reqId = in.int32();
    row.account = in.text();
    row.tag = in.text();
    row.value = in.text();
    row.currency = in.text();
    return row;
}

CommissionReport read_commission_report(FieldReader& in) {
    in.skip();  // version
    CommissionReport r;
    r.execId = in.text();
    r.commission = in.number();
    r.currency = in.text();
    r.realizedPNL = in.number();
    r.yield = in.number();
    r.yieldRedemptionDate = in.int32();
    return r;
}

Pnl read_pnl(FieldReader& in, int sv) {
    Pnl p;
    p.reqId = in.int32();
    p.dailyPnL = in.number();
    // This message has no version field, so the server version alone decides. At 130 the
    // unrealized value is read and the realized one keeps its default.
    if (sv >= 129) p.unrealizedPnL = in.number();
    if (sv >= 135) p.realizedPnL = in.number();
    return p;
}

// The attribute mask of a price tick: one flag below server version 109, then bits.
TickPrice read_tick_price(FieldReader& in, int sv) {
    const int version = in.int32();
    TickPrice t;
    t.reqId = in.int32();
    t.tickType = in.int32();
    t.price = in.number();
    if (version >= 2) t.size = in.decimal();
    if (version >= 3) {
        const int mask = in.int32();
        // A mask of 5 shows the three layouts: below 109 it is not equal to 1, so canAutoExecute
        // is false; from 109 to 131 only canAutoExecute is set; from 132 on preOpen is set too.
        if (sv < 109) {
            t.canAutoExecute = mask == 1;
        } else {
            t.canAutoExecute = (mask & 1) != 0;
            t.pastLimit = (mask & 2) != 0;
            t.preOpen = sv >= 132 && (mask & 4) != 0;
        }
    }
    return t;
}

// Tick size, generic and string: version, request id, tick type, then the value.
template <class Tick, class Value, class ReadValue>
Tick read_tick(FieldReader& in, Value Tick::*value, ReadValue read_value) {
    in.skip();  // version
    Tick t;
    t.reqId = in.int32();
    t.tickType = in.int32();
    // read_value is a callback and not a value, because its field may only be read after the
    // request id and tick type.
    t.*value = read_value();
    return t;
}

// The market-data messages and TWS's clock; false for any other message id.
bool read_market_data(int id, FieldReader& in, int sv, Message& out) {
    switch (id) {
        case kTickPrice:
            out = read_tick_price(in, sv);
            break;
        case kTickSize:
            out = read_tick(in, &TickSize::size, [&] { return in.decimal(); });
            break;
        case kTickGeneric:
            out = read_tick(in, &TickGeneric::value, [&] { return in.number(); });
            break;
        case kTickString:
            out = read_tick(in, &TickString::value, [&] { return in.text(); });
            break;
        case kTickSnapshotEnd:
            in.skip();  // version
            out = TickSnapshotEnd{in.int32()};
            break;
        case kMarketDataType: {
            in.skip();  // version
            const int req_id = in.int32();
            out = MarketDataType{req_id, in.int32()};
            break;
        }
        case kCurrentTime:
            in.skip();  // version
            out = CurrentTime{in.int64()};
            break;
        default:
            // No field has been consumed at this point, so read_body can carry on with the same
            // reader.
            return false;
    }
    return true;
}

// Reads the fields after the message id into the matching record, built in place: an open
// order is large enough for a move to show in profiles.
void read_body(int id, FieldReader& in, int sv, Message& out) {
    if (read_market_data(id, in, sv, out)) return;
    switch (id) {
        case kOrderStatus:
            out = read_order_status(in, sv);
            break;
        case kErrMsg:
            out = read_error(in, sv);
            break;
        case kOpenOrder:
            // emplace puts a fresh record into the result and returns a reference to it, which the
            // reader fills directly. The reference is good until `out` is assigned again.
            detail::read_open_order(in, sv, out.emplace<OpenOrder>());
            break;
        case kNextValidId:
            in.skip();  // version
            out = NextValidId{in.int32()};
            break;
        case kContractData:
            detail::read_contract_data(in, sv, out.emplace<ContractData>());
            break;
        case kExecDetails:
            detail::read_exec_details(in, sv, out.emplace<ExecDetails>());
            break;
        case kManagedAccounts:
            out = read_managed_accounts(in);
            break;
        case kContractDataEnd:
            in.skip();
            out = ContractDataEnd{in.int32()};
            break;
        case kOpenOrderEnd:
            in.skip();
            out = OpenOrderEnd{};
            break;
        case kExecDetailsEnd:
            in.skip();
            out = ExecDetailsEnd{in.int32()};
            break;
        case kCommissionReport:
            out = read_commission_report(in);
            break;
        case kPosition:
            out = read_position(in);
            break;
        case kPositionEnd:
            in.skip();
            out = PositionEnd{};
            break;
        case kAccountSummary:
            out = read_account_summary(in);
            break;
        case kAccountSummaryEnd:
            in.skip();
            out = AccountSummaryEnd{in.int32()};
            break;
        case kSymbolSamples:
            detail::read_symbol_samples(in, sv, out.emplace<SymbolSamples>());
            break;
        case kPnl:
            out = read_pnl(in, sv);
            break;
        default:
            // Only the id is kept. The remaining fields stay unread, which is why decode_message
            // returns before its check for leftovers.
            out = UnknownMessage{id};
    }
}

}  // namespace

Result<ServerHello> decode_server_hello(std::string_view payload) {
    FieldReader in(payload);
    ServerHello hello;
    // The server's first reply has no message id in front; its version comes first and is what
    // decode_message later needs as server_version.
    hello.serverVersion = in.int32();
    hello.connectionTime = in.text();
    if (!in.ok()) {
        return fail(Error::io(fmt::format("unreadable server version reply: {}", *in.error())));
    }
    return hello;
}

Result<Message> decode_message(std::string_view payload, int server_version) {
    // One result object on every path, so the record is never moved on the way out.
    Result<Message> result(std::in_place, std::in_place_type<UnknownMessage>);
    FieldReader in(payload);
    const int id = in.int32();
    if (!in.ok()) {
        result = fail(Error::io(fmt::format("unreadable message id: {}", *in.error())));
        return result;
    }
    read_body(id, in, server_version, *result);
    // An id without a reader is a success and not an error, so the caller can log and ignore it.
    if (std::holds_alternative<UnknownMessage>(*result)) return result;
    // Trailing empty fields are tolerated; anything else left over means the layout was
    // misread and the values cannot be trusted.
    while (in.ok() && !in.at_end()) {
        // One empty field after the last expected one passes, while a leftover "7" marks the
        // reader as failed, and the check below turns that into the error.
        if (!in.view().empty()) {
            in.fail("unexpected extra fields");
            break;
        }
    }
    if (!in.ok()) {
        // The assignment replaces the partly filled record, so no values from a misread message
        // reach the caller. The field count tells where reading stopped.
        result =
            fail(Error::io(fmt::format("cannot decode message {} at server version {}: {} "
                                       "(field {})",
                                       id, server_version, *in.error(), in.fields_read())));
    }
    return result;
}

}  // namespace tarnwick::tws
