/*
 * Turns a planned order, cancel or close into one guarded send and one reported result. A command
 * first runs check_action, which needs no connection, then go_live, which yields the Live that
 * holds session, events, policy and safeguards together. carry_out takes an Action through the
 * risk screen, the preview, the question, the send and the report, in that order. Previews,
 * questions and refusals go to standard error, so that standard output holds just the result line
 * or the JSON document. Failures before a Live exists come back as an empty optional with the exit
 * status in `status`.
 */
#include "cli/commands/actions.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <iostream>

#include "cli/connect.hpp"
#include "cli/json_output.hpp"
#include "support/debug.hpp"
#include "support/text.hpp"
#include "trading/confirmation.hpp"
#include "trading/order_input.hpp"
#include "trading/preview.hpp"

namespace tarnwick::cli::actions {

using namespace trading;

// The wait stays text here; check_action parses it, so that a bad number is reported through
// input_error with the usage status. The help text repeats the value of kDefaultVerdictWait, so
// change both together.
void add_action_options(CLI::App& command, ActionOptions& options) {
    command.add_flag("--yes", options.yes, "Send without asking for confirmation");
    command
        .add_option("--wait", options.wait, "Seconds to wait for the broker's verdict (default 10)")
        ->option_text("SECONDS");
}

// The flag takes effect in carry_out, which copies it into the action's record before the risk
// screen; cancel_each does not read it.
void add_duplicate_option(CLI::App& command, ActionOptions& options) {
    command.add_flag("--allow-duplicate", options.allow_duplicate,
                     "Send even when the same order went out within the risk limits' "
                     "duplicate window");
}

// The result when nothing was sent: the reason on standard error (and in the JSON document).
int not_sent(const GlobalOptions& options, const std::string& reason, int status) {
    // The reason goes to standard error in JSON mode too; the document on standard output then
    // says that nothing was sent.
    std::cerr << escape_controls(reason) << "\n";
    if (options.json) {
        std::cout << action_json(false, std::nullopt, std::nullopt, reason, std::nullopt);
    }
    return status;
}

// Without --yes and without a terminal to ask on, nothing is sent and nothing connects.
bool must_refuse(const ActionOptions& options) {
    // Decided by the same confirm_mode call as in confirmed, so the two agree as long as both pass
    // the same arguments.
    return confirm_mode(options.yes, ::isatty(STDIN_FILENO)) == ConfirmMode::refuse;
}

// A refusal of the trading rules ("no open position in \"AAPL\"") as the sentence printed.
int not_planned(const GlobalOptions& options, const Error& refusal) {
    // Appending the full stop first also means that front() has a character to work on when the
    // refusal's text is empty.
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
    // Invalid input is shown by its bare text, other kinds by their full display form.
    std::string text =
        refusal.kind() == Error::Kind::InvalidInput ? refusal.text() : refusal.display();
    // One closing full stop is dropped so that the ending joins the sentence: "Trading is off."
    // becomes "Trading is off; nothing sent".
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text + "; nothing sent";
}

// Connects, starts the event stream and checks that trading is allowed on the connection;
// prints why not (and returns nothing) otherwise.
std::optional<Live> go_live(const GlobalOptions& options, const Config& config, int& status) {
    // The journal comes before the connection: when it cannot be used, the broker is not contacted
    // at all.
    Safeguards safeguards = open_safeguards(config);
    if (auto refusal = journal_refusal(safeguards)) {
        status = not_sent(options, "Not sent: " + refusal->display(), kExitFailure);
        return std::nullopt;
    }
    // Only the status is set on failure; the message to the user is left to connect_session.
    auto session = connect_session(config);
    if (!session) {
        status = kExitFailure;
        return std::nullopt;
    }
    // start() is called on an rvalue and uses the streamer up; from here on, events arrive through
    // started->events.
    auto started = std::move(*session->streamer).start();
    if (!started) {
        status = not_sent(
            options, "Not sent: failed to start the event stream: " + started.error().display(),
            kExitFailure);
        return std::nullopt;
    }
    // Session, events and safeguards are moved into Live, so the checks below must go through
    // `live` and no longer through the local variables.
    Live live{std::move(*session), std::move(started->events),
              TradingPolicy{config.account.allow_live, config.account.id}, std::move(safeguards)};
    // Events that have come in since the start are applied first, because refusal_to_trade judges
    // the session state and would otherwise decide on an older picture of the account.
    std::vector<BrokerEvent> queued;
    if (live.events.try_recv_all(queued)) {
        for (BrokerEvent& event : queued) live.session.state.apply(std::move(event));
    }
    if (auto refusal = refusal_to_trade(live.policy, live.session.state)) {
        // A working connection on which trading is not allowed ends with the usage status, unlike
        // the failures to connect above.
        status = not_sent(options, refusal_line(*refusal), kExitUsage);
        return std::nullopt;
    }
    return live;
}

// The line for standard output (or the JSON document) and the exit status. An action that
// prepares the one the command is for (a cancel before a close) reports on standard error
// when standard output carries JSON, so that the command prints one JSON document.
int report(const GlobalOptions& options, const Action& action, const ActionReport& outcome,
           double wait_seconds, bool preparatory) {
    const Expectation& expected = action.dispatch.expected;
    // outcome.problem is dereferenced without a test in this branch, so a report with Sent::no
    // must carry a problem.
    if (outcome.sent == ActionReport::Sent::no) {
        const std::string reason = outcome.problem->kind() == Error::Kind::InvalidInput ||
                                           outcome.problem->kind() == Error::Kind::LiveAccountGuard
                                       ? refusal_line(*outcome.problem)
                                       : "Not sent: " + outcome.problem->display();
        // not_sent would print a JSON document; a preparatory action leaves that document to the
        // main action and writes just the line.
        if (preparatory) {
            std::cerr << escape_controls(reason) << "\n";
            return exit_status(expected.action, outcome);
        }
        return not_sent(options, reason, exit_status(expected.action, outcome));
    }
    const std::optional<std::string> client_order_id =
        expected.client_order_id.empty() ? std::nullopt
                                         : std::optional<std::string>(expected.client_order_id);
    // Kept apart from the verdict's own reason, since the JSON branch below chooses between the
    // two.
    std::optional<std::string> problem;
    if (outcome.problem) problem = shown_text(outcome.problem->display());
    const std::string line = escape_controls(outcome_line(
        expected.action, outcome.verdict, problem, wait_seconds, expected.symbol, client_order_id));
    if (preparatory && options.json) {
        std::cerr << line << "\n";
    } else if (options.json) {
        // The unclear outcomes are also put on standard error, so that a person sees them even
        // when a program consumes the JSON.
        if (outcome.verdict.outcome == Outcome::unconfirmed ||
            outcome.verdict.outcome == Outcome::unknown) {
            std::cerr << line << "\n";
        }
        // Sent::no has already returned above, so a value other than yes becomes an empty optional
        // and not false: the document does not claim that nothing went out.
        const std::optional<bool> sent =
            outcome.sent == ActionReport::Sent::yes ? std::optional<bool>(true) : std::nullopt;
        // The verdict's reason takes precedence; the local problem fills in only when there is
        // none.
        std::cout << action_json(sent, outcome_name(outcome.verdict.outcome), outcome.verdict.order,
                                 outcome.verdict.reason ? outcome.verdict.reason : problem,
                                 client_order_id);
    } else {
        std::cout << line << "\n";
    }
    return exit_status(expected.action, outcome);
}

bool confirmed(const ActionOptions& options, const std::string& question) {
    // Modes other than ask return true. With --yes no question is needed, and the refuse mode has
    // to be caught by must_refuse before a command gets this far.
    if (confirm_mode(options.yes, ::isatty(STDIN_FILENO)) != ConfirmMode::ask) return true;
    // Keys typed while connecting are not an answer to a question not yet asked.
    discard_pending_input(STDIN_FILENO);
    // The question is written to standard error, which keeps standard output free for the result.
    return ask(question, std::cin, std::cerr);
}

// `record` refers into action.dispatch, so what is set here is also what gets sent and journaled
// later. The preview goes into the record before screening, so that a refusal is recorded with the
// text the user saw.
std::optional<int> screen_preview(Live& live, const GlobalOptions& options, Action& action) {
    const std::string broker(live.session.handle->broker_name());
    const std::string account = live.session.state.current_account_id().value_or("");
    ActionRecord& record = action.dispatch.record;
    record.preview = action.preview;
    const RiskDecision decision = screen(live.safeguards, broker, record, live.session.state);
    if (!decision) {
        // carry_out prints the preview only after a passed screen, so a refused action has to show
        // its own here.
        std::cerr << escape_controls_in_lines(action.preview);
        record_refusal(live.safeguards, broker, account, record, decision.error());
        return not_sent(options, refusal_line(refusal_error(decision.error())), kExitUsage);
    }
    // Notes are added first and the record's preview is then copied again; without the second copy
    // the record would lack the notes shown to the user.
    for (const std::string& note : decision->notes) action.preview += "Note:     " + note + "\n";
    record.preview = action.preview;
    return std::nullopt;
}

ActionReport send(Live& live, const Dispatch& dispatch, double wait_seconds) {
    // Fractions survive down to the millisecond and the rest is cut off: 2.5 seconds give 2500 ms,
    // 1.2345 seconds give 1234 ms.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(wait_seconds));
    // The qualifier tells the trading layer's function from the carry_out below, which itself
    // calls send.
    ActionReport outcome = trading::carry_out(*live.session.handle, live.session.state, live.events,
                                              live.policy, live.safeguards, dispatch, wait);
    for (const std::string& warning : outcome.warnings) {
        std::cerr << escape_controls(warning) << "\n";
    }
    return outcome;
}

// The action is taken by value because screen_preview extends its preview; the caller's action
// stays as it was.
int carry_out(Live& live, const GlobalOptions& options, const ActionOptions& action_options,
              double wait_seconds, Action action) {
    // This must precede screen_preview, which hands the record to the risk screen.
    action.dispatch.record.allow_duplicate = action_options.allow_duplicate;
    if (auto refused = screen_preview(live, options, action)) return *refused;
    std::cerr << escape_controls_in_lines(action.preview);
    if (!confirmed(action_options, action.question)) {
        return not_sent(options, "Not sent: not confirmed.", kExitUsage);
    }
    const ActionReport outcome = send(live, action.dispatch, wait_seconds);
    // The result is printed and the status fixed before the connection is closed.
    const int status = report(options, action, outcome, wait_seconds);
    live.session.handle->disconnect();
    return status;
}

// Fills in what cancels and closes have in common; cancel_action then adds the target order and
// close_action the client order id.
Expectation expect(Expectation::Action what, const Live& live, std::string symbol) {
    Expectation expected;
    expected.action = what;
    expected.account_id = live.session.state.current_account_id().value_or("");
    expected.symbol = std::move(symbol);
    return expected;
}

// The label is padded to ten columns, like "Cancel:", "Close:" and "Note:", so that the values
// line up.
std::string account_line(const Live& live) {
    return "Account:  " + describe(live.session.state.current_account) + "\n";
}

std::optional<CheckedAction> check_action(const GlobalOptions& options, std::string_view what,
                                          const std::string& identifier,
                                          const ActionOptions& action, int& status) {
    if (auto checked = check_identifier(what, identifier); !checked) {
        status = input_error(checked.error().display());
        return std::nullopt;
    }
    return check_action(options, action, status);
}

// The wait is parsed before the configuration is loaded, so a bad --wait gives exit 2 even if the
// configuration is unreadable too.
std::optional<CheckedAction> check_action(const GlobalOptions& options, const ActionOptions& action,
                                          int& status) {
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

Action cancel_action(const Live& live, const CancelPlan& plan, ActionKind kind) {
    const std::string account_id = live.session.state.current_account_id().value_or("");
    Action action;
    action.preview = "Cancel:   " + describe(plan.order) + "\n" + account_line(live);
    // The record takes a copy of the preview, so the preview has to be finished before this call.
    action.dispatch.record = cancel_record(kind, account_id, plan, action.preview);
    action.question = "Cancel this order?";
    action.dispatch.expected =
        expect(Expectation::Action::cancel, live, plan.order.instrument.value_or(""));
    action.dispatch.expected.target = plan.order;
    // Account and plan are captured by value because the send runs later, when the caller's plan
    // may be gone.
    action.dispatch.send = [account_id, plan](const BrokerHandle& handle,
                                              std::chrono::milliseconds limit) {
        return send_cancel(handle, account_id, plan, limit);
    };
    return action;
}

std::string close_line(const ClosePlan& plan, bool half) {
    const std::string held = fmt::format("{} {}", plan.symbol, debug::display_f64(plan.held));
    // A close by position code is worded as the whole position whatever `half` says; `half`
    // matters only for a close by order.
    if (const auto* by_code = std::get_if<CloseByPositionCode>(&plan.how)) {
        return fmt::format("Close:    all of the position {} (position {})\n", held,
                           by_code->position_code);
    }
    return fmt::format("Close:    {} of the position {} with {}\n", half ? "half" : "all", held,
                       describe(std::get<CloseByOrder>(plan.how).request));
}

Action close_action(const Live& live, const ClosePlan& plan, ActionKind kind) {
    Action action;
    // The text says "all", so a command that closes half has to put its own close_line into the
    // preview.
    action.preview = close_line(plan, false);
    action.dispatch.record = close_record(kind, plan, action.preview);
    action.question = "Close this position?";
    action.dispatch.expected = expect(Expectation::Action::close, live, plan.symbol);
    // The id is copied from the plan, and the send below uses a copy of the same plan, so it must
    // be set before this function is called.
    action.dispatch.expected.client_order_id = plan.client_order_id;
    action.dispatch.send = [plan](const BrokerHandle& handle, std::chrono::milliseconds limit) {
        return send_close(handle, plan, limit);
    };
    return action;
}

// Sends without asking and without screen_preview, so the caller must have obtained the
// confirmation beforehand. Orders are handled one after another and the first failure stops the
// loop; earlier cancels stay in force. An empty list gives true.
bool cancel_each(Live& live, const GlobalOptions& options, const std::vector<Order>& orders,
                 double wait_seconds, bool preparatory) {
    // A reference, so that each plan is made from the state as it stands after the previous send.
    const AppState& state = live.session.state;
    for (const Order& order : orders) {
        auto plan = plan_cancel(state.orders, order.orderId.value_or(""),
                                state.current_account_id().value_or(""),
                                live.session.handle->capabilities());
        if (!plan) {
            std::cerr << escape_controls(plan.error().text()) << "\n";
            return false;
        }
        const Action action = cancel_action(live, *plan);
        std::cerr << escape_controls_in_lines(action.preview);
        const ActionReport outcome = send(live, action.dispatch, wait_seconds);
        if (report(options, action, outcome, wait_seconds, preparatory) != 0) return false;
    }
    return true;
}

}  // namespace tarnwick::cli::actions
