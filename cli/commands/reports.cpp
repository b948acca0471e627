// The report commands: status, positions, orders and accounts (text or JSON) printed from
// the state the connection built, and the history probe.
#include "cli/reports.hpp"

#include <iostream>

#include "cli/commands/command_table.hpp"
#include "cli/connect.hpp"
#include "cli/json_output.hpp"
#include "cli/probe_history.hpp"

namespace tarnwick::cli {

namespace {

using TextReport = void (*)(const AppState&, std::ostream&);
using JsonReport = std::string (*)(const BrokerSession&);

// Builds the callback for one report out of a text and a JSON printer. The configuration is loaded
// and the connection made inside the returned function, so registering the commands does neither.
// Both printers are plain function pointers, so a lambda passed as one must not capture anything.
CommandRun report(TextReport text, JsonReport json) {
    return [text, json](const GlobalOptions& options) {
        const auto config = load_config(options.config_path);
        if (!config) return kExitFailure;
        auto session = connect_session(*config);
        if (!session) return kExitFailure;
        if (options.json) {
            // The JSON printer gets the whole session, because the status report also needs the
            // broker's name from the handle; the text printer manages with the state alone.
            std::cout << json(*session);
        } else {
            text(session->state, std::cout);
        }
        return 0;
    };
}

}  // namespace

void add_report_commands(CommandTable& table) {
    table.add("status", "Connect and show account status",
              report(print_status, [](const BrokerSession& s) {
                  return status_json(s.state, s.handle->broker_name());
              }));
    table.add(
        "positions", "Connect and show open positions",
        report(print_positions, [](const BrokerSession& s) { return positions_json(s.state); }));
    table.add("orders", "Connect and show pending orders",
              report(print_orders, [](const BrokerSession& s) { return orders_json(s.state); }));
    table.add("accounts", "Show accounts", report(print_accounts, [](const BrokerSession& s) {
                  return accounts_json(s.state);
              }));
    // Does not go through report, since the probe works on the open session, has no separate text
    // and JSON forms, and returns its own exit status.
    table.add("probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)",
              [](const GlobalOptions& options) {
                  const auto config = load_config(options.config_path);
                  if (!config) return kExitFailure;
                  auto session = connect_session(*config);
                  if (!session) return kExitFailure;
                  return run_probe_history(*session);
              });
}

}  // namespace tarnwick::cli
