// buy, sell, cancel and close: checked input, a preview, confirmation, the action carried out
// once through the trading layer, and what came of it.
#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "cli/commands/actions.hpp"
#include "cli/commands/command_table.hpp"
#include "cli/commands/kill_switch.hpp"
#include "cli/connect.hpp"
#include "connectors/connect.hpp"
#include "support/debug.hpp"
#include "support/text.hpp"
#include "trading/execution.hpp"
#include "trading/order_input.hpp"
#include "trading/position_actions.hpp"
#include "trading/preview.hpp"
#include "trading/verdict.hpp"

namespace tarnwick::cli {

namespace {

using namespace trading;
using namespace actions;

// ---- buy, sell ----

struct OrderArgs {
    // Filled in by the option parser as the command line is read, except for the side, which
    // add_order_command sets beforehand. Nothing in it is checked until run_order passes it to
    // parse_order.
    OrderInput order;
    ActionOptions action;
};

// The request must already have its client order id, and the state should hold the quote by now,
// because the value line is worked out from both the request and the state. That line is left out
// when no value can be given, and the pre-check is asked for only where the connector's
// capabilities include it.
std::string order_preview(const Live& live, const OrderRequest& request) {
    std::string preview = "Order:    " + describe(request) + "\n" + account_line(live);
    preview += "Client order id: " + request.client_order_id + "\n";
    if (auto value = describe_value(request, live.session.state)) {
        preview += "Value:    " + *value + "\n";
    }
    if (live.session.handle->capabilities().pre_check) {
        preview += "Pre-check: " + describe(live.session.handle->estimate(request)) + "\n";
    }
    return preview;
}

// How long an order waits for the quote its risk checks need (the price band, the value of an
// order without a price); without one it goes on as the limits say.
constexpr auto kRiskQuoteWait = std::chrono::milliseconds(1000);

// An order with a limit or stop price needs a quote only for the price band, and a band of 0 asks
// for none. An order without a price needs one only when a notional limit is set. With a band of 5
// and no notional limit, a limit order waits and a market order does not.
bool needs_quote(const OrderRequest& request, const RiskConfig& limits) {
    const bool priced = request.limit_price || request.stop_price;
    return priced ? limits.price_band_percent > 0 : limits.max_order_notional.has_value();
}

// Subscribes the order's symbol and applies what the stream brings (every event, so that no
// account change is lost) until the side of the quote the order trades against is known.
void await_market(Live& live, const OrderRequest& request) {
    AppState& state = live.session.state;
    // Looks the quote up afresh on each call, since applying an event can add or change it. A buy
    // counts only the ask and a sell only the bid, so a quote with just a bid leaves a buy
    // waiting.
    const auto known = [&] {
        const auto quote = state.quotes.find(request.symbol);
        if (quote == state.quotes.end()) return false;
        return (request.side == Side::buy ? quote->second.ask : quote->second.bid).has_value();
    };
    if (known() || !needs_quote(request, live.safeguards.limits)) return;
    // A failed subscription does not stop the order: the function returns without a quote, just as
    // it does when the wait runs out.
    if (!live.session.handle->subscribe_quotes({request.symbol})) return;
    live.events.receive_until(std::chrono::steady_clock::now() + kRiskQuoteWait,
                              [&](BrokerEvent&& event) {
                                  // The event is moved into the state first and must not be read
                                  // afterwards; known() then judges by the updated state, whatever
                                  // kind of event it was.
                                  state.apply(std::move(event));
                                  return known() ? Flow::Stop : Flow::Continue;
                              });
}

// Everything that can be judged without a connection comes first: the order, the wait, the
// configuration, what the broker type supports and whether the options call for a refusal. Only
// then does go_live connect. The finished request next feeds the preview, the expected outcome,
// the record and the send function, which carry_out takes over together.
int run_order(const GlobalOptions& options, const OrderArgs& args) {
    auto ticket = parse_order(args.order);
    if (!ticket) return input_error(ticket.error().display());
    const auto wait = parse_wait(args.action.wait, kDefaultVerdictWait);
    if (!wait) return input_error(wait.error().display());
    const auto config = load_config(options.config_path);
    if (!config) return kExitFailure;
    // The capabilities are looked up by broker type alone, so an order the connector cannot take
    // ends as an input error before any connection is made.
    if (auto supported =
            check_supported(*ticket, connectors::capabilities(config->broker.broker_type));
        !supported) {
        return input_error(supported.error().display());
    }
    if (must_refuse(args.action)) {
        return refuse(options, "Order:    " + describe(*ticket) + "\n");
    }
    // go_live writes the exit code here when it yields no session, so the caller returns this
    // value rather than one of its own.
    int status = kExitFailure;
    auto live = go_live(options, *config, status);
    if (!live) return status;

    // The ticket is moved from here and must not be used below this line.
    OrderRequest request = std::move(*ticket);
    // The id and the account have to be set before the steps below, because the preview, the
    // expectation, the record and the send function each take them from this request. The id is
    // drawn from the live handle and state, so it cannot be made before go_live.
    request.client_order_id = unique_client_order_id(*live->session.handle, live->session.state);
    request.account_id = live->session.state.current_account_id();
    // Comes before the preview so that a quote arriving in time is already in the state when the
    // order's value is described.
    await_market(*live, request);
    Action action;
    action.preview = order_preview(*live, request);
    action.question = "Send this order?";
    action.dispatch.expected = expect(Expectation::Action::place, *live, request.symbol);
    action.dispatch.expected.market = request.type == OrderType::market;
    action.dispatch.expected.client_order_id = request.client_order_id;
    action.dispatch.record = order_record(
        args.order.side == Side::buy ? ActionKind::buy : ActionKind::sell, request, action.preview);
    action.dispatch.record.price_increment =
        price_increment_for(*live->session.handle, live->session.state, request);
    // Captures the request by value, as the action is moved away into carry_out. Each call works
    // on its own copy and sets the answer limit there, so the captured request stays as it was
    // previewed.
    action.dispatch.send = [request](const BrokerHandle& handle, std::chrono::milliseconds limit) {
        OrderRequest bounded = request;
        bounded.answer_limit = limit;
        return handle.place(bounded);
    };
    return carry_out(*live, options, args.action, *wait, std::move(action));
}

// The parser writes into args through the references bound below, and the handler reads them when
// the command runs. Both happen after this function has returned, so the handler's shared pointer
// keeps args alive. Each call makes its own args, so buy and sell share nothing.
void add_order_command(CommandTable& table, Side side) {
    auto args = std::make_shared<OrderArgs>();
    args->order.side = side;
    const bool buy = side == Side::buy;
    CLI::App& command = table.add(
        buy ? "buy" : "sell",
        buy ? "Buy: a market order, or limit (--limit), stop (--stop) or stop limit (both)"
            : "Sell: a market order, or limit (--limit), stop (--stop) or stop limit (both)",
        [args](const GlobalOptions& options) { return run_order(options, *args); });
    command.add_option("SYMBOL", args->order.symbol, "Symbol")->required();
    command.add_option("QUANTITY", args->order.quantity, "Quantity, above zero")->required();
    command.add_option("--limit", args->order.limit, "Limit price")->option_text("PRICE");
    command.add_option("--stop", args->order.stop, "Stop price")->option_text("PRICE");
    command.add_option("--tif", args->order.tif, "Time in force: day (default), gtc or ioc")
        ->option_text("TIF");
    add_action_options(command, args->action);
    add_duplicate_option(command, args->action);
}

// ---- cancel ----

struct CancelArgs {
    std::optional<std::string> order_id;  // with --all: the symbol, if any
    bool all = false;
    ActionOptions action;
};

int run_cancel(const GlobalOptions& options, const CancelArgs& args) {
    // Has to come before the check for a missing id, since --all is valid with no argument; here
    // the optional argument is passed on as a symbol.
    if (args.all) return run_cancel_all(options, args.order_id, args.action);
    if (!args.order_id) {
        return input_error("cancel needs an ORDER_ID, or --all [SYMBOL] for every working order");
    }
    const std::string& order_id = *args.order_id;
    int status = kExitFailure;
    const auto checked = check_action(options, "order id", order_id, args.action, status);
    if (!checked) return status;
    if (must_refuse(args.action)) return refuse(options, "Cancel:   order " + order_id + "\n");
    auto live = go_live(options, checked->config, status);
    if (!live) return status;

    const AppState& state = live->session.state;
    // The order is looked up in the state of the live session, so an id that cannot be planned for
    // ends here with nothing sent. When no account is current, an empty account id is passed.
    auto plan = plan_cancel(state.orders, order_id, state.current_account_id().value_or(""),
                            live->session.handle->capabilities());
    if (!plan) return not_planned(options, plan.error());
    return carry_out(*live, options, args.action, checked->wait_seconds,
                     cancel_action(*live, *plan));
}

void add_cancel_command(CommandTable& table) {
    auto args = std::make_shared<CancelArgs>();
    CLI::App& command = table.add(
        "cancel",
        "Cancel a pending order (its id as orders --json shows it), or with --all every working "
        "order (of a symbol, when one is given)",
        [args](const GlobalOptions& options) { return run_cancel(options, *args); });
    // Not marked as required, because --all may stand alone; run_cancel reports a missing id
    // itself.
    command.add_option("ORDER_ID", args->order_id, "Order id (with --all: a symbol, optional)");
    command.add_flag("--all", args->all, "Cancel every working order of the account");
    add_action_options(command, args->action);
}

// ---- close ----

struct CloseArgs {
    std::string symbol;
    bool half = false;
    bool cancel_orders = false;
    ActionOptions action;
};

std::string close_preview(const Live& live, const CloseArgs& args, const ClosePlan& plan,
                          const std::vector<Order>& armed) {
    std::string preview = close_line(plan, args.half) + account_line(live);
    if (!plan.client_order_id.empty()) {
        preview += "Client order id: " + plan.client_order_id + "\n";
    }
    preview += armed_orders_lines(armed, args.symbol, args.cancel_orders);
    return preview;
}

// Plans the close from the positions of the live session, then takes one of two paths. With
// --cancel-orders and working orders in the symbol, it asks first, cancels them and then sends the
// close; otherwise carry_out handles the preview and the question as for the other commands.
int run_close(const GlobalOptions& options, const CloseArgs& args) {
    int status = kExitFailure;
    const auto checked = check_action(options, "symbol", args.symbol, args.action, status);
    if (!checked) return status;
    if (must_refuse(args.action)) {
        return refuse(options, fmt::format("Close:    {} the position in {}\n",
                                           args.half ? "half of" : "all of", args.symbol));
    }
    auto live = go_live(options, checked->config, status);
    if (!live) return status;

    const BrokerHandle& handle = *live->session.handle;
    auto plan =
        plan_close(live->session.state.positions, args.symbol, args.half, handle.capabilities());
    if (!plan) return not_planned(options, plan.error());
    // Set before close_action and close_preview read the plan, so both see the same id.
    plan->client_order_id = unique_client_order_id(handle, live->session.state);
    // One list serves the preview, the choice of question and the cancelling, so the orders
    // cancelled are those the user was shown.
    const std::vector<Order> armed = working_orders_in(live->session.state, args.symbol);

    Action action = close_action(*live, *plan);
    action.preview = close_preview(*live, args, *plan, armed);
    action.question = armed.empty() || !args.cancel_orders
                          ? "Close this position?"
                          : "Cancel these orders and close this position?";
    // The question is asked here rather than left to carry_out, because the cancellations already
    // act on the account and must not start before the answer.
    if (args.cancel_orders && !armed.empty()) {
        std::cerr << escape_controls_in_lines(action.preview);
        if (!confirmed(args.action, action.question)) {
            return not_sent(options, "Not sent: not confirmed.", kExitUsage);
        }
        // If this step does not succeed the close is not sent, though some of the orders may
        // already have been cancelled by then.
        if (!cancel_each(*live, options, armed, checked->wait_seconds, /*preparatory=*/true)) {
            return not_sent(options, "Not sent: the close waits until its orders are cancelled.",
                            kExitFailure);
        }
        // The user has already seen the preview and agreed, so carry_out gets a copy of the
        // options with yes set and an empty preview, which avoids showing and asking twice.
        ActionOptions answered = args.action;
        answered.yes = true;
        action.preview.clear();
        return carry_out(*live, options, answered, checked->wait_seconds, std::move(action));
    }
    return carry_out(*live, options, args.action, checked->wait_seconds, std::move(action));
}

void add_close_command(CommandTable& table) {
    auto args = std::make_shared<CloseArgs>();
    CLI::App& command =
        table.add("close", "Close the open position in a symbol (--half: half of it)",
                  [args](const GlobalOptions& options) { return run_close(options, *args); });
    command.add_option("SYMBOL", args->symbol, "Symbol of the position")->required();
    command.add_flag("--half", args->half,
                     "Close half of the position (rounded down to a whole unit)");
    command.add_flag(
        "--cancel-orders", args->cancel_orders,
        "Cancel the working orders in the symbol first (each is named in the preview)");
    add_action_options(command, args->action);
    add_duplicate_option(command, args->action);
}

}  // namespace

void add_trading_commands(CommandTable& table) {
    add_order_command(table, Side::buy);
    add_order_command(table, Side::sell);
    add_cancel_command(table);
    add_close_command(table);
}

}  // namespace tarnwick::cli
