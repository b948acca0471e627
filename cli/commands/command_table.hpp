// The command table: each command family adds its subcommands to the parser and says what
// runs when one of them is chosen. main builds the table from the families.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick::cli {

// Options every command takes, before or after the command name.
struct GlobalOptions {
    std::optional<std::string> config_path;
    bool json = false;
};

// What runs once the command line has been parsed; returns the process exit status.
using CommandRun = std::function<int(const GlobalOptions&)>;

class CommandTable {
public:
    explicit CommandTable(CLI::App& app) : app_(app) {}

    // Adds the subcommand `name`; `run` executes when it is the one chosen. The command's
    // own options go on the returned parser, bound to values that `run` shares.
    CLI::App& add(const std::string& name, const std::string& description, CommandRun run);

    // The chosen command's run; empty until the parser has chosen one.
    const CommandRun& chosen() const { return chosen_; }

private:
    CLI::App& app_;
    CommandRun chosen_;
};

// The command families.
void add_report_commands(CommandTable& table);
void add_trading_commands(CommandTable& table);
void add_market_data_commands(CommandTable& table);
void add_watch_command(CommandTable& table);
void add_tui_command(CommandTable& table);
void add_kill_switch_commands(CommandTable& table);
void add_journal_command(CommandTable& table);

// Exit statuses shared by the commands.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnconfirmed = 3;

// Prints "error: {message}" on standard error; returns the usage exit status.
int input_error(const std::string& message);

}  // namespace tarnwick::cli
