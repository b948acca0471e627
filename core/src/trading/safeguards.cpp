/*
 * Carries an action that moves money from its plan to a journaled result. A record builder turns
 * the plan into an ActionRecord, JournaledAction::begin screens it and commits its intent, and the
 * caller then sends the request and reports back through record_send and record_verdict. The
 * journal is both output and input: what is written here as intents and outcomes is read back by
 * screen as recent orders and the halt. reconcile_journal later settles the actions still open
 * from the broker's orders and fills.
 */
#include "trading/safeguards.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/debug.hpp"
#include "trading/journal_request.hpp"

namespace tarnwick::trading {

namespace {

// A 4xx status is a definite no from the platform, so record_send may call the order rejected.
// Without a status, or with a 5xx, the request may still have been carried out.
bool is_client_error(const Error& error) {
    return error.status() && *error.status() >= 400 && *error.status() < 500;
}

// A missing key, a null and a string all give nullopt, so a market order's absent limit price
// simply stays absent.
std::optional<double> json_number(const nlohmann::json& request, const char* key) {
    const auto found = request.find(key);
    if (found == request.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

// An order the journal holds, as the risk gate counts it: only a request that carries a
// side and a quantity is an order (a cancel, a close by position code are not).
std::optional<RecentAction> recent_order(const JournalEntry& entry) {
    // Refused and unsent actions reached no broker, so they must not use up the order rate or make
    // a retry look like a duplicate. An action in the unknown state still counts, because it may
    // have been carried out.
    const auto state = entry.state();
    if (state == ActionState::refused || state == ActionState::not_sent) return std::nullopt;
    // Exceptions are off: text that does not parse gives a discarded value, which fails the object
    // test below and drops the entry instead of throwing.
    const auto request = nlohmann::json::parse(entry.intent.request_json, nullptr, false);
    if (!request.is_object()) return std::nullopt;
    const auto side = request.find("side");
    const auto quantity = json_number(request, "quantity");
    if (side == request.end() || !side->is_string() || !quantity) return std::nullopt;
    RecentAction recent;
    recent.time_ms = entry.intent.time_ms;
    recent.symbol = entry.intent.symbol;
    // The stored side is text: "SELL" becomes a sell and other text a buy.
    recent.side = side->get<std::string>() == "SELL" ? Side::sell : Side::buy;
    recent.quantity = *quantity;
    recent.limit_price = json_number(request, "limit_price");
    recent.stop_price = json_number(request, "stop_price");
    return recent;
}

// The reason is the one open_safeguards kept; a Safeguards that was never opened has none and
// reads "not opened".
Error journal_missing(const Safeguards& safeguards) {
    return Error::config(fmt::format(
        "the trade journal is not available ({}): trading without a record is refused",
        safeguards.journal_problem.empty() ? "not opened" : safeguards.journal_problem));
}

// The time is taken here, when the intent is written, not when the record was built. recent_order
// later reads it back as the time of sending, so it feeds the order rate and the duplicate window.
ActionIntent intent_of(std::string_view broker, const std::string& account,
                       const ActionRecord& record) {
    ActionIntent intent;
    intent.time_ms = journal_now_ms();
    intent.broker = std::string(broker);
    intent.account = account;
    intent.kind = record.kind;
    intent.symbol = record.symbol;
    intent.client_order_id = record.client_order_id;
    intent.order_id = record.target_order_id;
    intent.request_json = record.request_json;
    intent.preview = record.preview;
    return intent;
}

// Stamps the current time; the order id and the fill figures stay absent until the caller sets
// them.
ActionOutcome outcome(ActionState state, std::optional<std::string> reason = std::nullopt) {
    ActionOutcome result;
    result.time_ms = journal_now_ms();
    result.state = state;
    result.reason = std::move(reason);
    return result;
}

// "buy AAPL (client order id dx-1)", "cancel AAPL order 9001"
std::string action_name(const JournalEntry& entry) {
    // A cancel is named by the order it targets, as it has no client order id of its own. Without
    // a target it falls through to the plain kind and symbol.
    const ActionIntent& intent = entry.intent;
    std::string name = fmt::format("{} {}", kind_name(intent.kind), intent.symbol);
    if (is_cancel(intent.kind) && intent.order_id) return name + " order " + *intent.order_id;
    if (!intent.client_order_id.empty()) {
        name += " (client order id " + intent.client_order_id + ")";
    }
    return name;
}

// Builds a line such as "Journal: buy AAPL (client order id dx-1): <state>, order 9001, 10 filled
// at 190.5 (<reason>)", leaving out the parts the outcome lacks. A cancel skips the order part
// because action_name already gave it. The average price appears only together with a filled
// quantity.
std::string finding_line(const JournalEntry& entry, const ActionOutcome& found) {
    std::string line = fmt::format("Journal: {}: {}", action_name(entry), state_label(found.state));
    if (found.order_id && !is_cancel(entry.intent.kind)) line += ", order " + *found.order_id;
    if (found.filled_quantity) {
        line += fmt::format(", {} filled", debug::display_f64(*found.filled_quantity));
        if (found.average_price) line += " at " + debug::display_f64(*found.average_price);
    }
    if (found.reason) line += " (" + *found.reason + ")";
    return line;
}

}  // namespace

// Lets a front end stop early with the same error begin() would give for a missing journal.
std::optional<Error> journal_refusal(const Safeguards& safeguards) {
    if (safeguards.journal) return std::nullopt;
    return journal_missing(safeguards);
}

// price_increment and allow_duplicate keep their defaults here; a caller that has them must set
// them on the record before screen or begin reads it.
ActionRecord order_record(ActionKind kind, const OrderRequest& request, std::string preview) {
    ActionRecord record;
    record.kind = kind;
    record.symbol = request.symbol;
    record.client_order_id = request.client_order_id;
    record.request_json = request_json(request);
    record.preview = std::move(preview);
    record.order = request;
    return record;
}

// Two ids are kept on purpose: the request carries the plan's cancel_id, while the journal targets
// the order's own orderId when it has one, falling back to cancel_id. `order` stays unset, which
// is what makes screen let the cancel through.
ActionRecord cancel_record(ActionKind kind, const std::string& account_id, const CancelPlan& plan,
                           std::string preview) {
    CancelRequest request;
    request.account_id = account_id;
    request.order_id = plan.cancel_id;
    ActionRecord record;
    record.kind = kind;
    record.symbol = plan.order.instrument.value_or("");
    record.target_order_id = plan.order.orderId.value_or(plan.cancel_id);
    record.request_json = request_json(request);
    record.preview = std::move(preview);
    return record;
}

ActionRecord close_record(ActionKind kind, const ClosePlan& plan, std::string preview) {
    ActionRecord record;
    record.kind = kind;
    record.symbol = plan.symbol;
    record.client_order_id = plan.client_order_id;
    record.request_json = request_json(plan);
    record.preview = std::move(preview);
    // Only a close sent as an order fills `order`, and that alone sends it through check_risk; a
    // close by position code leaves it empty. The plan's client order id is copied onto the order
    // so that the screened order and the journal entry carry the same one.
    if (const auto* by_order = std::get_if<CloseByOrder>(&plan.how)) {
        record.order = by_order->request;
        record.order->client_order_id = plan.client_order_id;
    }
    return record;
}

// Does not fail as a call: a bad path or a journal that will not open leaves `journal` null with
// the reason beside it. The limits are set first, so screen can still judge a preview without a
// journal.
Safeguards open_safeguards(const Config& config) {
    Safeguards safeguards;
    safeguards.limits = config.risk;
    auto path = journal_path(config.journal);
    if (!path) {
        safeguards.journal_problem = path.error().display();
        return safeguards;
    }
    auto journal = Journal::open(*path);
    if (!journal) {
        safeguards.journal_problem = journal.error().display();
        return safeguards;
    }
    safeguards.journal = std::make_shared<Journal>(std::move(*journal));
    return safeguards;
}

// Reads but does not write, so a preview may call it as often as it likes; begin calls it again on
// the state at sending time. The halt is looked up before the order is examined because actions
// without an order need it for their note.
RiskDecision screen(const Safeguards& safeguards, std::string_view broker,
                    const ActionRecord& record, const AppState& state) {
    RiskContext context;
    context.now_ms = journal_now_ms();
    context.price_increment = record.price_increment;
    context.allow_duplicate = record.allow_duplicate;
    if (safeguards.journal) {
        if (auto halt = safeguards.journal->halted(); halt && *halt) {
            context.halted_since_ms = (*halt)->since_ms;
        }
    }
    if (!record.order) {
        // A cancel or a close by position code only ever takes risk away.
        if (!context.halted_since_ms) return RiskGo{};
        return RiskGo{{"trading is halted; this action goes because it only takes risk away"}};
    }
    const std::string account = state.current_account_id().value_or("");
    if (safeguards.journal) {
        // The start of the lookback in epoch milliseconds: at 1000000 with a lookback of 60000,
        // entries are asked for from 940000 on. A shorter reach would hide orders that the rate or
        // the duplicate window must count.
        const auto since = context.now_ms - risk_lookback(safeguards.limits).count();
        if (auto recent = safeguards.journal->recent_actions(broker, account, since)) {
            for (const JournalEntry& entry : *recent) {
                // Cancels and closes by position code come back as nullopt here and do not count
                // as orders.
                if (auto order = recent_order(entry)) context.recent.push_back(std::move(*order));
            }
        }
    }
    return check_risk(*record.order, safeguards.limits, state, context);
}

// The state's list is tried first because it costs no request. An order without a limit or stop
// price has nothing to compare with an increment, so the broker is not asked for it.
std::optional<double> price_increment_for(const BrokerHandle& handle, const AppState& state,
                                          const OrderRequest& order) {
    if (auto known = known_price_increment(state, order.symbol)) return known;
    if (!order.limit_price && !order.stop_price) return std::nullopt;
    auto instrument = handle.get_instrument_info(order.symbol);
    // Written as "not greater than zero" so that NaN is dropped along with zero and negative
    // values; an increment has to be positive to measure a price against.
    if (!instrument || !instrument->priceIncrement || !(*instrument->priceIncrement > 0)) {
        return std::nullopt;
    }
    return instrument->priceIncrement;
}

// The order of steps is the guarantee: journal present, gate passed, intent written, and only then
// an object the caller can send under. If the process dies after the write, the intent is already
// there for reconcile_journal to look at. A refusal is journaled too, through record_refusal, but
// comes back as an error.
Result<JournaledAction> JournaledAction::begin(const Safeguards& safeguards,
                                               std::string_view broker, const std::string& account,
                                               ActionRecord record, const AppState& state) {
    if (!safeguards.journal) return std::unexpected(journal_missing(safeguards));
    const RiskDecision decision = screen(safeguards, broker, record, state);
    if (!decision) {
        // The refusal is on record whether or not the journal takes it: nothing goes out.
        record_refusal(safeguards, broker, account, record, decision.error());
        return std::unexpected(refusal_error(decision.error()));
    }
    auto id = safeguards.journal->record_intent(intent_of(broker, account, record));
    if (!id) {
        return std::unexpected(Error::config("the trade journal could not record the action (" +
                                             id.error().display() +
                                             "): trading without a record is refused"));
    }
    // The action shares ownership of the journal, so outcomes can still be written after the
    // Safeguards it came from is gone.
    return JournaledAction(safeguards.journal, *id);
}

// A failed write becomes a warning, not an error: the request may already have left, and an error
// here could be read as "not sent" and lead to a second order.
void JournaledAction::record(const ActionOutcome& outcome) {
    if (auto done = journal_->record_outcome(id_, outcome); !done) {
        warnings_.push_back(fmt::format("Warning: the trade journal could not record \"{}\": {}",
                                        state_label(outcome.state), done.error().display()));
    }
}

// The tests run from certain to uncertain. An error known not to have left is not_sent whatever
// else it holds; after that a 422 is rejected, while a 503 or a lost connection is unknown,
// because the order may exist at the broker.
void JournaledAction::record_send(const Result<OrderAck>& ack) {
    if (ack) {
        ActionOutcome sent = outcome(ActionState::sent);
        sent.order_id = ack->order_id;
        return record(sent);
    }
    const Error& error = ack.error();
    if (error.delivery() == Error::Delivery::not_sent) {
        return record(outcome(ActionState::not_sent, error.display()));
    }
    if (is_client_error(error)) return record(outcome(ActionState::rejected, error.text()));
    record(outcome(ActionState::unknown, error.display()));
}

void JournaledAction::record_verdict(const Verdict& verdict) {
    ActionOutcome result = outcome(ActionState::sent);
    if (verdict.order) {
        result.order_id = verdict.order->orderId;
        // A zero fill is left out, so that having filled_quantity means something really filled.
        // The working case below relies on this: 3 filled gives partially_filled, 0 gives working.
        // A cancelled order keeps the part that filled before it was cancelled.
        if (verdict.order->filledQuantity && *verdict.order->filledQuantity > 0) {
            result.filled_quantity = verdict.order->filledQuantity;
            result.average_price = verdict.order->averagePrice;
        }
    }
    switch (verdict.outcome) {
        case Outcome::working:
            result.state =
                result.filled_quantity ? ActionState::partially_filled : ActionState::working;
            break;
        case Outcome::filled:
            result.state = ActionState::filled;
            break;
        case Outcome::rejected:
            result.state = ActionState::rejected;
            result.reason = verdict.reason;
            break;
        case Outcome::cancelled:
            result.state = ActionState::cancelled;
            break;
        case Outcome::closed:
            result.state = ActionState::closed;
            break;
        case Outcome::unconfirmed:
        case Outcome::unknown:
            // Already recorded as sent or unknown; reconciliation resolves it.
            return;
    }
    record(result);
}

// Writes an intent and at once a refused outcome for it. That outcome makes recent_order skip the
// entry, so a refused order does not count against the next one.
bool record_refusal(const Safeguards& safeguards, std::string_view broker,
                    const std::string& account, const ActionRecord& record,
                    const RiskRefusal& refusal) {
    if (!safeguards.journal) return false;
    auto id = safeguards.journal->record_intent(intent_of(broker, account, record));
    if (!id) return false;
    return safeguards.journal->record_outcome(*id, outcome(ActionState::refused, refusal.text))
        .has_value();
}

// Returns true for events that are not orders, since nothing failed. One failed write does not
// stop the loop: the remaining orders are still tried and the result turns false.
bool record_fills(Journal& journal, std::string_view broker, const BrokerEvent& event) {
    const auto* orders = std::get_if<event::Orders>(&event);
    if (!orders) return true;
    bool recorded = true;
    for (const Order& order : orders->orders) {
        // Without an id, a price and a positive quantity there is no fill to describe; such orders
        // are skipped and do not count as a failure.
        if (!order.orderId || !order.filledQuantity || !(*order.filledQuantity > 0) ||
            !order.averagePrice) {
            continue;
        }
        FillReport fill;
        // The broker's fill time is preferred; the current time stands in when it sends none.
        fill.time_ms = order.lastFillTime.value_or(journal_now_ms());
        fill.broker = std::string(broker);
        fill.account = order.account.value_or(orders->account_id);
        fill.order_id = *order.orderId;
        fill.client_order_id = order.clientOrderId;
        fill.symbol = order.instrument;
        fill.filled_quantity = *order.filledQuantity;
        fill.average_price = *order.averagePrice;
        if (!journal.record_fill(fill)) recorded = false;
    }
    return recorded;
}

Result<std::vector<std::string>> reconcile_journal(Journal& journal, const BrokerHandle& handle,
                                                   const AppState& state) {
    const std::string account = state.current_account_id().value_or("");
    const std::string broker(handle.broker_name());
    auto open = journal.open_actions(broker, account);
    if (!open) return std::unexpected(open.error());
    // With nothing open the broker is not asked for its fills, and front() below needs a list with
    // at least one entry.
    if (open->empty()) return std::vector<std::string>{};
    BrokerOrderList listed;
    listed.orders = state.orders;
    listed.includes_final = handle.capabilities().order_list_keeps_final;
    listed.listed_at_ms = journal_now_ms();
    // What filled while nobody listened: a broker that lists only working orders reports it
    // among its executions.
    if (auto filled = handle.fills_since(open->front().intent.time_ms)) {
        merge_orders(listed.orders, *filled);
    }
    auto found = journal.reconcile(broker, account, listed);
    if (!found) return std::unexpected(found.error());
    std::vector<std::string> lines;
    for (const Reconciled& finding : *found) {
        // Findings carry only the action's id, so the entry is looked up in the list read before
        // reconciling to name it for the user. A finding outside that list gives no line.
        const auto entry = std::ranges::find(*open, finding.action, &JournalEntry::id);
        if (entry != open->end()) lines.push_back(finding_line(*entry, finding.outcome));
    }
    return lines;
}

}  // namespace tarnwick::trading
