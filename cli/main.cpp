// tarnwick-cli: parse the command line, then run the chosen command (each loads the
// configuration and connects itself).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/commands/command_table.hpp"
#include "cli/commands/login.hpp"
#include "support/secret.hpp"

namespace {

using namespace tarnwick;

// Usage errors: the message, the usage line and a pointer to --help, on standard error.
int usage_error(const std::string& message) {
    std::cerr << "error: " << message << "\n\n"
              << "Usage: tarnwick-cli [OPTIONS] <COMMAND>\n\n"
              << "For more information, try '--help'.\n";
    return cli::kExitUsage;
}

// The message for a parse failure, in the words the tool uses for the two common mistakes.
std::string parse_error_message(const CLI::App& app, const CLI::ParseError& error) {
    if (app.get_subcommands().empty()) {
        const auto extras = app.remaining();
        if (!extras.empty() && !extras.front().starts_with("-")) {
            return "the subcommand '" + extras.front() + "' wasn't recognized";
        }
        if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
            return "a subcommand is required but one was not provided";
        }
    }
    return error.what();
}

int run(int argc, char** argv) {
    CLI::App app{"Brindlecove Trader CLI", "tarnwick-cli"};
    app.set_version_flag("-V,--version", std::string("tarnwick-cli ") + TARNWICK_VERSION);
    cli::GlobalOptions options;
    app.add_option("-c,--config", options.config_path, "Path to config file")
        ->option_text("CONFIG");
    app.add_flag("--json", options.json,
                 "Print JSON on standard output instead of text (JSON Lines for watch)");
    // Subcommands hand options they do not know to the top level: --json and -c work after
    // the command name too.
    app.fallthrough();

    cli::CommandTable table(app);
    cli::add_report_commands(table);
    cli::add_trading_commands(table);
    cli::add_kill_switch_commands(table);
    cli::add_market_data_commands(table);
    cli::add_watch_command(table);
    cli::add_login_commands(table);
    cli::add_tui_command(table);
    cli::add_journal_command(table);
    app.require_subcommand(1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_error(parse_error_message(app, e));
    }
    return table.chosen()(options);
}

}  // namespace

int main(int argc, char** argv) {
    // Every command may read the credentials or hold session cookies: no core dump and no
    // debugger of another process gets to see them.
    tarnwick::secret::keep_out_of_dumps();
    const int status = run(argc, argv);
    // Connector threads may still run: flush and leave without tearing down what they use.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
