// Carrying out one action that moves money: the last checks from the latest account data,
// one send, and the broker's verdict followed on the event stream within a bounded wait. The
// outcome tells the truth: "not sent" only when the request provably did not leave.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "broker.hpp"
#include "state.hpp"
#include "trading/safeguards.hpp"
#include "trading/verdict.hpp"

namespace tarnwick::trading {

// The user's choices that every send is checked against.
struct TradingPolicy {
    bool allow_live = false;
    // [account] id: actions go to this account only.
    std::optional<std::string> configured_account;
};

// Why nothing may be sent on this connection now: the configured account is not the current
// one, no account is current, or the current account is live without allow_live. Checked
// from the state as it is now; `kind` is InvalidInput (a refusal) or LiveAccountGuard.
std::optional<Error> refusal_to_trade(const TradingPolicy& policy, const AppState& state);

// The configured account when it is not the state's current one:
// "the configured account X is not available to this login (available: A, B)".
std::optional<std::string> missing_configured_account(const TradingPolicy& policy,
                                                      const AppState& state);

// A fresh client order id from the handle that no order of the state carries yet (a broker's
// ids may be short enough to repeat within a day).
std::string unique_client_order_id(const BrokerHandle& handle, const AppState& state);

// One action, decided before it is sent.
struct Dispatch {
    Expectation expected;
    // What the risk gate checks and the journal records before the send.
    ActionRecord record;
    // Sends the request once, its own answer wait bounded by the limit given.
    std::function<Result<OrderAck>(const BrokerHandle&, std::chrono::milliseconds)> send;
};

struct ActionReport {
    enum class Sent { no, yes, unknown };
    Sent sent = Sent::no;
    Verdict verdict;
    // Why nothing was sent, or the request's own failure when it may have been carried out.
    std::optional<Error> problem;
    // Outcomes the journal could not take after the request left.
    std::vector<std::string> warnings;
};

// The process exit status of a report: 2 refused before sending, 1 not sent for another
// reason or a verdict that says not done, 0 done, 3 no verdict (unconfirmed or unknown).
int exit_status(Expectation::Action action, const ActionReport& report);

// Applies every event already queued to `state`, checks `policy` against it, passes the
// risk gate and commits the intent to the journal, sends once and follows the stream until a
// final verdict or `wait` has passed since the call (the send's own wait included), recording
// each outcome and the fills seen. A request whose failure does not prove it stayed home is
// followed like a sent one; without a verdict it is `unknown`.
ActionReport carry_out(const BrokerHandle& handle, AppState& state, Receiver<BrokerEvent>& events,
                       const TradingPolicy& policy, const Safeguards& safeguards, Dispatch dispatch,
                       std::chrono::milliseconds wait);

}  // namespace tarnwick::trading
