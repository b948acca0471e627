// What every command that moves money shares: the options --yes and --wait, the checks made
// before anything connects, the connection with its event stream, the preview and the
// question, carrying the action out through the trading layer, and the line (or JSON
// document) that says what came of it.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/command_table.hpp"
#include "config/config.hpp"
#include "session.hpp"
#include "trading/execution.hpp"
#include "trading/position_actions.hpp"

namespace tarnwick::cli::actions {

inline constexpr double kDefaultVerdictWait = 10.0;

struct ActionOptions {
    bool yes = false;
    std::optional<std::string> wait;
    // The same order again within the risk limits' duplicate window goes out anyway.
    bool allow_duplicate = false;
};

void add_action_options(CLI::App& command, ActionOptions& options);
// --allow-duplicate, for the commands that send orders.
void add_duplicate_option(CLI::App& command, ActionOptions& options);

// A connected session with its event stream running, as every action needs it.
struct Live {
    BrokerSession session;
    Receiver<BrokerEvent> events;
    trading::TradingPolicy policy;
    // The journal and the risk limits every action passes.
    trading::Safeguards safeguards;
};

// What one action sends, how it is shown and how its answer is recognised.
struct Action {
    trading::Dispatch dispatch;
    std::string preview;   // lines for standard error
    std::string question;  // asked on a terminal
};

// The result when nothing was sent: the reason on standard error (and in the JSON document).
int not_sent(const GlobalOptions& options, const std::string& reason, int status);

// Without --yes and without a terminal to ask on, nothing is sent and nothing connects.
bool must_refuse(const ActionOptions& options);

// A refusal of the trading rules ("no open position in \"AAPL\"") as the sentence printed.
int not_planned(const GlobalOptions& options, const Error& refusal);

// The preview, then the refusal to send without confirmation.
int refuse(const GlobalOptions& options, const std::string& preview);

// What an action that names one identifier checks before anything connects: the identifier
// and the wait (exit 2), then the configuration (exit 1); `status` says which when nothing
// comes back.
struct CheckedAction {
    Config config;
    double wait_seconds = kDefaultVerdictWait;
};
std::optional<CheckedAction> check_action(const GlobalOptions& options, std::string_view what,
                                          const std::string& identifier,
                                          const ActionOptions& action, int& status);
// The same without an identifier.
std::optional<CheckedAction> check_action(const GlobalOptions& options, const ActionOptions& action,
                                          int& status);

// Opens the journal (without it nothing is sent), connects, starts the event stream and checks
// that trading is allowed on the connection; prints why not (and returns nothing) otherwise.
std::optional<Live> go_live(const GlobalOptions& options, const Config& config, int& status);

// Asks the question on a terminal (unless --yes), keys typed before it discarded; true to go.
bool confirmed(const ActionOptions& options, const std::string& question);

// The risk gate's look at the action before it is shown: its notes join the preview; a
// refusal is recorded, printed ("refused by the risk limits: ...; nothing sent") and its exit
// status (2) returned.
std::optional<int> screen_preview(Live& live, const GlobalOptions& options, Action& action);

// Carries the prepared action out through the trading layer (risk gate, journal, one send,
// verdict); the journal's warnings go to standard error.
trading::ActionReport send(Live& live, const trading::Dispatch& dispatch, double wait_seconds);

// Shows the preview (with the risk gate's notes), asks, carries the action out and reports
// it; disconnects afterwards.
int carry_out(Live& live, const GlobalOptions& options, const ActionOptions& action_options,
              double wait_seconds, Action action);

// The line for standard output (or the JSON document) and the exit status. An action that
// prepares the one the command is for (a cancel before a close) reports on standard error
// when standard output carries JSON, so that the command prints one JSON document.
int report(const GlobalOptions& options, const Action& action, const trading::ActionReport& outcome,
           double wait_seconds, bool preparatory = false);

trading::Expectation expect(trading::Expectation::Action what, const Live& live,
                            std::string symbol);
std::string account_line(const Live& live);

Action cancel_action(const Live& live, const trading::CancelPlan& plan,
                     trading::ActionKind kind = trading::ActionKind::cancel);

// "Close:    all of the position AAPL 10 (position P-AAPL)" / "... half of the position AAPL
// 10 with SELL 5 AAPL at market, time in force DAY", with its line end.
std::string close_line(const trading::ClosePlan& plan, bool half);

// The close a plan describes (its client order id already set): its dispatch, and its line
// as the preview.
Action close_action(const Live& live, const trading::ClosePlan& plan,
                    trading::ActionKind kind = trading::ActionKind::close);

// Cancels each order, each with its own verdict (reported as `preparatory` says); false when
// one of them was not confirmed cancelled.
bool cancel_each(Live& live, const GlobalOptions& options, const std::vector<Order>& orders,
                 double wait_seconds, bool preparatory);

}  // namespace tarnwick::cli::actions
