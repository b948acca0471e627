/*
 * Cancelling all working orders and closing all positions follow the same path. The arguments are
 * checked, a refusal is given before any connection, go_live connects, and one Action per order or
 * position is planned from live->session.state. One preview and one question then cover the whole
 * batch, and carry_out_each sends the actions in list order. A plan that fails returns before the
 * question, so the batch is sent whole or not at all. Only flatten is registered as a subcommand
 * here; run_cancel_all is reached through the header.
 */
#include "cli/commands/kill_switch.hpp"

#include <fmt/format.h>

#include <iostream>
#include <memory>

#include "support/text.hpp"
#include "trading/preview.hpp"

namespace tarnwick::cli {

namespace {

using namespace trading;
using namespace actions;

// The worst of two exit statuses: an unknown outcome (3) over a failure (1) over done (0).
int worse(int a, int b) {
    // Status 3 ranks 3, 0 ranks 0 and any other value ranks 2, so the numeric order of the
    // statuses does not matter: worse(1, 3) gives 3, and worse(0, 1) gives 1. On equal rank the
    // first argument stays.
    const auto rank = [](int status) { return status == 3 ? 3 : status == 0 ? 0 : 2; };
    return rank(a) >= rank(b) ? a : b;
}

// Carries out each action in turn, after the preview and the one question were done.
int carry_out_each(Live& live, const GlobalOptions& options, std::vector<Action> each,
                   double wait_seconds) {
    // An empty list leaves this at 0.
    int status = 0;
    for (Action& action : each) {
        // A failed or unknown outcome does not stop the loop, so the remaining actions are still
        // sent. Reports of 0, 3 and 1 fold to 0, then 3, then 3.
        const ActionReport outcome = send(live, action.dispatch, wait_seconds);
        status = worse(status, report(options, action, outcome, wait_seconds));
    }
    return status;
}

// ---- cancel --all ----

std::vector<Order> working_orders(const AppState& state, const std::optional<std::string>& symbol) {
    std::vector<Order> working;
    for (const Order& order : state.orders) {
        if (classify(order) != OrderState::working) continue;
        // Without a symbol this test never skips an order, so the working orders of every
        // instrument are taken.
        if (symbol && order.instrument != *symbol) continue;
        working.push_back(order);
    }
    return working;
}

}  // namespace

int run_cancel_all(const GlobalOptions& options, const std::optional<std::string>& symbol,
                   const ActionOptions& action_options) {
    // Starts as a failure, so an early return below reports one unless check_action or go_live
    // puts another status there.
    int status = kExitFailure;
    const auto checked = symbol ? check_action(options, "symbol", *symbol, action_options, status)
                                : check_action(options, action_options, status);
    if (!checked) return status;
    const std::string what = symbol ? "in " + *symbol : "of the account";
    // This comes before go_live, so a refusal opens no connection. The orders are not known yet,
    // which is why the text names them only in general terms.
    if (must_refuse(action_options)) {
        return refuse(options, "Cancel:   every working order " + what + "\n");
    }
    auto live = go_live(options, checked->config, status);
    if (!live) return status;

    const std::vector<Order> orders = working_orders(live->session.state, symbol);
    // Having nothing to cancel counts as success and asks no question.
    if (orders.empty()) {
        std::cerr << escape_controls("No working orders " + what + ".") << "\n";
        return 0;
    }
    std::string preview = fmt::format("Cancel:   the {} working order{} {}:\n", orders.size(),
                                      orders.size() == 1 ? "" : "s", what);
    std::vector<Action> cancels;
    const AppState& state = live->session.state;
    for (const Order& order : orders) {
        preview += "          " + describe(order) + "\n";
        auto plan = plan_cancel(state.orders, order.orderId.value_or(""),
                                state.current_account_id().value_or(""),
                                live->session.handle->capabilities());
        // One order that cannot be planned ends the command here, before the question, so the user
        // is never asked to confirm a list with an order left out.
        if (!plan) return not_planned(options, plan.error());
        cancels.push_back(cancel_action(*live, *plan, ActionKind::cancel_all));
    }
    std::cerr << escape_controls_in_lines(preview + account_line(*live));
    // A single answer covers every cancel in the list. Without it nothing reaches carry_out_each,
    // and the exit status is the usage one rather than a failure.
    if (!confirmed(action_options,
                   orders.size() == 1 ? "Cancel this order?" : "Cancel these orders?")) {
        return not_sent(options, "Not sent: not confirmed.", kExitUsage);
    }
    const int result = carry_out_each(*live, options, std::move(cancels), checked->wait_seconds);
    // The connection has to stay up until carry_out_each has returned, since each send goes
    // through live.
    live->session.handle->disconnect();
    return result;
}

namespace {

// ---- flatten ----

int run_flatten(const GlobalOptions& options, const ActionOptions& action_options) {
    int status = kExitFailure;
    const auto checked = check_action(options, action_options, status);
    if (!checked) return status;
    if (must_refuse(action_options)) {
        return refuse(options, "Flatten:  close every position of the account\n");
    }
    auto live = go_live(options, checked->config, status);
    if (!live) return status;

    const AppState& state = live->session.state;
    const BrokerHandle& handle = *live->session.handle;
    std::string preview;
    std::vector<Action> closes;
    std::vector<Order> armed;
    for (const Position& position : state.positions) {
        // A position without a symbol cannot be closed by name, and an absent quantity counts as
        // 0.0, so both are skipped. A quantity of -3 is not zero and is therefore kept.
        if (!position.symbol || position.quantity.value_or(0.0) == 0.0) continue;
        auto plan = plan_close(state.positions, *position.symbol, false, handle.capabilities());
        if (!plan) return not_planned(options, plan.error());
        // The id is set before the plan goes to close_line and close_action, so that the preview
        // and the action are both built from the plan that carries it.
        plan->client_order_id = unique_client_order_id(handle, state);
        preview += close_line(*plan, false);
        closes.push_back(close_action(*live, *plan, ActionKind::flatten));
        // The working orders in the symbols being closed are gathered for the preview only; the
        // list sent further down holds just the closes.
        for (Order& order : working_orders_in(state, *position.symbol)) armed.push_back(order);
    }
    // This tests the planned closes and not state.positions, so an account whose positions all
    // have quantity zero also ends here with status 0.
    if (closes.empty()) {
        std::cerr << "No open positions.\n";
        return 0;
    }
    preview += account_line(*live);
    if (!armed.empty()) preview += armed_orders_lines(armed, "those symbols", false);
    std::cerr << escape_controls_in_lines(preview);
    if (!confirmed(action_options,
                   closes.size() == 1 ? "Close this position?" : "Close all these positions?")) {
        return not_sent(options, "Not sent: not confirmed.", kExitUsage);
    }
    const int result = carry_out_each(*live, options, std::move(closes), checked->wait_seconds);
    live->session.handle->disconnect();
    return result;
}

}  // namespace

void add_kill_switch_commands(CommandTable& table) {
    // The parser fills these options after this function has returned. The shared pointer copied
    // into the callback keeps them alive until the command runs.
    auto options = std::make_shared<ActionOptions>();
    CLI::App& flatten =
        table.add("flatten", "Close every position of the account (one confirmation for all)",
                  [options](const GlobalOptions& global) { return run_flatten(global, *options); });
    add_action_options(flatten, *options);
}

}  // namespace tarnwick::cli
