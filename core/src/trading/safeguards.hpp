// What stands in front of every request that moves money, for every front end: the risk gate,
// then the intent committed to the journal, then the one send, then each outcome recorded.
// A journal that cannot be opened or written stops the sending, never the reports.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "config/config.hpp"
#include "state.hpp"
#include "trading/journal.hpp"
#include "trading/position_actions.hpp"
#include "trading/risk.hpp"
#include "trading/verdict.hpp"

namespace tarnwick::trading {

// The journal and the limits one process trades under.
struct Safeguards {
    // Absent: nothing may be sent; `journal_problem` says why.
    std::shared_ptr<Journal> journal;
    std::string journal_problem;
    RiskConfig limits;
};

// Opens the journal the configuration names (created when missing); a failure is kept as the
// reason no order may go out.
Safeguards open_safeguards(const Config& config);

// What the journal and the risk gate know of one action, decided before it is sent.
struct ActionRecord {
    ActionKind kind = ActionKind::buy;
    std::string symbol;
    // Empty for a cancel.
    std::string client_order_id;
    // A cancel: the order it cancels.
    std::optional<std::string> target_order_id;
    std::string request_json;
    std::string preview;
    // An order (buy, sell, a hotkey's order, a close sent as an order) is checked by the risk
    // gate; a cancel and a close by position code only by the halt's rule that they may go.
    std::optional<OrderRequest> order;
    std::optional<double> price_increment;
    bool allow_duplicate = false;
};

// Why nothing may be sent under these safeguards (no journal), as an error; none when trading
// may go on.
std::optional<Error> journal_refusal(const Safeguards& safeguards);

// The records of the actions every front end sends, with the preview text the user saw.
ActionRecord order_record(ActionKind kind, const OrderRequest& request, std::string preview);
ActionRecord cancel_record(ActionKind kind, const std::string& account_id, const CancelPlan& plan,
                           std::string preview);
// A close sent as an opposite order is checked by the risk gate like any order.
ActionRecord close_record(ActionKind kind, const ClosePlan& plan, std::string preview);

// The gate's decision for the action on this state: the halt and the recent orders come from
// the journal (so every process on it counts), positions, working orders and quotes from the
// state. An action without an order always goes.
RiskDecision screen(const Safeguards& safeguards, std::string_view broker,
                    const ActionRecord& record, const AppState& state);

// The instrument's price increment: from the state's instrument data, else asked of the
// broker when the order names a price (a failed lookup leaves it unknown).
std::optional<double> price_increment_for(const BrokerHandle& handle, const AppState& state,
                                          const OrderRequest& order);

// One action on its way through the journal. begin() screens it and commits its intent; only
// then may its request be sent.
class JournaledAction {
public:
    // The action's intent, on disk. An error when the gate refused it (InvalidInput, recorded
    // as refused) or when the journal is missing or failed (nothing may be sent).
    static Result<JournaledAction> begin(const Safeguards& safeguards, std::string_view broker,
                                         const std::string& account, ActionRecord record,
                                         const AppState& state);

    // The request's own answer: sent (with the order id), not sent, rejected by the platform,
    // or unknown (it may have been carried out).
    void record_send(const Result<OrderAck>& ack);
    // The broker's verdict; nothing is added while it is still unconfirmed.
    void record_verdict(const Verdict& verdict);

    // Outcomes the journal could not take after the request left (the next reconciliation
    // fills them in), as lines for the user.
    const std::vector<std::string>& warnings() const { return warnings_; }
    ActionId id() const { return id_; }

private:
    JournaledAction(std::shared_ptr<Journal> journal, ActionId id)
        : journal_(std::move(journal)), id_(id) {}
    void record(const ActionOutcome& outcome);

    std::shared_ptr<Journal> journal_;
    ActionId id_ = 0;
    std::vector<std::string> warnings_;
};

// Records an action that was refused before it could be journaled as begun (the preview's
// check), so that the journal shows it; false when the journal could not take it.
bool record_refusal(const Safeguards& safeguards, std::string_view broker,
                    const std::string& account, const ActionRecord& record,
                    const RiskRefusal& refusal);

// Records the fills an Orders event reports (the journal keeps each fill once, however many
// processes saw it); other events are ignored. False when the journal failed.
bool record_fills(Journal& journal, std::string_view broker, const BrokerEvent& event);

// Resolves the account's open journal actions against the broker's orders as a fresh
// connection shows them (plus the fills it reports since the oldest of them), recording what
// was found; returns the lines that say so ("order 9001 (BUY 10 AAPL): filled 10 at 190.5").
Result<std::vector<std::string>> reconcile_journal(Journal& journal, const BrokerHandle& handle,
                                                   const AppState& state);

}  // namespace tarnwick::trading
