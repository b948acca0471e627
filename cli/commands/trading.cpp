// buy, sell, cancel and close: checked input, a preview, confirmation, the action, and the
// broker's verdict from the event stream within a bounded wait.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>

#include "cli/commands/command_table.hpp"
#include "cli/connect.hpp"
#include "cli/json_output.hpp"
#include "connectors/connect.hpp"
#include "support/debug.hpp"
#include "support/safe_text.hpp"
#include "trading/confirmation.hpp"
#include "trading/order_input.hpp"
#include "trading/position_actions.hpp"
#include "trading/preview.hpp"
#include "trading/verdict.hpp"

namespace tarnwick::cli {

namespace {

using namespace trading;
using Clock = std::chrono::steady_clock;

constexpr double kDefaultVerdictWait = 10.0;
// How often a broker whose events carry single orders is asked for its pending orders.
constexpr auto kPendingPollPeriod = std::chrono::seconds(1);
// How long a rejection without its reason waits for the message that carries it.
constexpr auto kRejectionReasonWait = std::chrono::milliseconds(500);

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

// What one action sends and how its answer is recognised.
struct Action {
    Expectation expected;
    std::string preview;   // lines for standard error
    std::string question;  // asked on a terminal
    std::function<Result<OrderAck>(const BrokerHandle&)> send;
    // The broker's events carry single orders: its pending orders are fetched while waiting.
    bool poll_pending = false;
};

// The result when nothing was sent: the reason on standard error (and in the JSON document).
int not_sent(const GlobalOptions& options, const std::string& reason, int status) {
    std::cerr << escape_controls(reason) << "\n";
    if (options.json) std::cout << action_json(false, std::nullopt, std::nullopt, reason);
    return status;
}

// Without --yes and without a terminal to ask on, nothing is sent and nothing connects.
bool must_refuse(const ActionOptions& options) {
    return confirm_mode(options.yes, ::isatty(STDIN_FILENO)) == ConfirmMode::refuse;
}

// A refusal of the trading rules ("no open position in \"AAPL\"") as the sentence printed.
int not_planned(const GlobalOptions& options, const Error& refusal) {
    std::string sentence = refusal.text() + ".";
    if (!sentence.empty() && sentence.front() >= 'a' && sentence.front() <= 'z') {
        sentence.front() = static_cast<char>(sentence.front() - 'a' + 'A');
    }
    return not_sent(options, sentence, kExitFailure);
}

int refuse(const GlobalOptions& options, const std::string& preview) {
    std::cerr << escape_controls_in_lines(preview);
    return not_sent(options, std::string(kRefusal), kExitUsage);
}

void remember_orders(const BrokerEvent& event, std::set<std::string>& known) {
    if (const auto* orders = std::get_if<event::Orders>(&event)) {
        for (const Order& order : orders->orders) {
            for (auto& id : order_ids(order)) known.insert(std::move(id));
        }
    }
}

Verdict await_verdict(Receiver<BrokerEvent>& events, const BrokerHandle& handle,
                      const Action& action, double wait_seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(wait_seconds));
    auto next_poll = Clock::now() + kPendingPollPeriod;
    Verdict verdict;
    while (!verdict.final) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        const auto until = action.poll_pending ? std::min(deadline, next_poll) : deadline;
        auto received = events.recv_timeout(until - now);
        if (received) {
            verdict = observe(action.expected, std::move(verdict), *received);
        } else if (received.error() == RecvError::Disconnected) {
            std::cerr << "The event stream ended before the broker answered.\n";
            break;
        }
        if (action.poll_pending && !verdict.final && Clock::now() >= next_poll) {
            if (auto pending = handle.get_orders()) {
                verdict = observe_pending(action.expected, std::move(verdict), *pending);
            }
            next_poll = Clock::now() + kPendingPollPeriod;
        }
    }
    // What is already queued may still add to a final verdict. A rejection's reason can come
    // just behind the order's status (the same frame is put on the stream one event at a
    // time), so a rejection without one waits a moment for it.
    const auto reason_deadline = Clock::now() + kRejectionReasonWait;
    while (verdict.final) {
        const bool awaiting_reason = verdict.outcome == Outcome::rejected && !verdict.reason;
        const auto now = Clock::now();
        auto queued = awaiting_reason && now < reason_deadline
                          ? events.recv_timeout(reason_deadline - now)
                          : events.try_recv();
        if (!queued) break;
        verdict = observe(action.expected, std::move(verdict), *queued);
    }
    return verdict;
}

int carry_out(BrokerSession& session, const GlobalOptions& options,
              const ActionOptions& action_options, double wait_seconds, Action action) {
    std::cerr << escape_controls_in_lines(action.preview);
    if (confirm_mode(action_options.yes, ::isatty(STDIN_FILENO)) == ConfirmMode::ask &&
        !ask(action.question, std::cin, std::cerr)) {
        return not_sent(options, "Not sent: not confirmed.", kExitUsage);
    }
    auto started = std::move(*session.streamer).start();
    if (!started) {
        return not_sent(options,
                        "Not sent: failed to start the event stream: " + started.error().display(),
                        kExitFailure);
    }
    Receiver<BrokerEvent>& events = started->events;
    // Orders in events that are already queued existed before the send.
    for (const Order& order : session.state.orders) {
        for (auto& id : order_ids(order)) action.expected.known_ids.insert(std::move(id));
    }
    while (auto queued = events.try_recv()) remember_orders(*queued, action.expected.known_ids);

    auto answer = action.send(*session.handle);
    if (!answer) return not_sent(options, "Not sent: " + answer.error().display(), kExitFailure);

    const Verdict verdict = await_verdict(events, *session.handle, action, wait_seconds);
    const std::string line =
        escape_controls(verdict_line(verdict, wait_seconds, action.expected.symbol));
    if (options.json) {
        if (verdict.outcome == Outcome::unconfirmed) std::cerr << line << "\n";
        std::cout << action_json(true, outcome_name(verdict.outcome), verdict.order,
                                 verdict.reason);
    } else {
        std::cout << line << "\n";
    }
    session.handle->disconnect();
    return exit_status(action.expected.action, verdict);
}

Expectation expect(Expectation::Action what, const BrokerSession& session, std::string symbol) {
    Expectation expected;
    expected.action = what;
    expected.account_id = session.state.current_account_id().value_or("");
    expected.symbol = std::move(symbol);
    return expected;
}

std::string account_line(const BrokerSession& session) {
    return "Account:  " + describe(session.state.current_account) + "\n";
}

// ---- buy, sell ----

struct OrderArgs {
    Side side = Side::buy;
    std::string symbol;
    std::string quantity;
    std::optional<std::string> limit;
    std::optional<std::string> stop;
    std::optional<std::string> tif;
    ActionOptions action;
};

int run_order(const GlobalOptions& options, const OrderArgs& args) {
    const auto ticket =
        parse_order({args.side, args.symbol, args.quantity, args.limit, args.stop, args.tif});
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
    const std::string order_line = "Order:    " + describe(*ticket) + "\n";
    if (must_refuse(args.action)) return refuse(options, order_line);
    auto session = connect_session(*config);
    if (!session) return kExitFailure;

    Action action;
    action.preview = order_line + account_line(*session);
    if (session->handle->capabilities().pre_check) {
        action.preview += "Pre-check: " + describe(session->handle->estimate(*ticket)) + "\n";
    }
    action.question = "Send this order?";
    action.expected = expect(Expectation::Action::place, *session, ticket->symbol);
    action.expected.side = std::string(wire_name(ticket->side));
    action.expected.market = ticket->type == OrderType::market;
    action.send = [ticket = *ticket](const BrokerHandle& handle) { return handle.place(ticket); };
    return carry_out(*session, options, args.action, *wait, std::move(action));
}

void add_order_command(CommandTable& table, Side side) {
    auto args = std::make_shared<OrderArgs>();
    args->side = side;
    const bool buy = side == Side::buy;
    CLI::App& command = table.add(
        buy ? "buy" : "sell",
        buy ? "Buy: a market order, or limit (--limit), stop (--stop) or stop limit (both)"
            : "Sell: a market order, or limit (--limit), stop (--stop) or stop limit (both)",
        [args](const GlobalOptions& options) { return run_order(options, *args); });
    command.add_option("SYMBOL", args->symbol, "Symbol")->required();
    command.add_option("QUANTITY", args->quantity, "Quantity, above zero")->required();
    command.add_option("--limit", args->limit, "Limit price")->option_text("PRICE");
    command.add_option("--stop", args->stop, "Stop price")->option_text("PRICE");
    command.add_option("--tif", args->tif, "Time in force: day (default), gtc or ioc")
        ->option_text("TIF");
    add_action_options(command, args->action);
}

// ---- cancel ----

struct CancelArgs {
    std::string order_id;
    ActionOptions action;
};

int run_cancel(const GlobalOptions& options, const CancelArgs& args) {
    if (auto checked = check_identifier("order id", args.order_id); !checked) {
        return input_error(checked.error().display());
    }
    const auto wait = parse_wait(args.action.wait, kDefaultVerdictWait);
    if (!wait) return input_error(wait.error().display());
    const auto config = load_config(options.config_path);
    if (!config) return kExitFailure;
    if (must_refuse(args.action)) {
        return refuse(options, "Cancel:   order " + args.order_id + "\n");
    }
    auto session = connect_session(*config);
    if (!session) return kExitFailure;

    const Capabilities& capabilities = session->handle->capabilities();
    auto plan = plan_cancel(session->state.orders, args.order_id, capabilities);
    if (!plan) return not_planned(options, plan.error());
    const std::string account_id = session->state.current_account_id().value_or("");
    Action action;
    action.preview = "Cancel:   " + describe(plan->order) + "\n" + account_line(*session);
    action.question = "Cancel this order?";
    action.expected =
        expect(Expectation::Action::cancel, *session, plan->order.instrument.value_or(""));
    action.expected.target = plan->order;
    action.poll_pending = capabilities.order_events == Capabilities::OrderEvents::single_orders;
    action.send = [account_id, plan = *plan](const BrokerHandle& handle) {
        return send_cancel(handle, account_id, plan);
    };
    return carry_out(*session, options, args.action, *wait, std::move(action));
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
    ActionOptions action;
};

int run_close(const GlobalOptions& options, const CloseArgs& args) {
    if (auto checked = check_identifier("symbol", args.symbol); !checked) {
        return input_error(checked.error().display());
    }
    const auto wait = parse_wait(args.action.wait, kDefaultVerdictWait);
    if (!wait) return input_error(wait.error().display());
    const auto config = load_config(options.config_path);
    if (!config) return kExitFailure;
    if (must_refuse(args.action)) {
        return refuse(options, fmt::format("Close:    {} the position in {}\n",
                                           args.half ? "half of" : "all of", args.symbol));
    }
    auto session = connect_session(*config);
    if (!session) return kExitFailure;

    auto plan = plan_close(session->state.positions, args.symbol, args.half,
                           session->handle->capabilities());
    if (!plan) return not_planned(options, plan.error());
    const std::string held_text = fmt::format("{} {}", args.symbol, debug::display_f64(plan->held));

    Action action;
    action.question = "Close this position?";
    action.expected = expect(Expectation::Action::close, *session, args.symbol);
    action.expected.side = std::string(wire_name(plan->side));
    if (const auto* by_code = std::get_if<CloseByPositionCode>(&plan->how)) {
        action.preview = fmt::format("Close:    all of the position {} (position {})\n", held_text,
                                     by_code->position_code);
    } else {
        action.preview =
            fmt::format("Close:    {} of the position {} with {}\n", args.half ? "half" : "all",
                        held_text, describe(std::get<CloseByOrder>(plan->how).request));
    }
    action.send = [plan = *plan](const BrokerHandle& handle) { return send_close(handle, plan); };
    action.preview += account_line(*session);
    return carry_out(*session, options, args.action, *wait, std::move(action));
}

void add_close_command(CommandTable& table) {
    auto args = std::make_shared<CloseArgs>();
    CLI::App& command =
        table.add("close", "Close the open position in a symbol (--half: half of it)",
                  [args](const GlobalOptions& options) { return run_close(options, *args); });
    command.add_option("SYMBOL", args->symbol, "Symbol of the position")->required();
    command.add_flag("--half", args->half,
                     "Close half of the position (rounded down to a whole unit)");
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
