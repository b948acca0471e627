// Shared by the IBKR library tests: a configuration pointing at a running simulator.
#pragma once

#include <optional>
#include <string>

#include "config/config.hpp"
#include "tests/integration/tws/sim_process.hpp"

namespace ibkr_test {

inline tarnwick::Config config_for(const tws_test::SimProcess& sim,
                                   std::optional<std::string> account = std::nullopt,
                                   bool allow_live = false) {
    tarnwick::Config config;
    config.broker.broker_type = tarnwick::BrokerType::ibkr;
    config.broker.gateway_address = sim.address();
    config.broker.client_id = 31;
    config.account.id = std::move(account);
    config.account.allow_live = allow_live;
    return config;
}

}  // namespace ibkr_test
