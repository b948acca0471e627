#include "trading/execution.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarnwick::trading {

namespace {

using Clock = std::chrono::steady_clock;

// How often a broker whose events carry single orders is asked for its pending orders.
constexpr auto kPendingPollPeriod = std::chrono::seconds(1);
// How long a rejection without its reason waits for the message that carries it.
constexpr auto kRejectionReasonWait = std::chrono::milliseconds(500);

bool is_client_error(const Error& error) {
    return error.status() && *error.status() >= 400 && *error.status() < 500;
}

// A cancel on a broker whose events carry single orders cannot see the order leave the
// list: the list is fetched while waiting.
bool polls_pending(const BrokerHandle& handle, const Expectation& expected) {
    return expected.action == Expectation::Action::cancel &&
           handle.capabilities().order_events == Capabilities::OrderEvents::single_orders;
}

// Fills the stream reports while an action is followed go to the journal as they come.
struct FillRecorder {
    Journal* journal = nullptr;
    std::string_view broker;
    void operator()(const BrokerEvent& event) const {
        if (journal) record_fills(*journal, broker, event);
    }
};

Verdict follow(const BrokerHandle& handle, Receiver<BrokerEvent>& events,
               const Expectation& expected, Clock::time_point deadline, const FillRecorder& fills) {
    const bool poll = polls_pending(handle, expected);
    Verdict verdict;
    const auto take = [&](BrokerEvent&& event) {
        fills(event);
        verdict = observe(expected, std::move(verdict), event);
        return verdict.final ? Flow::Stop : Flow::Continue;
    };
    for (;;) {
        const auto next_poll = Clock::now() + kPendingPollPeriod;
        const auto end =
            events.receive_until(poll ? std::min(deadline, next_poll) : deadline, take);
        if (end != ReceiveEnd::Deadline) break;
        if (Clock::now() >= deadline) {
            // What the stream delivered while the request itself took the wait still counts.
            Receiver<BrokerEvent>::Batch queued;
            if (events.try_recv_all(queued)) {
                for (BrokerEvent& event : queued) {
                    if (take(std::move(event)) == Flow::Stop) break;
                }
            }
            break;
        }
        if (auto pending = handle.get_orders()) {
            verdict = observe_pending(expected, std::move(verdict), *pending);
            if (verdict.final) break;
        }
    }
    if (!verdict.final) return verdict;
    // What is already queued may still add to a final verdict. A rejection's reason can come
    // just behind the order's status (the same frame is put on the stream one event at a
    // time), so a rejection without one waits a moment for it.
    const bool awaiting_reason = verdict.outcome == Outcome::rejected && !verdict.reason;
    const auto reason_deadline =
        Clock::now() + (awaiting_reason ? kRejectionReasonWait : Clock::duration{});
    events.receive_until(reason_deadline, [&](BrokerEvent&& event) {
        fills(event);
        verdict = observe(expected, std::move(verdict), event);
        return verdict.outcome == Outcome::rejected && !verdict.reason ? Flow::Continue
                                                                       : Flow::Stop;
    });
    return verdict;
}

std::string account_list(const AppState& state) {
    std::string list;
    for (const Account& account : state.accounts) {
        list += (list.empty() ? "" : ", ") + account.id;
    }
    return list.empty() ? "none" : list;
}

}  // namespace

std::string unique_client_order_id(const BrokerHandle& handle, const AppState& state) {
    constexpr int kDraws = 64;
    std::string id = handle.new_client_order_id();
    for (int draw = 1; draw < kDraws; ++draw) {
        const bool taken = std::ranges::any_of(
            state.orders, [&](const Order& order) { return order.clientOrderId == id; });
        if (!taken) break;
        id = handle.new_client_order_id();
    }
    return id;
}

std::optional<std::string> missing_configured_account(const TradingPolicy& policy,
                                                      const AppState& state) {
    if (!policy.configured_account) return std::nullopt;
    if (state.current_account_id() == policy.configured_account) return std::nullopt;
    return fmt::format("the configured account {} is not available to this login (available: {})",
                       *policy.configured_account, account_list(state));
}

std::optional<Error> refusal_to_trade(const TradingPolicy& policy, const AppState& state) {
    if (auto missing = missing_configured_account(policy, state)) {
        return Error::invalid_input(std::move(*missing));
    }
    if (!state.current_account) return Error::invalid_input("no account is selected");
    const Account& account = *state.current_account;
    if (!policy.allow_live && account.paperMoney != true) {
        return Error::live_account_guard(account.id, account.paperMoney);
    }
    return std::nullopt;
}

int exit_status(Expectation::Action action, const ActionReport& report) {
    if (report.sent == ActionReport::Sent::no) {
        const bool refused =
            report.problem && (report.problem->kind() == Error::Kind::InvalidInput ||
                               report.problem->kind() == Error::Kind::LiveAccountGuard);
        return refused ? 2 : 1;
    }
    return exit_status(action, report.verdict);
}

ActionReport carry_out(const BrokerHandle& handle, AppState& state, Receiver<BrokerEvent>& events,
                       const TradingPolicy& policy, const Safeguards& safeguards, Dispatch dispatch,
                       std::chrono::milliseconds wait) {
    // The checks see every account change the stream has delivered so far.
    std::vector<BrokerEvent> queued;
    if (events.try_recv_all(queued)) {
        for (BrokerEvent& event : queued) state.apply(std::move(event));
    }
    ActionReport report;
    if (auto refusal = refusal_to_trade(policy, state)) {
        report.problem = std::move(refusal);
        return report;
    }
    const std::string account = state.current_account_id().value_or("");
    auto journaled = JournaledAction::begin(safeguards, handle.broker_name(), account,
                                            std::move(dispatch.record), state);
    if (!journaled) {
        report.problem = std::move(journaled.error());
        return report;
    }
    const auto deadline = Clock::now() + wait;
    auto ack = dispatch.send(handle, wait);
    journaled->record_send(ack);
    if (!ack) {
        Error& error = ack.error();
        if (error.delivery() == Error::Delivery::not_sent) {
            report.problem = std::move(error);
            report.warnings = journaled->warnings();
            return report;
        }
        if (is_client_error(error)) {
            // The platform answered that it would not take the request.
            report.sent = ActionReport::Sent::yes;
            report.verdict.outcome = Outcome::rejected;
            report.verdict.reason = error.text();
            report.verdict.final = true;
            report.warnings = journaled->warnings();
            return report;
        }
        report.sent = ActionReport::Sent::unknown;
        report.problem = std::move(error);
    } else {
        report.sent = ActionReport::Sent::yes;
        if (ack->order_id) dispatch.expected.order_id = ack->order_id;
    }
    const FillRecorder fills{safeguards.journal.get(), handle.broker_name()};
    report.verdict = follow(handle, events, dispatch.expected, deadline, fills);
    if (report.sent == ActionReport::Sent::unknown &&
        report.verdict.outcome == Outcome::unconfirmed) {
        report.verdict.outcome = Outcome::unknown;
    }
    journaled->record_verdict(report.verdict);
    report.warnings = journaled->warnings();
    return report;
}

}  // namespace tarnwick::trading
