// The start every command shares: loading the configuration and connecting the connector
// named by its broker type, with the documented lines on standard error.
#pragma once

#include <optional>
#include <string>

#include "config/config.hpp"
#include "session.hpp"

namespace tarnwick::cli {

// Config::load; on failure prints "Error loading config: {}".
std::optional<Config> load_config(const std::optional<std::string>& path);

// Prints "Connecting to {}...", connects (showing progress when standard error is a
// terminal); on failure prints "Connection failed: {}". A configured account the connection
// is not on gets one warning line naming the account shown instead.
std::optional<BrokerSession> connect_session(const Config& config);

}  // namespace tarnwick::cli
