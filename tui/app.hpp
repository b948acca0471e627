// tarnwick-cli tui: connect once, then show the account live — header, metrics, positions,
// pending orders, watchlist and book — redrawn at most every refresh_ms, and act on keys and
// hotkeys until quit or until the broker's event stream ends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "session.hpp"

namespace tarnwick::tui {

// The process exit status: 0 on a quit (q, Ctrl-C, SIGINT, SIGTERM, SIGHUP), 1 when the
// connection cannot be made or is lost (the reason is printed once the terminal is
// restored), 2 when standard input and output are not a terminal ncurses can drive.
// `connect` makes the session once the terminal is known to be usable; it prints its own
// progress and failure lines and returns nothing on failure.
using ConnectSession = std::function<std::optional<BrokerSession>(const Config&)>;
int run_tui(const Config& config, const std::vector<std::string>& symbols,
            const ConnectSession& connect);

}  // namespace tarnwick::tui
