// Stopping everything at once: cancel every working order of the account (or of one symbol),
// close every position, and (with the journal) the halt that keeps new positions out until
// it is lifted.
#pragma once

#include <optional>
#include <string>

#include "cli/commands/actions.hpp"

namespace tarnwick::cli {

// cancel --all [SYMBOL]: one preview of every working order, one confirmation, then each
// cancel with its own verdict (one line each; JSON Lines with --json). Exit status: 0 when
// every order was cancelled (or none was working), 3 when one's outcome is unknown, else 1.
int run_cancel_all(const GlobalOptions& options, const std::optional<std::string>& symbol,
                   const actions::ActionOptions& action);

void add_kill_switch_commands(CommandTable& table);

}  // namespace tarnwick::cli
