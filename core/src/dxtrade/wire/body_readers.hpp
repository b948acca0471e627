// The per-type body readers of the message dispatcher. Each reads the body of one envelope
// and returns its message, or nothing when the message is to stay unhandled (the branch has
// then written its own failure line, if any).
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "dxtrade/wire/messages.hpp"
#include "support/debug.hpp"
#include "support/json.hpp"

namespace tarnwick::dxtrade {

// Reads a body met in the envelope's document after its type, while the envelope is read.
class InPlaceBody {
public:
    enum class Outcome { Declined, Decoded, Failed };
    // Declined: the body is located as usual; Failed: reading the envelope stops with an error
    // (the document cannot be read on from inside the body; it may be rewound).
    virtual Outcome read(json::Value& body, const WsEnvelope& envelope) = 0;

protected:
    ~InPlaceBody() = default;
};

// read_envelope on a document open on `text`, offering an object or array body that follows
// "type" to `in_place`.
Result<WsEnvelope> read_envelope(json::Document& document, std::string_view text,
                                 std::size_t readable, InPlaceBody& in_place);

}  // namespace tarnwick::dxtrade

namespace tarnwick::dxtrade::branch {

using Decoded = std::optional<DxTradeMessage>;

// The body a branch reads: the root of its own document, or an array or object value read
// in place inside the envelope's document.
class Body {
public:
    explicit Body(json::Document& document) : document_(&document) {}
    explicit Body(json::Value& value) : value_(&value) {}

    // The body's JSON type.
    Result<json::od::json_type> root_type();
    // The body value; fails for a scalar body.
    Result<json::Value> root(std::string_view expected);

private:
    json::Document* document_ = nullptr;
    json::Value* value_ = nullptr;
};

Decoded accounts(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded account_switched(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded account_metrics(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded orders(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded positions(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded quotes(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded trades(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded summaries(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded instruments(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded ladder(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded time_and_sale(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded short_locate_destinations(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded short_locate_orders(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded short_locate_update(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded default_routes(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded user_settings(Body& body, const WsEnvelope& envelope, const Decoding& decoding);
Decoded platform_message(Body& body, const WsEnvelope& envelope, const Decoding& decoding);

// The body as compact JSON text (empty when it cannot be rendered); for debug lines.
std::string compact_body(const WsEnvelope& envelope);

// Reads the whole body as T.
template <class T>
Result<T> read_body(Body& body, std::string_view expected) {
    auto root = body.root(expected);
    if (!root) return fail(std::move(root.error()));
    T out{};
    if (auto ok = json::read(*root, out); !ok) return fail(std::move(ok.error()));
    return out;
}

// Reads the body as a list, element by element with `read_one(json::Value&)`.
template <class ReadOne>
Result<void> read_body_elements(Body& body, std::string_view expected, ReadOne&& read_one) {
    auto root = body.root(expected);
    if (!root) return fail(std::move(root.error()));
    return json::read_elements(*root, std::forward<ReadOne>(read_one));
}

// Writes the branch's failure line (debugging on).
inline void failure_line(const Decoding& decoding, std::string_view prefix, const Error& error) {
    if (decoding.debug) diag_line(fmt::format("{}{}", prefix, error.text()));
}

}  // namespace tarnwick::dxtrade::branch
