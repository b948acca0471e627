/*
 * Registers subcommands so that parsing only remembers the chosen run, and reports input errors
 * with the usage status.
 */
#include "cli/commands/command_table.hpp"

#include <iostream>

namespace tarnwick::cli {

CLI::App& CommandTable::add(const std::string& name, const std::string& description,
                            CommandRun run) {
    CLI::App* command = app_.add_subcommand(name, description);
    // The callback captures `this`, so the table must stay in place while the parser runs.
    command->callback([this, run = std::move(run)] { chosen_ = run; });
    return *command;
}

int input_error(const std::string& message) {
    std::cerr << "error: " << message << "\n";
    return kExitUsage;
}

}  // namespace tarnwick::cli
