// buy, sell, cancel and close: checked input, a preview, confirmation, the action carried out
// once through the trading layer, and what came of it.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "cli/commands/command_table.hpp"
#include "cli/connect.hpp"
#include "cli/json_output.hpp"
#include "connectors/connect.hpp"
#include "support/debug.hpp"
#include "support/text.hpp"
#include "trading/confirmation.hpp"
#include "trading/execution.hpp"
#include "trading/order_input.hpp"
#include "trading/position_actions.hpp"
#include "trading/preview.hpp"
#include "trading/verdict.hpp"

namespace tarnwick::cli {

namespace {

using namespace trading;

constexpr double kDefaultVerdictWait = 10.0;

// Options shared by buy, sell, cancel and close.
struct ActionOptions {
    bool yes = false;
    std::optional<std::string> wait;
};

void add_action_options(CLI::App& command, ActionOptions& options) {
    command.add_flag("--yes", options.yes, "Send without asking for confirmation");
    command
        .add_option("--wait", options.wait, "Seconds to wait for the broker's verdict (default 10)")
        ->option_text("SECONDS");
}

// A connected session with its event stream running, as every action needs it.
struct Live {
    BrokerSession session;
    Receiver<BrokerEvent> events;
    TradingPolicy policy;
};

// What one action sends, how it is shown and how its answer is recognised.
struct Action {
    Dispatch dispatch;
    std::string preview;   // lines for standard error
    std::string question;  // asked on a terminal
};

// The result when nothing was sent: the reason on standard error (and in the JSON document).
int not_sent(const GlobalOptions& options, const std::string& reason, int status) {
    std::cerr << escape_controls(reason) << "\n";
    if (options.json) {
        std::cout << action_json(false, std::nullopt, std::nullopt, reason, std::nullopt);
    }
    return status;
}

// Without --yes and without a terminal to ask on, nothing is sent and nothing connects.
bool must_refuse(const ActionOptions& options) {
    return confirm_mode(options.yes, ::isatty(STDIN_FILENO)) == ConfirmMode::refuse;
}

// A refusal of the trading rules ("no open position in \"AAPL\"") as the sentence printed.
int not_planned(const GlobalOptions& options, const Error& refusal) {
    std::string sentence = refusal.text() + ".";
    sentence.front() = text::ascii_upper(sentence.front());
    return not_sent(options, sentence, kExitFailure);
}

int refuse(const GlobalOptions& options, const std::string& preview) {
    std::cerr << escape_controls_in_lines(preview);
    return not_sent(options, std::string(kRefusal), kExitUsage);
}

// "the configured account X is not available to this login (...); nothing sent"
std::string refusal_line(const Error& refusal) {
    std::string text =
        refusal.kind() == Error::Kind::InvalidInput ? refusal.text() : refusal.display();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text + "; nothing sent";
}

// Connects, starts the event stream and checks that trading is allowed on the connection;
// prints why not (and returns nothing) otherwise.
std::optional<Live> go_live(const GlobalOptions& options, const Config& config, int& status) {
    auto session = connect_session(config);
    if (!session) {
        status = kExitFailure;
        return std::nullopt;
    }
    auto started = std::move(*session->streamer).start();
    if (!started) {
        status = not_sent(
            options, "Not sent: failed to start the event stream: " + started.error().display(),
            kExitFailure);
        return std::nullopt;
    }
    Live live{std::move(*session), std::move(started->events),
              TradingPolicy{config.account.allow_live, config.account.id}};
    std::vector<BrokerEvent> queued;
    if (live.events.try_recv_all(queued)) {
        for (BrokerEvent& event : queued) live.session.state.apply(std::move(event));
    }
    if (auto refusal = refusal_to_trade(live.policy, live.session.state)) {
        status = not_sent(options, refusal_line(*refusal), kExitUsage);
        return std::nullopt;
    }
    return live;
}

// The line for standard output (or the JSON document) and the exit status. An action that
// prepares the one the command is for (a cancel before a close) reports on standard error
// when standard output carries JSON, so that the command prints one JSON document.
int report(const GlobalOptions& options, const Action& action, const ActionReport& outcome,
           double wait_seconds, bool preparatory = false) {
    const Expectation& expected = action.dispatch.expected;
    if (outcome.sent == ActionReport::Sent::no) {
        const std::string reason = outcome.problem->kind() == Error::Kind::InvalidInput ||
                                           outcome.problem->kind() == Error::Kind::LiveAccountGuard
                                       ? refusal_line(*outcome.problem)
                                       : "Not sent: " + outcome.problem->display();
        if (preparatory) {
            std::cerr << escape_controls(reason) << "\n";
            return exit_status(expected.action, outcome);
        }
        return not_sent(options, reason, exit_status(expected.action, outcome));
    }
    const std::optional<std::string> client_order_id =
        expected.client_order_id.empty() ? std::nullopt
                                         : std::optional<std::string>(expected.client_order_id);
    std::optional<std::string> problem;
    if (outcome.problem) problem = shown_text(outcome.problem->display());
    const std::string line = escape_controls(outcome_line(
        expected.action, outcome.verdict, problem, wait_seconds, expected.symbol, client_order_id));
    if (preparatory && options.json) {
        std::cerr << line << "\n";
    } else if (options.json) {
        if (outcome.verdict.outcome == Outcome::unconfirmed ||
            outcome.verdict.outcome == Outcome::unknown) {
            std::cerr << line << "\n";
        }
        const std::optional<bool> sent =
            outcome.sent == ActionReport::Sent::yes ? std::optional<bool>(true) : std::nullopt;
        std::cout << action_json(sent, outcome_name(outcome.verdict.outcome), outcome.verdict.order,
                                 outcome.verdict.reason ? outcome.verdict.reason : problem,
                                 client_order_id);
    } else {
        std::cout << line << "\n";
    }
    return exit_status(expected.action, outcome);
}

int carry_out(Live& live, const GlobalOptions& options, const ActionOptions& action_options,
              double wait_seconds, Action action) {
    std::cerr << escape_controls_in_lines(action.preview);
    if (confirm_mode(action_options.yes, ::isatty(STDIN_FILENO)) == ConfirmMode::ask) {
        // Keys typed while connecting are not an answer to a question not yet asked.
        discard_pending_input(STDIN_FILENO);
        if (!ask(action.question, std::cin, std::cerr)) {
            return not_sent(options, "Not sent: not confirmed.", kExitUsage);
        }
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(wait_seconds));
    const ActionReport outcome = trading::carry_out(
        *live.session.handle, live.session.state, live.events, live.policy, action.dispatch, wait);
    const int status = report(options, action, outcome, wait_seconds);
    live.session.handle->disconnect();
    return status;
}

Expectation expect(Expectation::Action what, const Live& live, std::string symbol) {
    Expectation expected;
    expected.action = what;
    expected.account_id = live.session.state.current_account_id().value_or("");
    expected.symbol = std::move(symbol);
    return expected;
}

std::string account_line(const Live& live) {
    return "Account:  " + describe(live.session.state.current_account) + "\n";
}

// What an action that names one identifier checks before anything connects: the identifier
// and the wait (exit 2), then the configuration (exit 1); `status` says which when nothing
// comes back.
struct CheckedAction {
    Config config;
    double wait_seconds = kDefaultVerdictWait;
};

std::optional<CheckedAction> check_action(const GlobalOptions& options, std::string_view what,
                                          const std::string& identifier,
                                          const ActionOptions& action, int& status) {
    if (auto checked = check_identifier(what, identifier); !checked) {
        status = input_error(checked.error().display());
        return std::nullopt;
    }
    const auto wait = parse_wait(action.wait, kDefaultVerdictWait);
    if (!wait) {
        status = input_error(wait.error().display());
        return std::nullopt;
    }
    auto config = load_config(options.config_path);
    if (!config) {
        status = kExitFailure;
        return std::nullopt;
    }
    return CheckedAction{std::move(*config), *wait};
}

// ---- buy, sell ----

struct OrderArgs {
    OrderInput order;
    ActionOptions action;
};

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

int run_order(const GlobalOptions& options, const OrderArgs& args) {
    auto ticket = parse_order(args.order);
    if (!ticket) return input_error(ticket.error().display());
    const auto wait = parse_wait(args.action.wait, kDefaultVerdictWait);
    if (!wait) return input_error(wait.error().display());
    const auto config = load_config(options.config_path);
    if (!config) return kExitFailure;
    if (auto supported =
            check_supported(*ticket, connectors::capabilities(config->broker.broker_type));
        !supported) {
        return input_error(supported.error().display());
    }
    if (must_refuse(args.action)) {
        return refuse(options, "Order:    " + describe(*ticket) + "\n");
    }
    int status = kExitFailure;
    auto live = go_live(options, *config, status);
    if (!live) return status;

    OrderRequest request = std::move(*ticket);
    request.client_order_id = unique_client_order_id(*live->session.handle, live->session.state);
    request.account_id = live->session.state.current_account_id();
    Action action;
    action.preview = order_preview(*live, request);
    action.question = "Send this order?";
    action.dispatch.expected = expect(Expectation::Action::place, *live, request.symbol);
    action.dispatch.expected.market = request.type == OrderType::market;
    action.dispatch.expected.client_order_id = request.client_order_id;
    action.dispatch.send = [request](const BrokerHandle& handle, std::chrono::milliseconds limit) {
        OrderRequest bounded = request;
        bounded.answer_limit = limit;
        return handle.place(bounded);
    };
    return carry_out(*live, options, args.action, *wait, std::move(action));
}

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
}

// ---- cancel ----

struct CancelArgs {
    std::string order_id;
    ActionOptions action;
};

Action cancel_action(const Live& live, const CancelPlan& plan) {
    const std::string account_id = live.session.state.current_account_id().value_or("");
    Action action;
    action.preview = "Cancel:   " + describe(plan.order) + "\n" + account_line(live);
    action.question = "Cancel this order?";
    action.dispatch.expected =
        expect(Expectation::Action::cancel, live, plan.order.instrument.value_or(""));
    action.dispatch.expected.target = plan.order;
    action.dispatch.send = [account_id, plan](const BrokerHandle& handle,
                                              std::chrono::milliseconds limit) {
        return send_cancel(handle, account_id, plan, limit);
    };
    return action;
}

int run_cancel(const GlobalOptions& options, const CancelArgs& args) {
    int status = kExitFailure;
    const auto checked = check_action(options, "order id", args.order_id, args.action, status);
    if (!checked) return status;
    if (must_refuse(args.action)) {
        return refuse(options, "Cancel:   order " + args.order_id + "\n");
    }
    auto live = go_live(options, checked->config, status);
    if (!live) return status;

    const AppState& state = live->session.state;
    auto plan = plan_cancel(state.orders, args.order_id, state.current_account_id().value_or(""),
                            live->session.handle->capabilities());
    if (!plan) return not_planned(options, plan.error());
    return carry_out(*live, options, args.action, checked->wait_seconds,
                     cancel_action(*live, *plan));
}

void add_cancel_command(CommandTable& table) {
    auto args = std::make_shared<CancelArgs>();
    CLI::App& command =
        table.add("cancel", "Cancel a pending order (its id as orders --json shows it)",
                  [args](const GlobalOptions& options) { return run_cancel(options, *args); });
    command.add_option("ORDER_ID", args->order_id, "Order id")->required();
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
    const std::string held_text = fmt::format("{} {}", args.symbol, debug::display_f64(plan.held));
    std::string preview;
    if (const auto* by_code = std::get_if<CloseByPositionCode>(&plan.how)) {
        preview = fmt::format("Close:    all of the position {} (position {})\n", held_text,
                              by_code->position_code);
    } else {
        preview =
            fmt::format("Close:    {} of the position {} with {}\n", args.half ? "half" : "all",
                        held_text, describe(std::get<CloseByOrder>(plan.how).request));
    }
    preview += account_line(live);
    if (!plan.client_order_id.empty()) {
        preview += "Client order id: " + plan.client_order_id + "\n";
    }
    preview += armed_orders_lines(armed, args.symbol, args.cancel_orders);
    return preview;
}

// Cancels each working order in the symbol, each with its own verdict; false when one of
// them was not confirmed cancelled.
bool cancel_armed(Live& live, const GlobalOptions& options, const std::vector<Order>& armed,
                  double wait_seconds) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(wait_seconds));
    const AppState& state = live.session.state;
    for (const Order& order : armed) {
        auto plan = plan_cancel(state.orders, order.orderId.value_or(""),
                                state.current_account_id().value_or(""),
                                live.session.handle->capabilities());
        if (!plan) {
            std::cerr << escape_controls(plan.error().text()) << "\n";
            return false;
        }
        const Action action = cancel_action(live, *plan);
        std::cerr << escape_controls_in_lines(action.preview);
        const ActionReport outcome =
            trading::carry_out(*live.session.handle, live.session.state, live.events, live.policy,
                               action.dispatch, wait);
        if (report(options, action, outcome, wait_seconds, /*preparatory=*/true) != 0) return false;
    }
    return true;
}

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
    plan->client_order_id = unique_client_order_id(handle, live->session.state);
    const std::vector<Order> armed = working_orders_in(live->session.state, args.symbol);

    Action action;
    action.preview = close_preview(*live, args, *plan, armed);
    action.question = armed.empty() || !args.cancel_orders
                          ? "Close this position?"
                          : "Cancel these orders and close this position?";
    action.dispatch.expected = expect(Expectation::Action::close, *live, args.symbol);
    action.dispatch.expected.client_order_id = plan->client_order_id;
    action.dispatch.send = [plan = *plan](const BrokerHandle& handle,
                                          std::chrono::milliseconds limit) {
        return send_close(handle, plan, limit);
    };
    if (args.cancel_orders && !armed.empty()) {
        std::cerr << escape_controls_in_lines(action.preview);
        if (confirm_mode(args.action.yes, ::isatty(STDIN_FILENO)) == ConfirmMode::ask) {
            discard_pending_input(STDIN_FILENO);
            if (!ask(action.question, std::cin, std::cerr)) {
                return not_sent(options, "Not sent: not confirmed.", kExitUsage);
            }
        }
        if (!cancel_armed(*live, options, armed, checked->wait_seconds)) {
            return not_sent(options, "Not sent: the close waits until its orders are cancelled.",
                            kExitFailure);
        }
        ActionOptions confirmed = args.action;
        confirmed.yes = true;
        action.preview.clear();
        return carry_out(*live, options, confirmed, checked->wait_seconds, std::move(action));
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
}

}  // namespace

void add_trading_commands(CommandTable& table) {
    add_order_command(table, Side::buy);
    add_order_command(table, Side::sell);
    add_cancel_command(table);
    add_close_command(table);
}

}  // namespace tarnwick::cli
