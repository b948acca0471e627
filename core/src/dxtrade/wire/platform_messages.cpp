// Bodies of the short-locate messages, RAZI_DEFAULT_BROKERAGE_ROUTING, USER_SETTINGS and
// MESSAGE (order rejections).
#include "dxtrade/wire/body_readers.hpp"
#include "dxtrade/wire/short_locate.hpp"

namespace tarnwick::dxtrade {
namespace {
// The targets that read_body fills in this file, paired with the RecordFields specializations
// below that tie each member to its JSON key. A new member here also needs its entry there.
struct ShortLocateDestinationsBody {
    std::vector<std::string> destinationCodes;
};
struct DefaultRoutesBody {
    std::map<std::string, std::map<std::string, std::string>> defaultRoutes;
};
struct UserSettingsBody {
    std::map<std::string, std::string> settings;
};
}  // namespace
}  // namespace tarnwick::dxtrade

namespace tarnwick::json {

using namespace tarnwick::dxtrade;

// The specializations stand in tarnwick::json because C++ wants a template specialized in a
// namespace that encloses it. The using-directive above makes the body types visible here. Each
// entry names the JSON key as spelled on the wire, so renaming a member must leave the quoted text
// alone.
template <>
struct RecordFields<ShortLocateDestinationsBody> {
    using T = ShortLocateDestinationsBody;
    static constexpr std::array fields{field<&T::destinationCodes>("destinationCodes")};
};
template <>
struct RecordFields<DefaultRoutesBody> {
    using T = DefaultRoutesBody;
    static constexpr std::array fields{field<&T::defaultRoutes>("defaultRoutes", true)};
};
template <>
struct RecordFields<UserSettingsBody> {
    using T = UserSettingsBody;
    static constexpr std::array fields{field<&T::settings>("settings", true)};
};
template <>
struct RecordFields<ShortLocateOrderWire> {
    using T = ShortLocateOrderWire;
    static constexpr std::array fields{
        field<&T::orderId>("orderId", true),
        field<&T::accountId>("accountId"),
        field<&T::accountCode>("accountCode"),
        field<&T::createdTime>("createdTime"),
        field<&T::state>("state"),
        field<&T::symbol>("symbol"),
        field<&T::requestedQuantity>("requestedQuantity"),
        field<&T::offerQuantity>("offerQuantity"),
        field<&T::filledQuantity>("filledQuantity"),
        field<&T::offerPrice>("offerPrice"),
        field<&T::fillPrice>("fillPrice"),
        field<&T::totalPrice>("totalPrice"),
        field<&T::provider>("provider"),
        field<&T::expiresIn>("expiresIn"),
        field<&T::rejectReason>("rejectReason"),
    };
};
template <>
struct RecordFields<ShortLocateUpdateBody> {
    using T = ShortLocateUpdateBody;
    static constexpr std::array fields{
        field<&T::id>("id"),
        field<&T::requestId>("requestId"),
        field<&T::symbol>("symbol"),
        field<&T::requestedQuantity>("requestedQuantity"),
        field<&T::quantity>("quantity"),
        field<&T::destination>("destination"),
        field<&T::status>("status"),
        field<&T::availableQuantity>("availableQuantity"),
        field<&T::rate>("rate"),
        field<&T::ratePerShare>("ratePerShare"),
        field<&T::totalCost>("totalCost"),
        field<&T::expiresAt>("expiresAt"),
        field<&T::expirationTime>("expirationTime"),
        field<&T::createdTime>("createdTime"),
        field<&T::message>("message"),
    };
};

}  // namespace tarnwick::json

namespace tarnwick::dxtrade::branch {

// As in the other branches, nullopt means the body could not be used. The dispatcher then keeps
// the message as Unhandled with its body text, so a changed body shape costs the typed form but
// not the data.
Decoded short_locate_destinations(Body& body, const WsEnvelope&, const Decoding& decoding) {
    auto read = read_body<ShortLocateDestinationsBody>(body, "struct ShortLocateDestinationsBody");
    if (!read) {
        failure_line(decoding,
                     "[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: ", read.error());
        return std::nullopt;
    }
    return message::ShortLocateDestinations{std::move(read->destinationCodes)};
}

Decoded short_locate_orders(Body& body, const WsEnvelope& envelope, const Decoding& decoding) {
    // compact_body parses the envelope's text into a tree a second time, so the line is built only
    // in debug mode. It works from the envelope and leaves `body` unread for read_body.
    // read_message clears the flag, so this appears only when into_message is called directly with
    // debug set.
    if (decoding.debug) {
        decoding.line(fmt::format("[ws] SHORT_LOCATE_ORDER raw body: {}", compact_body(envelope)));
    }
    auto read = read_body<std::vector<ShortLocateOrderWire>>(body, "a sequence");
    if (!read) {
        failure_line(decoding, "[ws] Failed to parse SHORT_LOCATE_ORDER body: ", read.error());
        return std::nullopt;
    }
    // The clock is read once, before the loop, so that all requests of one message are converted
    // against the same time text. An empty array gives a ShortLocateOrders with no requests, not a
    // failure.
    const std::string now = epoch_ms_to_iso(decoding.now_ms());
    message::ShortLocateOrders out;
    out.requests.reserve(read->size());
    for (const auto& wire : *read) out.requests.push_back(to_request(wire, now));
    return out;
}

// Four routes end here: SHORT_LOCATE_UPDATE, _QUOTE, _STATUS and _REQUEST. They share one body
// shape, and the log texts take envelope.type to tell them apart.
Decoded short_locate_update(Body& body, const WsEnvelope& envelope, const Decoding& decoding) {
    if (decoding.debug) {
        decoding.line(fmt::format("[ws] {} raw body: {}", envelope.type, compact_body(envelope)));
    }
    auto read = read_body<ShortLocateUpdateBody>(body, "struct ShortLocateUpdateBody");
    if (!read) {
        failure_line(decoding, fmt::format("[ws] Failed to parse {} body: ", envelope.type),
                     read.error());
        return std::nullopt;
    }
    auto request = to_request(*read, epoch_ms_to_iso(decoding.now_ms()));
    // A second way to fail: the JSON fitted the record, but to_request could not make a request
    // from it. This also ends as Unhandled.
    if (!request) {
        decoding.line(
            fmt::format("[ws] Failed to convert {} body to ShortLocateRequest", envelope.type));
        return std::nullopt;
    }
    return message::ShortLocateUpdate{std::move(*request)};
}

Decoded default_routes(Body& body, const WsEnvelope&, const Decoding& decoding) {
    auto read = read_body<DefaultRoutesBody>(body, "struct DefaultRoutesBody");
    if (!read) {
        failure_line(decoding,
                     "[ws] Failed to parse RAZI_DEFAULT_BROKERAGE_ROUTING: ", read.error());
        return std::nullopt;
    }
    // The map is rendered before the return moves it out; after that move its contents could no
    // longer be relied on.
    if (decoding.debug) {
        decoding.line(fmt::format("[ws] DEFAULT_ROUTES: {}", debug::render(read->defaultRoutes)));
    }
    return message::DefaultRoutes{std::move(read->defaultRoutes)};
}

Decoded user_settings(Body& body, const WsEnvelope&, const Decoding& decoding) {
    auto read = read_body<UserSettingsBody>(body, "struct UserSettingsBody");
    if (!read) {
        failure_line(decoding, "[ws] Failed to parse USER_SETTINGS: ", read.error());
        return std::nullopt;
    }
    // Writes the number of keys and not the settings themselves, and takes it before the map is
    // moved away.
    decoding.line(fmt::format("[ws] USER_SETTINGS: {} keys", read->settings.size()));
    return message::UserSettings{std::move(read->settings)};
}

namespace {

// The consulted parts of one MESSAGE element; a key given twice counts with its last value.
struct TradeLogEntry {
    std::string category;
    // Set as soon as "parametersTO" is seen, even when its value is null or another non-object.
    // The texts then stay empty, and platform_message skips the entry because its status is not
    // REJECTED.
    bool has_parameters = false;
    std::string order_status;
    std::string reject_reason;
    std::string symbol;
    // Optional so that an absent or non-string "orderKey" differs from an empty string. An empty
    // string still wins over order_code.
    std::optional<std::string> order_key;
    std::string order_code;
};

// A string value, or the empty text for any other value (which is still validated).
Result<std::string> string_or_empty(json::Value& value) {
    // The type is looked at before anything is consumed, since the value can then be either read
    // as a string or validated. A number such as 5 gives empty text and no error; malformed JSON
    // fails.
    json::od::json_type type;
    if (auto code = value.type().get(type)) return fail(json::error(code, "a JSON value"));
    std::string out;
    if (type == json::od::json_type::string) {
        if (auto ok = json::read(value, out); !ok) return fail(std::move(ok.error()));
    } else if (auto ok = json::validate(value); !ok) {
        return fail(std::move(ok.error()));
    }
    return out;
}

// Calls `visit(key, value)` for each member of an object value; other values are validated.
template <class Visit>
Result<void> for_each_member(json::Value& value, Visit visit) {
    json::od::json_type type;
    if (auto code = value.type().get(type)) return fail(json::error(code, "a JSON value"));
    // A non-object such as null or 7 succeeds without a visit, so the caller's fields keep what
    // they held.
    if (type != json::od::json_type::object) return json::validate(value);
    json::od::object object;
    if (auto code = value.get_object().get(object)) return fail(json::error(code, "an object"));
    for (auto member : object) {
        json::od::field entry;
        if (auto code = std::move(member).get(entry)) return fail(json::error(code, "an object"));
        std::string_view key;
        if (auto code = entry.unescaped_key().get(key)) return fail(json::error(code, "a key"));
        json::Value item = entry.value();
        // The visitor must read or validate `item`, because the on-demand parser would otherwise
        // skip it without a full check. The first error ends the walk.
        if (auto ok = visit(key, item); !ok) return ok;
    }
    return {};
}

// Two nested walks fill one entry: the outer takes "messageCategory" and "parametersTO", the inner
// takes the parameters. Members may come in any order, because the conditions on them are tested
// after the whole element is read.
Result<TradeLogEntry> read_entry(json::Value& value) {
    TradeLogEntry entry;
    // The target is overwritten even by the empty text of a non-string, so "symbol":"A" followed
    // by "symbol":5 ends as empty.
    auto text_into = [](json::Value& item, std::string& out) -> Result<void> {
        auto text = string_or_empty(item);
        if (!text) return fail(std::move(text.error()));
        out = std::move(*text);
        return {};
    };
    auto parameters = [&](std::string_view key, json::Value& item) -> Result<void> {
        if (key == "orderStatus") return text_into(item, entry.order_status);
        if (key == "rejectReason") return text_into(item, entry.reject_reason);
        if (key == "symbol") return text_into(item, entry.symbol);
        if (key == "orderCode") return text_into(item, entry.order_code);
        if (key == "orderKey") {
            json::od::json_type type;
            if (auto code = item.type().get(type)) return fail(json::error(code, "a JSON value"));
            // Cleared before the type test, so that a later non-string "orderKey" drops an earlier
            // string and the order code is used.
            entry.order_key.reset();
            if (type != json::od::json_type::string) return json::validate(item);
            return json::read(item, entry.order_key.emplace());
        }
        return json::validate(item);
    };
    auto ok = for_each_member(value, [&](std::string_view key, json::Value& item) -> Result<void> {
        if (key == "messageCategory") return text_into(item, entry.category);
        if (key != "parametersTO") return json::validate(item);
        // A later "parametersTO" replaces an earlier one whole.
        entry.has_parameters = true;
        // Without these resets two objects would mix: {"orderStatus":"REJECTED"} followed by {}
        // would still count as rejected, whereas now the status ends empty.
        entry.order_status.clear();
        entry.reject_reason.clear();
        entry.symbol.clear();
        entry.order_key.reset();
        entry.order_code.clear();
        return for_each_member(item, parameters);
    });
    if (!ok) return fail(std::move(ok.error()));
    return entry;
}

}  // namespace

// Looks for the first rejection in the array and returns it; later rejections are not reported.
// With none found, an empty array included, the result is nullopt and the message becomes
// Unhandled.
Decoded platform_message(Body& body, const WsEnvelope&, const Decoding&) {
    auto type = body.root_type();
    if (!type || *type != json::od::json_type::array) return std::nullopt;
    auto root = body.root("a sequence");
    if (!root) return std::nullopt;
    json::od::array array;
    if (root->get_array().get(array)) return std::nullopt;
    std::optional<message::OrderRejected> rejected;
    for (auto element : array) {
        json::Value value;
        if (std::move(element).get(value)) return std::nullopt;
        if (rejected) {
            // The rest is only checked, so that a malformed body is never taken for a message.
            if (!json::validate(value)) return std::nullopt;
            continue;
        }
        auto entry = read_entry(value);
        if (!entry) return std::nullopt;
        // The comparisons are exact and case-sensitive, and a rejection without a reason is passed
        // over. For example, category TRADE_LOG with status REJECTED, reason "No funds", orderCode
        // "A1" and no orderKey or symbol gives order_key "A1", an empty symbol and that reason.
        if (entry->category != "TRADE_LOG" || !entry->has_parameters ||
            entry->order_status != "REJECTED" || entry->reject_reason.empty()) {
            continue;
        }
        rejected = message::OrderRejected{
            entry->order_key ? std::move(*entry->order_key) : std::move(entry->order_code),
            std::move(entry->symbol), std::move(entry->reject_reason)};
    }
    if (!rejected) return std::nullopt;
    // Written after the loop, so that a malformed later element cannot leave a rejection line for
    // a message that ends as Unhandled. It must also come before the move below. It does not pass
    // through `decoding`, so clearing the debug flag does not hold it back.
    diag_line(fmt::format("[ws] ORDER REJECTED: symbol={} reason={}", rejected->symbol,
                          rejected->reason));
    return std::move(*rejected);
}

}  // namespace tarnwick::dxtrade::branch
