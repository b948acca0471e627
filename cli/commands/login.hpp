// tarnwick-cli login and logout: give the broker credentials to the credential store, or take
// them out of every store that holds them. Neither reads the configuration file or touches
// the network.
#pragma once

#include "cli/commands/command_table.hpp"

namespace tarnwick::cli {

// Adds the two subcommands to the table.
void add_login_commands(CommandTable& table);

}  // namespace tarnwick::cli
