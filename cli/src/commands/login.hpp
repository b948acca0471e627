// tarnwick-cli login and logout: give the broker credentials to the credential store, or take
// them out of every store that holds them. Neither reads the configuration file or touches
// the network.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace tarnwick::cli {

// Adds the two subcommands to `app`; when the parser picks one of them, `chosen` is set to
// what runs it (returning the exit status).
void add_login_commands(CLI::App& app, std::function<int()>& chosen);

}  // namespace tarnwick::cli
