// Connects the connector named by the configuration's broker type.
#pragma once

#include "config.hpp"
#include "session.hpp"

namespace tarnwick::cli {

Result<BrokerSession> connect_broker(const Config& config);

}  // namespace tarnwick::cli
