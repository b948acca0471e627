// The tui command: its symbols checked, the configuration loaded, then the terminal front end
// on a supervised session that connects once the screen is up.
#include <memory>
#include <string>
#include <vector>

#include "cli/commands/command_table.hpp"
#include "cli/connect.hpp"
#include "connectors/connect.hpp"
#include "trading/order_input.hpp"
#include "tui/app.hpp"

namespace tarnwick::cli {

void add_tui_command(CommandTable& table) {
    auto symbols = std::make_shared<std::vector<std::string>>();
    table
        .add("tui", "Live terminal front end: positions, orders, quotes and hotkeys",
             [symbols](const GlobalOptions& options) {
                 // The first symbol that fails the check ends the command as an input error,
                 // before the configuration is read or the screen opened.
                 for (const auto& symbol : *symbols) {
                     if (auto checked = trading::check_identifier("symbol", symbol); !checked) {
                         return input_error(checked.error().display());
                     }
                 }
                 const auto config = load_config(options.config_path);
                 if (!config) return kExitFailure;
                 // Passed to run_tui as a function so that the front end decides when connecting
                 // begins. It holds config by reference, which is valid only while this handler is
                 // running, so it must not be kept beyond run_tui.
                 const auto start = [&config] {
                     auto session = supervise(*config, std::nullopt, /*reconnect=*/true);
                     return tui::Feed{session->handle(), session->take_events()};
                 };
                 const BrokerType broker = config->broker.broker_type;
                 // Capabilities and name come from the configured broker type, so the front end
                 // has them before any connection exists.
                 return tui::run_tui(*config, *symbols, connectors::capabilities(broker),
                                     std::string(connectors::broker_name(broker)), start);
             })
        .add_option("SYMBOL", *symbols, "Symbols for the watchlist");
}

}  // namespace tarnwick::cli
