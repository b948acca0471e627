// What the trade journal holds: the intent of each action, recorded before its request
// leaves, the outcomes that become known afterwards, the fills seen, and the halt state. Plain
// records and the names they are stored under; the database itself is trading/journal.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::trading {

// The journal's number for an action (its row id).
using ActionId = std::int64_t;

// What an action is, by what asked for it: "buy", "sell" (an order of the trading commands or
// the front end's order entry), "cancel" (one order), "close" (one position), "hotkey" (an
// order or close a hotkey sent), "flatten" (a close the kill switch sent), "cancel-all" (a
// cancel the kill switch sent).
enum class ActionKind { buy, sell, cancel, close, hotkey, flatten, cancel_all };

std::string_view kind_name(ActionKind kind);
std::optional<ActionKind> kind_from_name(std::string_view name);
// Whether the action cancels an order (its order id is then the order cancelled).
bool is_cancel(ActionKind kind);

// How far an action has come. Stored by its name: "refused", "not_sent", "sent", "unknown",
// "working", "partially_filled", "filled", "rejected", "cancelled", "closed",
// "found_working", "not_at_platform".
enum class ActionState {
    refused,           // the risk limits or a check stopped it before sending (reason)
    not_sent,          // the request provably did not leave (reason)
    sent,              // the request was taken; no verdict yet
    unknown,           // the request's own answer failed: it may have been carried out
    working,           // the order is live at the platform
    partially_filled,  // filled in part (quantity, average price)
    filled,            // wholly filled (quantity, average price)
    rejected,          // the broker refused it (reason)
    cancelled,         // cancelled (for a cancel: the order it cancelled)
    closed,            // the position the close was for is flat
    found_working,     // reconciliation found the order working at the platform
    not_at_platform,   // reconciliation: the broker's complete list does not show it
};

std::string_view state_name(ActionState state);
std::optional<ActionState> state_from_name(std::string_view name);
// For people: "not sent", "partially filled", "found working at the platform", ...
std::string_view state_label(ActionState state);
// Nothing later changes a final state: refused, not sent, filled, rejected, cancelled, closed,
// not at the platform.
bool is_final(ActionState state);

// Who learnt the outcome: the action itself (its checks, its send, the verdict from the
// stream) or a later reconciliation against the broker's orders. Stored as "action" or
// "reconciliation".
enum class OutcomeSource { action, reconciliation };
std::string_view source_name(OutcomeSource source);

// An action as decided, before its request leaves. The request is JSON text
// (trading/journal_request.hpp) and the preview the text the user was shown; neither may hold
// a credential, a cookie or a token.
struct ActionIntent {
    std::int64_t time_ms = 0;  // epoch milliseconds
    std::string broker;        // "dxtrade" or "ibkr" (BrokerHandle::broker_name)
    std::string account;
    ActionKind kind = ActionKind::buy;
    std::string symbol;
    // Empty for a cancel.
    std::string client_order_id;
    // A cancel: the order it cancels. Otherwise the broker's id for the order, once an outcome
    // named it (absent in the intent).
    std::optional<std::string> order_id;
    std::string request_json;
    std::string preview;

    friend bool operator==(const ActionIntent&, const ActionIntent&) = default;
};

struct ActionOutcome {
    std::int64_t time_ms = 0;
    ActionState state = ActionState::sent;
    OutcomeSource source = OutcomeSource::action;
    // The broker's id for the order, when this outcome knows it.
    std::optional<std::string> order_id;
    // Partially filled, filled (and a cancelled order that had filled in part): how much, at
    // what average price.
    std::optional<double> filled_quantity;
    std::optional<double> average_price;
    // Why it was refused, not sent, rejected, or what the unknown failure was.
    std::optional<std::string> reason;

    friend bool operator==(const ActionOutcome&, const ActionOutcome&) = default;
};

// An order's fills as the broker's order updates report them: the total filled so far and its
// average price. The journal keeps each fill once (the part above the total it already
// holds), however many processes saw the update.
struct FillReport {
    std::int64_t time_ms = 0;  // the fill's time, or when the update arrived
    std::string broker;
    std::string account;
    std::string order_id;
    std::optional<std::string> client_order_id;
    std::optional<std::string> symbol;
    double filled_quantity = 0.0;
    double average_price = 0.0;
};

// One fill as the journal holds it.
struct RecordedFill {
    std::int64_t time_ms = 0;
    std::string order_id;
    double quantity = 0.0;         // this fill
    double price = 0.0;            // this fill's price
    double filled_quantity = 0.0;  // the order's total after it
    double average_price = 0.0;

    friend bool operator==(const RecordedFill&, const RecordedFill&) = default;
};

// An action with everything recorded about it, oldest first.
struct JournalEntry {
    ActionId id = 0;
    ActionIntent intent;
    std::vector<ActionOutcome> outcomes;
    std::vector<RecordedFill> fills;

    // Where the action stands: the state of its first final outcome, else of its latest one;
    // absent while none is recorded.
    std::optional<ActionState> state() const;
    // No final outcome yet.
    bool open() const;

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// Which actions to list: those recorded at or after a time, in one symbol (ASCII letters
// compared without case).
struct ActionQuery {
    std::optional<std::int64_t> since_ms;
    std::optional<std::string> symbol;
};

// Trading is halted (the kill switch) since this time, for this reason, until a resume.
struct Halt {
    std::int64_t since_ms = 0;
    std::string reason;

    friend bool operator==(const Halt&, const Halt&) = default;
};

}  // namespace tarnwick::trading
