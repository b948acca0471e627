// The envelope every DXtrade WebSocket message shares ("type", "accountId", "body"), and
// the rendering of a JSON value as text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"

namespace tarnwick::dxtrade {

// The envelope's "accountId": any JSON value (null when the key is absent).
struct EnvelopeAccountId {
    enum class Kind { Null, String, Other };
    Kind kind = Kind::Null;
    // The value as `value_to_string` renders it (for Other that is its JSON text).
    std::string text;

    // The value as JSON text, for diagnostics: a string in quotes, null as null.
    std::string json_text() const;
};

// A body's JSON text, still inside the padded buffer it was read from: `readable` bytes
// may be read from text.data(). Valid only while that buffer is.
struct BodyText {
    std::string_view text = "null";
    std::size_t readable = 0;
};

struct WsEnvelope {
    std::string type;
    EnvelopeAccountId accountId;
    BodyText body;
};

// Reads one envelope (a JSON object, or an array of up to three elements in field order)
// from `text`, which must have `readable` bytes readable from its start (SIMDJSON padding).
// The body is located, not read: `into_message` reads it once the type is known.
Result<WsEnvelope> read_envelope(std::string_view text, std::size_t readable);

// null: empty; a string: its contents; a number: as the JSON writer prints it; anything
// else: its compact JSON text.
std::string value_to_string(const nlohmann::json& value);

}  // namespace tarnwick::dxtrade
