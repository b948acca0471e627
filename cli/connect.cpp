/*
 * Loads the configuration and opens broker sessions, either once for a single command or under a
 * supervisor that can reconnect. Failures in the one-time steps are printed to standard error and
 * returned as an empty optional, so callers only need to choose an exit code. A supervised session
 * may take over the connection made by connect_session.
 */
#include "cli/connect.hpp"

#include <fmt/format.h>

#include <iostream>

#include "cli/progress.hpp"
#include "connectors/connect.hpp"
#include "support/text.hpp"
#include "trading/execution.hpp"

namespace tarnwick::cli {

std::optional<Config> load_config(const std::optional<std::string>& path) {
    auto config = Config::load(path);
    if (!config) {
        std::cerr << "Error loading config: " << config.error().display() << "\n";
        return std::nullopt;
    }
    return std::move(*config);
}

std::optional<BrokerSession> connect_session(const Config& config) {
    std::cerr << "Connecting to " << config.broker.base_url << "..." << std::endl;
    // The inner scope ends the progress display before the result is looked at, so the messages
    // below are not printed while it is still active.
    Result<BrokerSession> session = [&] {
        const auto progress = ConnectProgress::on_terminal(connectors::connect_wait_text(config));
        return connectors::connect(config);
    }();
    if (!session) {
        std::cerr << "Connection failed: " << escape_controls_in_lines(session.error().display())
                  << "\n";
        return std::nullopt;
    }
    const trading::TradingPolicy policy{config.account.allow_live, config.account.id};
    // Only a warning: the session is still returned, on whatever account it has.
    if (auto missing = trading::missing_configured_account(policy, session->state)) {
        std::cerr << escape_controls(
                         fmt::format("WARNING: {}; showing {}", *missing,
                                     session->state.current_account_id().value_or("no account")))
                  << "\n";
    }
    return std::move(*session);
}

std::shared_ptr<supervisor::Supervisor> supervise(const Config& config,
                                                  std::optional<BrokerSession> first,
                                                  bool reconnect) {
    supervisor::Settings settings;
    settings.reconnect = reconnect;
    settings.reconnect_max = std::chrono::milliseconds(config.connection.reconnect_max_ms);
    settings.configured_account = config.account.id;
    const Timings timings = connectors::timings_for(config);
    // Holds copies of the configuration and timings because the supervisor may call it long after
    // this function has returned. A null previous handle means a fresh connection; otherwise the
    // earlier handle is passed to reconnect.
    auto connect = [config, timings](const BrokerHandle* previous) {
        return previous ? connectors::reconnect(config, timings, *previous)
                        : connectors::connect(config, timings);
    };
    return supervisor::Supervisor::start(
        connect, std::move(first), connectors::capabilities(config.broker.broker_type),
        std::string(connectors::broker_name(config.broker.broker_type)), settings);
}

}  // namespace tarnwick::cli
