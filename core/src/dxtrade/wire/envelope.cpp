/*
 * Reads one message envelope from padded JSON text in a forward pass, whether it comes as an
 * object or as an array in field order. Both public overloads share one routine, which passes each
 * known member to a lambda that refuses duplicates, offers the body to an in-place reader once the
 * type is known, and otherwise stores the member. A body stored from the text is a view into the
 * caller's buffer, so the envelope must not be used after that buffer changes. Account ids and
 * JSON values are also rendered as text here.
 */
#include "dxtrade/wire/envelope.hpp"

#include <nlohmann/json.hpp>

#include "dxtrade/wire/body_readers.hpp"
#include "support/debug.hpp"
#include "support/json.hpp"

namespace tarnwick::dxtrade {

namespace {

// The kind is recorded beside the text so that the string "5" and the number 5 stay apart:
// json_text quotes the first and prints the second bare.
Result<EnvelopeAccountId> read_account_id(json::Value& value) {
    json::od::json_type type;
    if (auto code = value.type().get(type)) return fail(json::error(code, "a JSON value"));
    EnvelopeAccountId id;
    if (type == json::od::json_type::null) {
        // simdjson judges a value's type from its first character, so the literal itself still has
        // to be checked before it counts as a null id.
        auto null = json::is_null(value);
        if (!null) return fail(std::move(null.error()));
        return id;
    }
    auto text = json::value_text(value);
    if (!text) return fail(std::move(text.error()));
    id.kind = type == json::od::json_type::string ? EnvelopeAccountId::Kind::String
                                                  : EnvelopeAccountId::Kind::Other;
    id.text = std::move(*text);
    return id;
}

// The body of an envelope without one: JSON null, padded like every text the reader reads.
const char kPaddedNull[4 + simdjson::SIMDJSON_PADDING] = "null";

// Separate bits, so that one mask can hold the members met so far. Their order is the element
// order of the array form, where element i is passed as 1 << i.
enum : unsigned { kType = 1, kAccountId = 2, kBody = 4 };

Result<void> read_member(unsigned which, json::Value& value, WsEnvelope& out,
                         std::size_t document_end_readable, const char* document_start) {
    switch (which) {
        case kType:
            return json::read(value, out.type);
        case kAccountId: {
            auto id = read_account_id(value);
            if (!id) return fail(std::move(id.error()));
            out.accountId = std::move(*id);
            return {};
        }
        default: {
            auto span = json::raw_span(value);
            if (!span) return fail(std::move(span.error()));
            out.body.text = *span;
            // The count runs from the start of the document, so the body's offset is taken off:
            // with 1000 bytes readable and a body at offset 40, 960 remain.
            out.body.readable =
                document_end_readable - static_cast<std::size_t>(span->data() - document_start);
            return {};
        }
    }
}

const char* key_name(unsigned which) {
    return which == kType ? "type" : which == kAccountId ? "accountId" : "body";
}

}  // namespace

std::string EnvelopeAccountId::json_text() const {
    switch (kind) {
        case Kind::Null:
            return "null";
        case Kind::String:
            // Dumping the string again restores its quotes and escapes.
            return nlohmann::json(text).dump();
        case Kind::Other:
            return text;
    }
    return "null";
}

namespace {

// `text` must be the text the document was opened on, because the body's offset is measured from
// text.data(). A null `in_place` means the body is located and not read.
Result<WsEnvelope> read_envelope_with(json::Document& document, std::string_view text,
                                      std::size_t readable, InPlaceBody* in_place) {
    auto root = document.root("struct WsEnvelope");
    if (!root) return fail(std::move(root.error()));

    WsEnvelope envelope;
    unsigned seen = 0;
    auto take = [&](unsigned which, json::Value& value) -> Result<void> {
        // After type and body the mask is 5, so a second body gives 5 & 4 = 4 and is refused.
        if (seen & which)
            return fail(json::error(std::string("duplicate field \"") + key_name(which) + "\""));
        seen |= which;
        // A body that precedes the type is located instead, as its reader could not yet choose by
        // type. The accountId may still be unread when the reader is called.
        if (which == kBody && in_place && (seen & kType)) {
            json::od::json_type body_type;
            if (auto code = value.type().get(body_type)) {
                return fail(json::in_field("body", json::error(code, "a JSON value")));
            }
            if (body_type == json::od::json_type::object ||
                body_type == json::od::json_type::array) {
                switch (in_place->read(value, envelope)) {
                    case InPlaceBody::Outcome::Decoded:
                        // envelope.body keeps its default here; the kBody bit set above stops the
                        // fallback at the end from replacing it.
                        return {};
                    case InPlaceBody::Outcome::Failed:
                        return fail(json::error("body not read in place"));
                    case InPlaceBody::Outcome::Declined:
                        break;
                }
            }
        }
        if (auto ok = read_member(which, value, envelope, readable, text.data()); !ok) {
            return fail(json::in_field(key_name(which), std::move(ok.error())));
        }
        return {};
    };

    json::od::json_type type;
    if (auto code = root->type().get(type)) return fail(json::error(code, "struct WsEnvelope"));
    if (type == json::od::json_type::array) {
        json::od::array array;
        if (auto code = root->get_array().get(array)) return fail(json::error(code, "an array"));
        unsigned index = 0;
        for (auto element : array) {
            if (auto code = element.error()) return fail(json::error(code, "an array"));
            json::Value& value = element.value_unsafe();
            // Elements 0 to 2 become the bits 1, 2 and 4; a fourth would become 8, which names no
            // member.
            if (index == 3) return fail(json::error("invalid length, expected at most 3 elements"));
            if (auto ok = take(1u << index, value); !ok) return fail(std::move(ok.error()));
            ++index;
        }
    } else {
        json::od::object object;
        if (auto code = root->get_object().get(object)) return fail(json::error(code, "an object"));
        json::detail::UnknownKeys unknown;
        for (auto member : object) {
            if (auto code = member.error()) return fail(json::error(code, "an object"));
            json::od::field& entry = member.value_unsafe();
            auto read_key = json::key_of(entry);
            if (!read_key) return fail(std::move(read_key.error()));
            const std::string_view key = *read_key;
            const unsigned which = key == "type"        ? kType
                                   : key == "accountId" ? kAccountId
                                   : key == "body"      ? kBody
                                                        : 0u;
            // An unknown member is skipped, but it must still be valid JSON and its key must not
            // repeat.
            if (which == 0) {
                if (!unknown.insert(key)) return fail(json::detail::duplicate_field(key));
                if (auto ok = json::validate(entry.value()); !ok) {
                    return fail(json::in_field(key, std::move(ok.error())));
                }
                continue;
            }
            if (auto ok = take(which, entry.value()); !ok) return fail(std::move(ok.error()));
        }
    }
    if (!(seen & kType)) return fail(json::detail::missing_field("type"));
    if (auto ok = document.expect_end(); !ok) return fail(std::move(ok.error()));
    // An absent body is treated as null. The view points at a static array, so this one does not
    // depend on the caller's buffer.
    if (!(seen & kBody))
        envelope.body = BodyText{std::string_view(kPaddedNull, 4), sizeof kPaddedNull};
    return envelope;
}

}  // namespace

Result<WsEnvelope> read_envelope(std::string_view text, std::size_t readable) {
    auto document = json::Document::open(text, readable);
    if (!document) return fail(std::move(document.error()));
    return read_envelope_with(*document, text, readable, nullptr);
}

Result<WsEnvelope> read_envelope(json::Document& document, std::string_view text,
                                 std::size_t readable, InPlaceBody& in_place) {
    return read_envelope_with(document, text, readable, &in_place);
}

// Null and the empty string both come out empty, so a caller that must tell them apart has to look
// at the value itself. Integers are not floats to nlohmann and reach dump, so 7 gives 7.
std::string value_to_string(const nlohmann::json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_float()) return debug::render_f64(value.get<double>());
    return value.dump();
}

}  // namespace tarnwick::dxtrade
