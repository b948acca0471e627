// The tui command in tarnwick-cli's command table: its symbols checked, the configuration
// loaded, then the front end run.
#pragma once

#include "commands/command_table.hpp"

namespace tarnwick::tui {

void add_tui_command(cli::CommandTable& table);

}  // namespace tarnwick::tui
