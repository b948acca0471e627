// The simulator's encoder of server messages, written from the wire reference alone. Each message
// is produced as a list of named fields, so tests can compare what a decoder read field by field.
// Values come from a JSON object keyed by the reference's field names; a field the object does not
// name gets the value TWS itself typically sends.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tws_sim {

enum class MessageKind {
    TickPrice,          // 1
    TickSize,           // 2
    OrderStatus,        // 3
    Error,              // 4
    OpenOrder,          // 5
    NextValidId,        // 9
    ContractData,       // 10
    ExecDetails,        // 11
    ManagedAccounts,    // 15
    TickGeneric,        // 45
    TickString,         // 46
    CurrentTime,        // 49
    ContractDataEnd,    // 52
    OpenOrderEnd,       // 53
    ExecDetailsEnd,     // 55
    TickSnapshotEnd,    // 57
    MarketDataType,     // 58
    CommissionReport,   // 59
    Position,           // 61
    PositionEnd,        // 62
    AccountSummary,     // 63
    AccountSummaryEnd,  // 64
    SymbolSamples,      // 79
    Pnl,                // 94
};

// Every kind, for tests that walk them all.
const std::vector<MessageKind>& all_message_kinds();
// The name scenarios use for a kind ("open_order", "order_status", ...), and back.
std::string_view kind_name(MessageKind kind);
std::optional<MessageKind> kind_from_name(std::string_view name);

struct EncodedField {
    std::string name;  // the reference's field name; repeated groups as "comboLegs[0].ratio"
    std::string text;  // the wire text
};

// The fields of one message of `kind` at server version `sv`, message id first.
std::vector<EncodedField> encode(MessageKind kind, const nlohmann::json& values, int sv);

// The payload of an encoded message (fields NUL-terminated, no length prefix).
std::string payload_of(const std::vector<EncodedField>& fields);

// The server's first reply to the handshake: version and connection time, no message id.
std::string handshake_reply_payload(int sv, std::string_view connection_time);

// Wire text of a JSON value: strings as they are, integers in decimal, floating-point values the
// way the platform writes doubles (150.25, 0.0, 1.7976931348623157E308), booleans 1/0, null empty.
std::string wire_text(const nlohmann::json& value);

// The text TWS writes for an unset double in plain double fields.
inline constexpr std::string_view kUnsetDoubleText = "1.7976931348623157E308";
inline constexpr std::string_view kUnsetIntText = "2147483647";

}  // namespace tws_sim
