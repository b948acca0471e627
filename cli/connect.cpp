#include "cli/connect.hpp"

#include <iostream>

#include "dxtrade/connect.hpp"
#include "ibkr/connect.hpp"
#include "cli/progress.hpp"

namespace tarnwick::cli {

Result<BrokerSession> connect_broker(const Config& config) {
    if (config.broker.broker_type == BrokerType::ibkr) return ibkr::connect(config);
    return dxtrade::connect(config);
}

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
    Result<BrokerSession> session = [&] {
        const auto progress = ConnectProgress::on_terminal(connect_wait_text(config));
        return connect_broker(config);
    }();
    if (!session) {
        std::cerr << "Connection failed: " << session.error().display() << "\n";
        return std::nullopt;
    }
    return std::move(*session);
}

}  // namespace tarnwick::cli
