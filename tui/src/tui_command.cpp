/*
 * Registers the `tui` subcommand; its handler runs later, and a symbol that fails the check ends
 * it before any configuration is read.
 */
#include "tui_command.hpp"

#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "connect.hpp"
#include "trading/order_request.hpp"

namespace tarnwick::tui {

void add_tui_command(cli::CommandTable& table) {
    // The option writes into this vector and the handler reads it after this function has
    // returned, so the handler's copy of the shared pointer keeps it alive.
    auto symbols = std::make_shared<std::vector<std::string>>();
    table
        .add("tui", "Live terminal front end: positions, orders, quotes and hotkeys",
             [symbols](const cli::GlobalOptions& options) {
                 for (const auto& symbol : *symbols) {
                     if (auto checked = cli::trading::check_identifier("symbol", symbol);
                         !checked) {
                         return cli::input_error(checked.error().display());
                     }
                 }
                 const auto config = cli::load_config(options.config_path);
                 if (!config) return cli::kExitFailure;
                 return run_tui(*config, *symbols);
             })
        .add_option("SYMBOL", *symbols, "Symbols for the watchlist");
}

}  // namespace tarnwick::tui
