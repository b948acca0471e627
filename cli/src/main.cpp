// tarnwick-cli: parse the command line, load the configuration, connect, print one report.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "commands/login.hpp"
#include "config.hpp"
#include "connect.hpp"
#include "probe_history.hpp"
#include "reports.hpp"

namespace {

using namespace tarnwick;

// Kept apart from status 1, which run returns when loading the configuration or connecting fails.
constexpr int kUsageError = 2;

// Usage errors: the message, the usage line and a pointer to --help, on standard error.
int usage_error(const std::string& message) {
    std::cerr << "error: " << message << "\n\n"
              << "Usage: tarnwick-cli [OPTIONS] <COMMAND>\n\n"
              << "For more information, try '--help'.\n";
    return kUsageError;
}

// The message for a parse failure, in the words the tool uses for the two common mistakes.
std::string parse_error_message(const CLI::App& app, const CLI::ParseError& error) {
    // The special wordings apply only while no subcommand has been recognized; errors after that
    // keep the parser's own text.
    if (app.get_subcommands().empty()) {
        const auto extras = app.remaining();
        // A leftover word is looked at before the missing-subcommand case, so a mistyped name is
        // quoted back to the user. A leftover starting with a dash is an option, not a subcommand
        // name, and is passed over.
        if (!extras.empty() && !extras.front().starts_with("-")) {
            return "the subcommand '" + extras.front() + "' wasn't recognized";
        }
        if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
            return "a subcommand is required but one was not provided";
        }
    }
    return error.what();
}

// Parses first, then either runs a credentials command or loads the configuration, connects and
// prints one report. The parser callbacks only record the choice; the work starts after parsing
// has succeeded.
int run(int argc, char** argv) {
    CLI::App app{"Brindlecove Trader CLI", "tarnwick-cli"};
    app.set_version_flag("-V,--version", std::string("tarnwick-cli ") + TARNWICK_VERSION);
    // Stays empty when the option is not given, and is handed to Config::load in that state.
    std::optional<std::string> config_path;
    app.add_option("-c,--config", config_path, "Path to config file")->option_text("CONFIG");

    enum class Command { status, positions, orders, accounts, probe_history };
    Command command = Command::status;
    const std::pair<const char*, std::pair<const char*, Command>> commands[] = {
        {"status", {"Connect and show account status", Command::status}},
        {"positions", {"Connect and show open positions", Command::positions}},
        {"orders", {"Connect and show pending orders", Command::orders}},
        {"accounts", {"Show accounts", Command::accounts}},
        {"probe-history",
         {"Probe trade journal and trade history endpoints (dumps raw JSON)",
          Command::probe_history}},
    };
    for (const auto& [name, entry] : commands) {
        // The callback runs later, inside app.parse, so it holds its own copy of the value;
        // command is captured by reference and must outlive the parse.
        const Command chosen = entry.second;
        app.add_subcommand(name, entry.first)->callback([&command, chosen] { command = chosen; });
    }
    // Remains empty unless login or logout is chosen, which is how the code after parsing tells
    // the two kinds of command apart.
    std::function<int()> credentials_command;
    cli::add_login_commands(app, credentials_command);
    app.require_subcommand(1);

    try {
        // The help and version requests are exceptions derived from ParseError, so their handlers
        // must come first, or they would be reported as usage errors.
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

    // This comes before the configuration is loaded, so credentials can be stored or removed
    // without a usable configuration file.
    if (credentials_command) return credentials_command();

    auto config = Config::load(config_path);
    if (!config) {
        std::cerr << "Error loading config: " << config.error().display() << "\n";
        return 1;
    }

    // Progress goes to standard error so that standard output carries only the report.
    std::cerr << "Connecting to " << config->broker.base_url << "..." << std::endl;
    auto session = cli::connect_broker(*config);
    if (!session) {
        std::cerr << "Connection failed: " << session.error().display() << "\n";
        return 1;
    }

    switch (command) {
        case Command::status: cli::print_status(session->state, std::cout); break;
        case Command::positions: cli::print_positions(session->state, std::cout); break;
        case Command::orders: cli::print_orders(session->state, std::cout); break;
        case Command::accounts: cli::print_accounts(session->state, std::cout); break;
        // The probe has its own exit status; the reports fall through to 0.
        case Command::probe_history: return cli::run_probe_history(*session);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);
    // Connector threads may still run: flush and leave without tearing down what they use.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // _Exit runs no static destructors or atexit handlers and does not promise to flush streams,
    // so the flushes above have to come first.
    std::_Exit(status);
}
