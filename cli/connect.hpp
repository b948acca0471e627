// The start every command shares: loading the configuration and connecting the connector
// named by its broker type, with the documented lines on standard error.
#pragma once

#include <optional>
#include <string>

#include "config/config.hpp"
#include "session.hpp"
#include "supervisor/supervisor.hpp"

namespace tarnwick::cli {

// Config::load; on failure prints "Error loading config: {}".
std::optional<Config> load_config(const std::optional<std::string>& path);

// Prints "Connecting to {}...", connects (showing progress when standard error is a
// terminal); on failure prints "Connection failed: {}". A configured account the connection
// is not on gets one warning line naming the account shown instead.
std::optional<BrokerSession> connect_session(const Config& config);

// A supervised session for a command that runs all day (watch, tui). With `first` (made by
// connect_session, with its documented lines) it starts on that connection; without, its
// thread connects in the background, retrying until the broker is up. Reconnects reuse what
// the lost connection had; without `reconnect` the first loss ends the session.
std::shared_ptr<supervisor::Supervisor> supervise(const Config& config,
                                                  std::optional<BrokerSession> first,
                                                  bool reconnect);

}  // namespace tarnwick::cli
